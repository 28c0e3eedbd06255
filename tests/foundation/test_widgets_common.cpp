// The shared small widgets: the back plate that lets no pointer event
// through, the find bar, the tool button, the progress panels and the
// search field, driven through real window-level event delivery where
// the point is which widget receives what.
#include "BaseView.h"
#include "NamedImages.h"
#include "PXMProgressIndicator.h"
#include "PXMProgressView.h"
#include "PXMSearchFieldView.h"
#include "PXMSearchView.h"
#include "PXMToolButton.h"
#include "TestEnv.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// Delivers posted events and runs the loop three times so that work posted by handlers is done
// before checks.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Counts every pointer event it gets and, like a plain widget, lets it
// travel on to its parent.
class Recorder : public QWidget {
public:
    using QWidget::QWidget;
    // Per-kind counters; double clicks count as presses, and total() sums all six.
    int presses = 0, releases = 0, moves = 0, wheels = 0, menus = 0, enters = 0;
    int total() const { return presses + releases + moves + wheels + menus + enters; }

protected:
    // Ignored mouse events travel on to the parent widget in Qt, so top sees what this lets
    // through.
    void mousePressEvent(QMouseEvent *e) override { ++presses, e->ignore(); }
    void mouseReleaseEvent(QMouseEvent *e) override { ++releases, e->ignore(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { ++presses, e->ignore(); }
    void mouseMoveEvent(QMouseEvent *e) override { ++moves, e->ignore(); }
    void wheelEvent(QWheelEvent *e) override { ++wheels, e->ignore(); }
    void contextMenuEvent(QContextMenuEvent *e) override { ++menus, e->ignore(); }
    // Enter events do not travel to parents, so this one is only counted.
    void enterEvent(QEnterEvent *) override { ++enters; }
};

void wheel(QWindow *window, QPoint pos)
{
    // An angle delta of 120 on the vertical axis is one wheel notch; the last argument means not
    // inverted.
    QWheelEvent e(pos, window->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // Qt lets only window-system wheel events travel on to parents, and a
    // test cannot make one; this one reaches the widget under the pointer.
    QGuiApplication::sendEvent(window, &e);
}

// A click, a right click, a drag with moves, a hover and a wheel turn.
void pointerEverything(QWindow *w)
{
    // Every position lies inside the 200 by 200 window, so over both the beneath widget and the
    // plate.
    QTest::mouseMove(w, QPoint(60, 60));
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(60, 60));
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(70, 70));
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(w, QPoint(80, 90));
    QTest::mouseMove(w, QPoint(120, 110));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(120, 110));
    wheel(w, QPoint(90, 90));
    drain();
}

// The plate covers the whole window; first hidden, as a control, then shown above the beneath
// widget.
TEST(BaseView, NothingBeneathReceivesPointerEvents)
{
    Recorder top;
    top.setMouseTracking(true);
    top.resize(200, 200);
    auto *beneath = new Recorder(&top);
    beneath->setMouseTracking(true);
    beneath->setGeometry(0, 0, 200, 200);
    auto *plate = new qn::BaseView(QRect(0, 0, 200, 200), &top);
    plate->hide();
    top.show();
    // Events sent to the window only reach widgets once it is exposed; the wait allows up to 180
    // seconds.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top, 180000));
    QWindow *window = top.windowHandle();

    // Control: without the plate the widget gets all of it, and what it
    // lets through reaches its parent.
    pointerEverything(window);
    EXPECT_GT(beneath->presses, 0);
    EXPECT_GT(beneath->releases, 0);
    EXPECT_GT(beneath->moves, 0);
    EXPECT_GT(beneath->wheels, 0);
    EXPECT_GT(beneath->menus, 0);
    EXPECT_GT(top.presses, 0);

    // Counters cleared so the second run is measured alone.
    beneath->presses = beneath->releases = beneath->moves = beneath->wheels = beneath->menus = beneath->enters = 0;
    top.presses = top.releases = top.moves = top.wheels = top.menus = top.enters = 0;
    plate->show();
    plate->raise();
    drain();
    // Enter counts caused by showing and raising the plate are cleared so only the replayed events
    // count.
    beneath->enters = top.enters = 0;

    pointerEverything(window);
    EXPECT_EQ(beneath->total(), 0) << "presses " << beneath->presses << " releases " << beneath->releases
                                   << " moves " << beneath->moves << " wheels " << beneath->wheels << " menus "
                                   << beneath->menus << " enters " << beneath->enters;
    // Top's enters are left out of this sum; the beneath widget is checked for all six kinds.
    EXPECT_EQ(top.presses + top.releases + top.moves + top.wheels + top.menus, 0);
}

// Clicks each of the bar's three buttons first with no closures set, then with all three set.
TEST(PXMSearchView, ButtonsRunTheirClosuresOnlyWhenSet)
{
    QWidget host;
    host.resize(400, 60);
    auto *bar = new qn::PXMSearchView(QRect(0, 0, 350, 40), &host);
    qn::PXMButton *buttons[3] = {bar->searchPrevButton(), bar->searchNextButton(), bar->searchCloseButton()};
    auto click = [](qn::PXMButton *b) {
        // Enter, press and release at (7,7), then a drain so the deferred closure runs before the
        // counts are read.
        QEnterEvent e(QPointF(7, 7), QPointF(7, 7), b->mapToGlobal(QPointF(7, 7)));
        QApplication::sendEvent(b, &e);
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(7, 7));
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(7, 7));
        drain();
    };

    // Unset closures: the clicks do nothing, and the buttons stay plain.
    for (qn::PXMButton *b : buttons) {
        click(b);
        EXPECT_EQ(b->buttonState(), 0u);
        EXPECT_FALSE(b->selected());
    }

    int counts[3] = {0, 0, 0};
    bar->setSearchPrevButtonClick([&] { ++counts[0]; });
    bar->setSearchNextButtonClick([&] { ++counts[1]; });
    bar->setSearchCloseButtonClick([&] { ++counts[2]; });
    // Counts are cumulative: after button i, closures 0 to i have each run once and the rest not
    // at all.
    for (int i = 0; i < 3; ++i) {
        click(buttons[i]);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(counts[j], j <= i ? 1 : 0) << "after button " << i << ", closure " << j;
    }
}

TEST(PXMSearchView, CloseButtonShowsTheSameImageInEveryState)
{
    qn::PXMSearchView bar(QRect(0, 0, 350, 40));
    // Compared by pixel content, since each state may hold its own pixmap of the same picture.
    const QImage expected = qn::namedImage(QStringLiteral("icon_search_close_normal.png")).toImage();
    ASSERT_FALSE(expected.isNull());
    qn::PXMButton *close = bar.searchCloseButton();
    // The order 1, 2, 3, 0 ends back at state 0.
    for (quint64 s : {1u, 2u, 3u, 0u}) {
        close->setButtonState(s);
        EXPECT_EQ(close->image().toImage(), expected) << "state " << s;
    }
    // The arrows do change on hover.
    qn::PXMButton *next = bar.searchNextButton();
    const QImage normal = next->image().toImage();
    next->setButtonState(1);
    EXPECT_NE(next->image().toImage(), normal);
}

// Each listed icon name must yield a non-null pixmap.
TEST(NamedImages, EveryIconTheWidgetsNameIsDrawn)
{
    for (const char *name : {"icon_search_normal.png", "icon_search_prev_normal.png", "icon_search_prev_select.png",
                             "icon_search_prev_disable.png", "icon_search_next_normal.png",
                             "icon_search_next_select.png", "icon_search_next_disable.png",
                             "icon_search_close_normal.png", "icon_close.png", "icon_close_highlight.png"})
        EXPECT_FALSE(qn::namedImage(QString::fromLatin1(name)).isNull()) << name;
}

TEST(PXMToolButton, SelectThenDeselectRestoresTheNormalLook)
{
    qn::PXMToolButton button(QRect(0, 0, 60, 60));
    QPixmap normal(30, 30), select(30, 30);
    normal.fill(Qt::red);
    select.fill(Qt::blue);
    button.setNormalImage(normal, select);
    button.setToolText(QStringLiteral("矩形"));
    // Caption colours expected: grey while not selected, blue while selected.
    const QColor grey(0x66, 0x66, 0x66), blue(0x15, 0x7F, 0xFB);
    auto captionColour = [&] { return button.toolTextField()->palette().color(QPalette::WindowText); };

    EXPECT_EQ(button.toolImageView()->pixmap().toImage(), normal.toImage());
    EXPECT_EQ(captionColour(), grey);
    button.setSelected(true);
    EXPECT_TRUE(button.selected());
    EXPECT_EQ(button.toolImageView()->pixmap().toImage(), select.toImage());
    EXPECT_EQ(captionColour(), blue);
    button.setSelected(false);
    EXPECT_EQ(button.toolImageView()->pixmap().toImage(), normal.toImage());
    EXPECT_EQ(captionColour(), grey);
    EXPECT_EQ(button.toolTextField()->text(), QStringLiteral("矩形"));
}

// Window points (40,25) and (40,60) fall on the button at (10,10), that is at (30,15) and (30,50)
// in its coordinates, over its image and its caption children.
TEST(PXMToolButton, ClickOnItsImageOrCaptionReachesTheButton)
{
    QWidget top;
    top.resize(100, 100);
    auto *button = new qn::PXMToolButton(QRect(10, 10, 60, 60), &top);
    QSignalSpy clicked(button, &QPushButton::clicked);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top, 180000));
    QTest::mouseClick(top.windowHandle(), Qt::LeftButton, {}, QPoint(40, 25)); // over the image
    QTest::mouseClick(top.windowHandle(), Qt::LeftButton, {}, QPoint(40, 60)); // over the caption
    drain();
    EXPECT_EQ(clicked.count(), 2);
    // Clicks emit clicked but leave selected() unchanged.
    EXPECT_FALSE(button->selected()); // clicks do not change the look
}

TEST(PXMProgressIndicator, SpinsWhileLoadingAndStopRemovesItAtOnce)
{
    QWidget host;
    host.resize(300, 200);
    // A QPointer so the test can see when deferred deletion has happened.
    QPointer<qn::PXMProgressIndicator> panel = new qn::PXMProgressIndicator(QRect(0, 0, 300, 200), &host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 180000));
    // The 40 by 40 indicator is centred: (300 - 40) / 2 = 130 and (200 - 40) / 2 = 80.
    EXPECT_EQ(panel->indicator()->geometry(), QRect(130, 80, 40, 40));

    panel->startLoading();
    EXPECT_TRUE(panel->indicator()->isAnimating());
    const QImage first = panel->indicator()->grab().toImage();
    // The animation's timer turns it.
    EXPECT_TRUE(qn::test::waitUntil([&] { return panel->indicator()->grab().toImage() != first; }));

    // stopLoading hides the panel and takes it out of host's children at once, but it is only
    // deleted when deferred deletes are delivered.
    panel->stopLoading();
    ASSERT_FALSE(panel.isNull()); // still alive until the loop turns...
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(host.children().contains(panel.data()));
    // Delivers only DeferredDelete events, so nothing else runs in between.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull()); // ...then gone
}

// At width 600 the label sits at y 20 centred on x 300, and the bar starts 20 below the label's
// last row, at x 20 with width 600 - 2 * 20 = 560 and height 40.
TEST(PXMProgressView, MessageAndBarFollowTheWidth)
{
    qn::PXMProgressView view(QRect(0, 0, 400, 200));
    QLabel *label = view.messageLB();
    EXPECT_EQ(label->text(), QStringLiteral("正在缓存，请稍后。。。"));
    view.show();
    view.resize(600, 200);
    EXPECT_EQ(label->y(), 20);
    EXPECT_NEAR(label->geometry().center().x(), 300, 1);
    const QRect bar = view.progressIndicator()->geometry();
    EXPECT_EQ(bar, QRect(20, label->geometry().bottom() + 1 + 20, 560, 40));

    qn::PXMProgressBar *progress = view.progressIndicator();
    // The double range 0 to 1 maps onto the bar's integer range: 0.25 gives a quarter of maximum,
    // and 7, above range, gives exactly maximum.
    EXPECT_DOUBLE_EQ(progress->minValue(), 0);
    EXPECT_DOUBLE_EQ(progress->maxValue(), 1);
    EXPECT_DOUBLE_EQ(progress->doubleValue(), 0);
    progress->setDoubleValue(0.25);
    EXPECT_EQ(progress->value() * 4, progress->maximum());
    progress->setDoubleValue(7); // out of range shows full, never more
    EXPECT_EQ(progress->value(), progress->maximum());
}

// Field 27 to 194 at width 200; at 300 it grows by the same 100 to 268; (150,1) on the box's top
// row is white and (0,0) is cut off by the rounding.
TEST(PXMSearchFieldView, FieldSpansTheRoundedWhiteBox)
{
    qn::PXMSearchFieldView view(QRect(0, 0, 200, 25));
    EXPECT_EQ(view.searchField()->placeholderText(), QStringLiteral("搜索新文档"));
    EXPECT_EQ(view.searchField()->geometry(), QRect(27, 4, 168, 20)); // centre 1 below the middle
    EXPECT_EQ(view.searchImageView()->geometry(), QRect(10, 7, 12, 12));
    view.show();
    view.resize(300, 25);
    EXPECT_EQ(view.searchField()->width(), 268);
    const QImage img = view.grab().toImage();
    EXPECT_EQ(img.pixelColor(150, 1).rgb(), QColor(Qt::white).rgb());
    EXPECT_NE(img.pixelColor(0, 0).rgb(), QColor(Qt::white).rgb()); // rounded off
}

} // namespace
