// The document toolbar on its own: one message per control, the zoom list,
// the page field and label, the membership button's place, the open panel.
#include "MuToolView.h"
#include "NamedImages.h"
#include "PXMButton.h"
#include "PXMScopedBookMark.h"
#include "TestEnv.h"
#include "support_toolbar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using qn::MuToolView;
using qn::PXMButton;
using Call = qn::test::RecordingToolDelegate::Call;

namespace {

// Three rounds of delivering posted events and processing the queue also deliver events posted
// while earlier ones were handled, so a check made right after an action sees every delegate call
// it caused.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The point (5, 5) lies inside every 20 by 23 button frame. The drain afterwards lets the
// resulting message reach the recording delegate before the caller inspects it.
void click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
    drain();
}

// Measures text in the application font at 14 pixels: width by horizontal advance, height by line
// height. The expected page field and label frames below are built from these sizes, so they
// assume the toolbar draws its page text in this font.
QSizeF textSize(const QString &text)
{
    QFont font = QApplication::font();
    font.setPixelSize(14);
    const QFontMetricsF m(font);
    return QSizeF(m.horizontalAdvance(text), m.height());
}

// At 1400 wide the whole row fits, so no control starts out in the overflow panel. The constructor
// attaches the delegate before the view is shown, then waits for the window to be exposed. Waiting
// uses EXPECT, so a slow exposure is reported but the test still runs.
struct Toolbar {
    std::unique_ptr<MuToolView> view = std::make_unique<MuToolView>(QRect(0, 0, 1400, 40));
    qn::test::RecordingToolDelegate delegate;
    Toolbar()
    {
        view->delegate = &delegate;
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), 180000));
    }
};

} // namespace

// The download and membership buttons start hidden, as the geometry test checks, so both are shown
// before any click.
TEST(Toolbar, EachButtonSendsOneMessageCarryingTheToolbar)
{
    Toolbar t;
    t.view->showDownloadButton();
    t.view->showVipButton();
    struct Case {
        // A pointer to a member lets one table cover fourteen buttons; `view->*button` picks that
        // button on the live toolbar.
        PXMButton *MuToolView::*button;
        const char *message;
    };
    const Case cases[] = {
        {&MuToolView::cloudButton, "cloudFileWithToolView"},
        {&MuToolView::saveFileButton, "saveFileWithToolView"},
        {&MuToolView::prevPageButton, "jumpPrevPageToolView"},
        {&MuToolView::nextPageButton, "jumpNextPageToolView"},
        {&MuToolView::singlePageButton, "singlePageWithToolView"},
        {&MuToolView::doublePageButton, "doublePageWithToolView"},
        {&MuToolView::adaptWidthButton, "adaptWidthToolView"},
        {&MuToolView::adaptPageButton, "adaptPageToolView"},
        {&MuToolView::zoomOutButton, "zoomOutToolView"},
        {&MuToolView::zoomInButton, "zoomInToolView"},
        {&MuToolView::collectButton, "collectPDFFileWithToolView"},
        {&MuToolView::searchButton, "searchWithToolView"},
        {&MuToolView::noteButton, "noteWithToolView"},
        {&MuToolView::downloadButton, "downloadFileWithToolView"},
    };
    for (const Case &c : cases) {
        // Clearing before each click makes the size check mean exactly one message for that
        // button, never a count carried over from an earlier one.
        t.delegate.calls.clear();
        click(t.view.get()->*c.button);
        ASSERT_EQ(t.delegate.calls.size(), 1u) << c.message;
        // Each of these messages carries the toolbar as its sender and an empty argument.
        EXPECT_EQ(t.delegate.calls[0], (Call{c.message, t.view.get(), {}}));
    }

    // Print sends no path; the membership button sends no argument at all.
    t.delegate.calls.clear();
    click(t.view->printPDFFileButton);
    // Print differs from the table only in its message name; it still sends the toolbar with an
    // empty argument.
    EXPECT_EQ(t.delegate.calls, (std::vector<Call>{{"printPDFFileWithPath", t.view.get(), {}}}));
    t.delegate.calls.clear();
    click(t.view->vipButton);
    // The membership message has a null sender, unlike every other button.
    EXPECT_EQ(t.delegate.calls, (std::vector<Call>{{"VIPPrivilegeClick", nullptr, {}}}));
}

TEST(Toolbar, PageModeButtonsSwapTheirSelectionAndTheNoteButtonToggles)
{
    Toolbar t;
    // Single page starts selected, and the two page-mode buttons act as a pair in which selecting
    // one clears the other.
    EXPECT_TRUE(t.view->singlePageButton->selected());
    EXPECT_FALSE(t.view->doublePageButton->selected());

    click(t.view->doublePageButton);
    EXPECT_TRUE(t.view->doublePageButton->selected());
    EXPECT_FALSE(t.view->singlePageButton->selected());
    click(t.view->singlePageButton);
    EXPECT_TRUE(t.view->singlePageButton->selected());
    EXPECT_FALSE(t.view->doublePageButton->selected());

    // The menu forms act as clicks: a repeated single page still sends.
    t.delegate.calls.clear();
    t.view->singlePageSelect();
    t.view->doublePageSelect();
    t.view->adaptWidthSelect();
    t.view->adaptPageSelect();
    EXPECT_EQ(t.delegate.calls, (std::vector<Call>{{"singlePageWithToolView", t.view.get(), {}},
                                                   {"doublePageWithToolView", t.view.get(), {}},
                                                   {"adaptWidthToolView", t.view.get(), {}},
                                                   {"adaptPageToolView", t.view.get(), {}}}));
    // After the four menu calls, the last mode change was to double page. The two fit calls send
    // their messages without moving that selection.
    EXPECT_TRUE(t.view->doublePageButton->selected());
    // Fit width and fit page keep no selection.
    EXPECT_FALSE(t.view->adaptWidthButton->selected());
    EXPECT_FALSE(t.view->adaptPageButton->selected());

    EXPECT_FALSE(t.view->noteButton->selected());
    // The note button flips its own selection on each click, independent of the page-mode pair.
    click(t.view->noteButton);
    EXPECT_TRUE(t.view->noteButton->selected());
    click(t.view->noteButton);
    EXPECT_FALSE(t.view->noteButton->selected());
}

TEST(Toolbar, ADelegateThatAnswersNothingReceivesNothing)
{
    Toolbar t;
    // With this flag off, the recording delegate reports that it answers none of the messages.
    // Every control below is then exercised, and no call may be recorded.
    t.delegate.answersAll = false;
    t.view->showDownloadButton();
    t.view->showVipButton();
    // The open panel blocks the window, so its button goes last.
    for (PXMButton *b : t.view->findChildren<PXMButton *>())
        if (b != t.view->openFileButton)
            click(b);
    // Triggering each zoom item directly covers the menu path without opening the menu.
    for (QAction *item : t.view->zoomPopUpButton->pullDownMenu()->actions())
        item->trigger();
    // These four entry points have no button in the row, so they are called directly.
    t.view->updateHistoryVCWithToolView();
    t.view->adaptFullScreenButtonClick(nullptr);
    t.view->searchPrevButtonClick(nullptr);
    t.view->searchNextButtonClick(nullptr);
    click(t.view->openFileButton);
    auto *panel = qobject_cast<QFileDialog *>(t.view->openPanel());
    ASSERT_NE(panel, nullptr);
    // Typing the test binary's own path gives the panel an existing file. Accepting therefore
    // takes the same route as a real open, and the check below proves that route sends nothing
    // here.
    panel->findChild<QLineEdit *>()->setText(QCoreApplication::applicationFilePath());
    static_cast<QDialog *>(panel)->accept();
    drain();
    EXPECT_TRUE(t.delegate.calls.empty());

    // The controls wired to nothing send when asked, like the others.
    t.delegate.answersAll = true;
    t.view->updateHistoryVCWithToolView();
    t.view->adaptFullScreenButtonClick(nullptr);
    t.view->searchPrevButtonClick(nullptr);
    t.view->searchNextButtonClick(nullptr);
    // Even with answers on, the two rotate calls send nothing. The expected list has four entries
    // and none of them is a rotation.
    t.view->leftRotateButtonClick(nullptr);
    t.view->rightRotateButtonClick(nullptr);
    EXPECT_EQ(t.delegate.calls, (std::vector<Call>{{"updateHistoryVCWithToolView", t.view.get(), {}},
                                                   {"adaptFullScreenToolView", t.view.get(), {}},
                                                   {"searchPrevWithToolView", t.view.get(), {}},
                                                   {"searchNextWithToolView", t.view.get(), {}}}));
}

TEST(Toolbar, ZoomListOffersSeventeenLabelsAndSendsTheChosenOne)
{
    Toolbar t;
    // Item 0 is the fit-page label and also the initial title; items 1 to 17 are zoom labels
    // ending at 8.33%.
    ASSERT_EQ(t.view->datalist.size(), 18);
    EXPECT_EQ(t.view->datalist.first(), "适合页面");
    EXPECT_EQ(t.view->datalist.last(), "8.33%");
    EXPECT_EQ(t.view->zoomPopUpButton->title(), "适合页面");
    EXPECT_EQ(t.view->zoomPopUpButton->text(), "适合页面");

    QStringList offered;
    for (QAction *item : t.view->zoomPopUpButton->pullDownMenu()->actions())
        offered << item->text();
    // The menu offers every entry except item 0.
    EXPECT_EQ(offered, t.view->datalist.mid(1));

    for (QAction *item : t.view->zoomPopUpButton->pullDownMenu()->actions())
        item->trigger();
    // Item i of the menu sends datalist[i + 1] as its argument. For example, the first menu item
    // sends the label just after the fit-page label.
    ASSERT_EQ(t.delegate.calls.size(), 17u);
    for (size_t i = 0; i < 17; ++i)
        EXPECT_EQ(t.delegate.calls[i],
                  (Call{"zoomPopUpButtonSelectionWithString", t.view.get(), t.view->datalist.at(qsizetype(i) + 1)}));

    // A zoom shown as the title takes item 0; the list still offers the rest.
    t.view->zoomPopUpButton->setTitle("137%");
    // Setting the title also sets the shown text, even for a value that is not in the list.
    EXPECT_EQ(t.view->zoomPopUpButton->text(), "137%");
    QStringList after;
    for (QAction *item : t.view->zoomPopUpButton->pullDownMenu()->actions())
        after << item->text();
    EXPECT_EQ(after, t.view->datalist.mid(1));
    // A selected title that is not a label sends nothing.
    t.delegate.calls.clear();
    // Index 0 is now the title "137%", which matches no label, so the choice is dropped without a
    // message.
    t.view->zoomPopUpButton->chooseItemAtIndex(0);
    EXPECT_TRUE(t.delegate.calls.empty());
}

TEST(Toolbar, CreatedGeometryFollowsTheRow)
{
    Toolbar t;
    MuToolView &v = *t.view;
    // The label is measured with " / 01", not with the " / 0" it starts with, because the expected
    // frames are sized from that wider text.
    const QSizeF label = textSize(" / 01");
    const double L = label.width();
    struct Case {
        QWidget *control;
        QRectF frame;
    };
    // Each gap between groups is 35 with a split line at its middle, 17.5 in. For example, the
    // save button ends at 167.5, splitLine1 sits at 185 and prev starts at 202.5.
    const double single = 322.5 + L + 35;
    // The adapt-page button ends at single + 135 + 20, and zoom out starts 35 after that.
    const double zoomOut = single + 3 * 45 + 20 + 35;
    // The pop-up takes the next 45-wide slot after zoom in, is 100 wide, and sits at y 8 with
    // height 25.
    const double popUp = zoomOut + 2 * 45;
    // The collect group starts 35 after the pop-up's right edge. splitLine4 sits halfway into that
    // gap, at popUp + 117.5.
    const double collect = popUp + 100 + 35;
    // A y of 8.5 centres a 23-high button in the 40-high bar, and 4.25 centres a 31.5-high split
    // line. The page field starts at 292.5 and is 30 wide, so the label begins at 322.5.
    const Case cases[] = {
        {v.openFileButton, {12.5, 8.5, 20, 23}},
        {v.cloudButton, {57.5, 8.5, 20, 23}},
        {v.printPDFFileButton, {102.5, 8.5, 20, 23}},
        {v.saveFileButton, {147.5, 8.5, 20, 23}},
        {v.splitLine1, {185, 4.25, 1, 31.5}},
        {v.prevPageButton, {202.5, 8.5, 20, 23}},
        {v.nextPageButton, {247.5, 8.5, 20, 23}},
        {v.pageTextField, {292.5, 8.5, 30, 23}},
        {v.pageLabel, {322.5, 20 - label.height() / 2, L, label.height()}},
        {v.splitLine2, {322.5 + L + 17.5, 4.25, 1, 31.5}},
        {v.singlePageButton, {single, 8.5, 20, 23}},
        {v.doublePageButton, {single + 45, 8.5, 20, 23}},
        {v.adaptWidthButton, {single + 90, 8.5, 20, 23}},
        {v.adaptPageButton, {single + 135, 8.5, 20, 23}},
        {v.zoomOutButton, {zoomOut, 8.5, 20, 23}},
        {v.zoomInButton, {zoomOut + 45, 8.5, 20, 23}},
        {v.zoomPopUpButton, {popUp, 8, 100, 25}},
        {v.splitLine4, {popUp + 117.5, 4.25, 1, 31.5}},
        {v.collectButton, {collect, 8.5, 20, 23}},
        {v.searchButton, {collect + 45, 8.5, 20, 23}},
        {v.noteButton, {collect + 90, 8.5, 20, 23}},
        {v.downloadButton, {collect + 135, 8.5, 20, 23}},
    };
    for (const Case &c : cases) {
        // frameOf keeps fractional positions. The widget's geometry must equal that frame rounded
        // by QRectF::toRect.
        EXPECT_EQ(v.frameOf(c.control), c.frame) << c.control->metaObject()->className() << " at " << c.frame.x();
        EXPECT_EQ(c.control->geometry(), c.frame.toRect());
        EXPECT_EQ(c.control->parentWidget(), &v);
    }

    // Initial state.
    EXPECT_TRUE(v.downloadButton->isHidden());
    EXPECT_TRUE(v.vipButton->isHidden());
    EXPECT_EQ(v.vipButton->height(), 20);
    EXPECT_TRUE(v.pageTextField->text().isEmpty());
    EXPECT_EQ(v.pageLabel->text(), " / 0");
    // The 17 PXMButtons are the sixteen row buttons, download included, plus the membership
    // button. The zoom pop-up is not among them.
    EXPECT_EQ(v.findChildren<PXMButton *>().size(), 17);
}

TEST(Toolbar, PageFieldAndLabelAreSizedByThePageCount)
{
    Toolbar t;
    MuToolView &v = *t.view;
    // Only the call after this one makes the layout pass that this test checks.
    v.setTotalPage("1234");
    v.hiddenDownLoadButton(); // a re-layout
    const QSizeF count = textSize("1234");
    const QSizeF label = textSize(" / 1234");
    const QRectF field = v.frameOf(v.pageTextField);
    // The field is 20 wider than the page count's text, and its left edge stays at 292.5.
    EXPECT_DOUBLE_EQ(field.width(), count.width() + 20);
    EXPECT_DOUBLE_EQ(field.x(), 292.5);
    // The label starts at the field's right edge and is centred on y = 20.
    EXPECT_EQ(v.frameOf(v.pageLabel), QRectF(field.right(), 20 - label.height() / 2, label.width(), label.height()));
    // The rest of the row moves with the label.
    EXPECT_DOUBLE_EQ(v.frameOf(v.singlePageButton).x(), field.right() + label.width() + 35);
    EXPECT_DOUBLE_EQ(v.frameOf(v.splitLine2).x(), field.right() + label.width() + 17.5);
    EXPECT_DOUBLE_EQ(v.frameOf(v.collectButton).x(), v.frameOf(v.zoomPopUpButton).right() + 35);
    // The file group keeps its place.
    EXPECT_DOUBLE_EQ(v.frameOf(v.saveFileButton).x(), 147.5);

    // Showing a page sizes the label 20 wider than its text and leaves the
    // field alone.
    v.setCurrentPage("17", " / 1234");
    EXPECT_EQ(v.pageTextField->text(), "17");
    EXPECT_EQ(v.pageLabel->text(), " / 1234");
    EXPECT_EQ(v.frameOf(v.pageTextField), field);
    EXPECT_DOUBLE_EQ(v.frameOf(v.pageLabel).width(), label.width() + 20);
}

// Setting the page count alone sizes the field: nothing else re-lays out
// the row for a local document, and a field sized for " / 0" cut "1500" to
// "500".
TEST(Toolbar, SettingThePageCountSizesTheField)
{
    // Each count gets a fresh toolbar with no explicit re-layout, so the field must already be
    // sized by setTotalPage alone.
    for (const QString count : {"7", "1500", "123456"}) {
        SCOPED_TRACE(count.toStdString());
        Toolbar t;
        MuToolView &v = *t.view;
        v.setTotalPage(count);
        v.setCurrentPage(count, " / " + count);
        const QRectF field = v.frameOf(v.pageTextField);
        EXPECT_DOUBLE_EQ(field.width(), textSize(count).width() + 20);
        EXPECT_DOUBLE_EQ(v.frameOf(v.singlePageButton).x(), field.right() + textSize(" / " + count).width() + 35);
        // The number fits inside the field's own text area.
        const QLineEdit *edit = v.pageTextField;
        // The contents rectangle minus the text margins is where the line edit draws. It must be
        // at least as wide as the count measured in the edit's own font.
        const QRect text = edit->contentsRect().marginsRemoved(edit->textMargins());
        EXPECT_GE(text.width(), edit->fontMetrics().horizontalAdvance(count)) << text.width();
    }
}

TEST(Toolbar, MembershipButtonFollowsTheRowInANarrowToolbar)
{
    Toolbar t;
    MuToolView &v = *t.view;
    v.setTotalPage("12");
    v.hiddenDownLoadButton(); // the row as the open leaves it
    const double noteRight = v.frameOf(v.noteButton).right();
    const double downloadRight = v.frameOf(v.downloadButton).right();
    struct Case {
        bool download;
        double width;
        double x;
    };
    // The expected x is the larger of width − 45 and the right edge of the last shown button + 25.
    // For example, at noteRight + 71, width − 45 gives noteRight + 26. At noteRight + 69 it would
    // give noteRight + 24, so the x clamps to noteRight + 25.
    const Case cases[] = {
        {false, 2000, 1955},                          // room: 25 from the right edge
        {false, noteRight + 69, noteRight + 25},      // too narrow: after the note button
        {false, noteRight + 70, noteRight + 25},      // exactly fits
        {false, noteRight + 71, noteRight + 26},      // room again
        {true, downloadRight + 60, downloadRight + 25}, // after the download button
        {true, 2000, 1955},
    };
    for (const Case &c : cases) {
        if (c.download)
            v.showDownloadButton();
        else
            v.hiddenDownLoadButton();
        // Only the rectangle's width differs between cases; the tall height has no effect on the
        // expected frame.
        v.adaptButtonFrame(QRectF(0, 0, c.width, 800));
        EXPECT_EQ(v.frameOf(v.vipButton), QRectF(c.x, 8.5, 20, 23)) << c.width;
    }

    // A re-layout places it for the toolbar's own width.
    v.resize(int(noteRight) + 40, 40);
    v.hiddenDownLoadButton();
    EXPECT_DOUBLE_EQ(v.frameOf(v.vipButton).x(), noteRight + 25);
    // Showing and hiding it moves nothing.
    const QRectF before = v.frameOf(v.vipButton);
    // Showing and hiding only change visibility; neither lays the row out again.
    v.showVipButton();
    EXPECT_FALSE(v.vipButton->isHidden());
    v.hiddenVipButton();
    EXPECT_EQ(v.frameOf(v.vipButton), before);
}

// A toolbar narrower than its row keeps every control reachable: those that
// fit stay in the row, inside it; the others move, working as they are, to
// the panel that the button at the row's end opens. Wide again, the row is
// whole and the button goes.
TEST(Toolbar, ControlsThatDoNotFitMoveToTheOverflowPanel)
{
    Toolbar t;
    MuToolView &v = *t.view;
    v.setTotalPage("123");
    v.showDownloadButton();
    v.showVipButton();
    // The split lines are not in this list; only controls that must stay usable are checked.
    const QList<QWidget *> controls = {
        v.openFileButton,   v.cloudButton,      v.printPDFFileButton, v.saveFileButton,  v.prevPageButton,
        v.nextPageButton,   v.pageTextField,    v.pageLabel,          v.singlePageButton, v.doublePageButton,
        v.adaptWidthButton, v.adaptPageButton,  v.zoomOutButton,      v.zoomInButton,    v.zoomPopUpButton,
        v.collectButton,    v.searchButton,     v.noteButton,         v.downloadButton,  v.vipButton,
    };
    // All three widths are narrower than the 1400-wide row, so each must push at least one control
    // into the panel.
    for (const int width : {800, 500, 300}) {
        SCOPED_TRACE(width);
        v.resize(width, 40);
        drain();
        // The overflow button is found by its object name, and it must end inside the toolbar.
        const auto *more = v.findChild<QAbstractButton *>("toolbarOverflow");
        ASSERT_NE(more, nullptr);
        EXPECT_TRUE(more->isVisible());
        EXPECT_LE(more->geometry().right(), width);
        int moved = 0;
        for (QWidget *c : controls) {
            EXPECT_FALSE(c->isHidden()) << c->metaObject()->className();
            // A control still in the row must end before the overflow button starts. Any other
            // control must sit in a popup window and stay unhidden there, so it keeps working.
            if (c->parentWidget() == &v) {
                EXPECT_LE(c->geometry().right(), more->geometry().left()) << c->metaObject()->className();
            } else {
                ++moved;
                EXPECT_TRUE(c->window()->windowFlags().testFlag(Qt::Popup));
            }
        }
        EXPECT_GT(moved, 0);
    }

    // The annotation button from the panel works as in the row, and the
    // panel closes behind it.
    v.resize(800, 40);
    drain();
    // At 800 the note button is in the panel, so the click below reaches it through the panel and
    // not through the row.
    ASSERT_NE(v.noteButton->window(), v.window());
    click(v.findChild<QAbstractButton *>("toolbarOverflow"));
    QWidget *panel = v.noteButton->window();
    ASSERT_TRUE(panel->isVisible());
    t.delegate.calls.clear();
    click(v.noteButton);
    // The message is the same one the note button sends from the row, still carrying the toolbar
    // as sender.
    EXPECT_EQ(t.delegate.calls, (std::vector<Call>{{"noteWithToolView", &v, {}}}));
    EXPECT_TRUE(v.noteButton->selected());
    EXPECT_FALSE(panel->isVisible());

    // Back at full width, every control returns to the toolbar at its computed frame, and the
    // overflow button hides.
    v.resize(1400, 40);
    drain();
    EXPECT_FALSE(v.findChild<QAbstractButton *>("toolbarOverflow")->isVisible());
    for (QWidget *c : controls) {
        EXPECT_EQ(c->parentWidget(), &v);
        EXPECT_EQ(c->geometry(), v.frameOf(c).toRect());
    }
    // The last split line, which the overflow layout does not keep visible, shows again once the
    // row is whole.
    EXPECT_TRUE(v.splitLine4->isVisible());
}

TEST(Toolbar, OpenPanelSendsTheChosenFileAndRemembersIt)
{
    Toolbar t;
    const QString folder = qn::test::freshFolder("toolbar-open");
    const QString path = folder + "/book.pdf";
    // A bare PDF header is enough content here, since the test checks only the path that is sent.
    ASSERT_TRUE(qn::test::writeFile(path, "%PDF-1.4\n"));

    click(t.view->openFileButton);
    auto *panel = qobject_cast<QFileDialog *>(t.view->openPanel());
    ASSERT_NE(panel, nullptr);
    // The panel accepts one existing file, is read-only, and blocks only its own window.
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(panel->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    panel->setDirectory(folder);
    // Typed, as the list fills in only once the folder has been read.
    panel->findChild<QLineEdit *>()->setText(path);
    static_cast<QDialog *>(panel)->accept();
    drain();
    EXPECT_EQ(t.delegate.calls, (std::vector<Call>{{"openFileWithPath", t.view.get(), path}}));
    // After the open, the shared bookmark store can start access for the chosen path.
    EXPECT_TRUE(qn::PXMScopedBookMark::defaultShareBookmark()->bookmarkStartAccessingSecurityScopedResourceWithFilePath(path));

    // Cancelled: nothing.
    t.delegate.calls.clear();
    click(t.view->openFileButton);
    panel = qobject_cast<QFileDialog *>(t.view->openPanel());
    ASSERT_NE(panel, nullptr);
    // A rejected panel sends no message.
    panel->reject();
    drain();
    EXPECT_TRUE(t.delegate.calls.empty());
}

// The panel is Qt's own, so its filter lists a file whatever the case of
// its extension; a second click brings the open panel forward instead of
// stacking another.
TEST(Toolbar, OpenPanelIsOneCaseBlindPanel)
{
    Toolbar t;
    const QString folder = qn::test::freshFolder("toolbar-panel");
    // The names mix extension cases and add two that must be refused: a text file, and a name
    // where "pdf" is not the last extension.
    for (const char *name : {"a.pdf", "B.PDF", "C.Cbz", "D.EPUB", "e.XDF", "notes.txt", "f.pdf.bak"})
        ASSERT_TRUE(qn::test::writeFile(folder + "/" + name, "x"));

    click(t.view->openFileButton);
    auto *panel = qobject_cast<QFileDialog *>(t.view->openPanel());
    ASSERT_NE(panel, nullptr);
    // Being Qt's widget dialog and not a native one is what gives the panel a QFileSystemModel
    // child to inspect below.
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    click(t.view->openFileButton);
    // The second click returns the same panel object; no second panel is created.
    EXPECT_EQ(t.view->openPanel(), panel);

    auto *model = panel->findChild<QFileSystemModel *>();
    ASSERT_NE(model, nullptr);
    panel->setDirectory(folder);
    QStringList listed;
    ASSERT_TRUE(qn::test::waitUntil(
        [&] {
            listed.clear();
            const QModelIndex root = model->index(folder);
            for (int i = 0; i < model->rowCount(root); ++i) {
                const QModelIndex entry = model->index(i, 0, root);
                // Names the filter refuses stay in the model, disabled.
                if (model->flags(entry) & Qt::ItemIsEnabled)
                    listed << model->fileName(entry);
            }
            // The wait ends once five entries are enabled, the number of names the filter accepts.
            return listed.size() >= 5;
        }));
    listed.sort();
    // The default sort compares UTF-16 code units, so the upper-case names come before "a.pdf" and
    // "e.XDF".
    EXPECT_EQ(listed, (QStringList{"B.PDF", "C.Cbz", "D.EPUB", "a.pdf", "e.XDF"}));
    panel->reject();
    drain();
    EXPECT_TRUE(t.delegate.calls.empty());
}

TEST(Toolbar, EveryButtonImageIsDrawn)
{
    // There are 17 names, one for each PXMButton counted in the geometry test, with icon_user for
    // the membership button.
    const char *names[] = {"icon_open_file", "icon_cloud", "icon_print_file", "icon_save", "icon_prev_page",
                           "icon_next_page", "icon_single_page", "icon_double_page", "icon_adapt_width",
                           "icon_adapt_page", "icon_zoom_out", "icon_zoom_in", "icon_collect", "icon_search",
                           "icon_note", "icon_download", "icon_user"};
    for (const char *name : names) {
        for (const char *state : {"_normal.png", "_select.png"}) {
            const QString file = QString::fromLatin1(name) + QLatin1String(state);
            EXPECT_FALSE(qn::namedImage(file).isNull()) << file.toStdString();
        }
    }
    Toolbar t;
    EXPECT_FALSE(t.view->openFileButton->normalImage().isNull());
    EXPECT_FALSE(t.view->openFileButton->selectedImage().isNull());
    // An equal cache key means the hover image is the selected image's pixmap data, not a separate
    // image.
    EXPECT_EQ(t.view->openFileButton->hoverImage().cacheKey(), t.view->openFileButton->selectedImage().cacheKey());
}
