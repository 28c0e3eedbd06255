#include "EngineGlobals.h"
#include "HeadView.h"
#include "HistoryViewController.h"
#include "MainWindowController.h"
#include "MainWindowDelegate.h"
#include "MuDocRef.h"
#include "PXMTabView.h"
#include "Plist.h"
#include "TabContentController.h"
#include "TestEnv.h"
#include "pdf_fixture.h"
#include "support_shell.h"


#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <QStyle>
#include <gtest/gtest.h>

#include <future>
#include <memory>

using qn::PXMTabBarItem;
using qn::PXMTabView;

namespace {

// A tab's controller as the tab model sees it: a view, a repeating timer
// while its view is in the window, and (when a test gives it one) an open
// engine document.
class TestController : public QObject, public qn::DocumentTabController {
public:
    explicit TestController(const QString &name)
    {
        setObjectName(name);
        timer = new QTimer(this);
        timer->start(500);
        ++live;
    }
    ~TestController() override
    {
        delete view_.data();
        --live;
    }
    QWidget *view() override
    {
        if (!view_) {
            view_ = new QWidget;
            view_->setObjectName(objectName());
        }
        return view_;
    }
    void viewWillDisappear() override
    {
        ++disappeared;
        timer->stop();
    }
    void resetupFrame(const QRect &frame) override { frames << frame; }
    void exitNoteModel() override { ++noteResets; }
    void exitFullScreen() override {}

    QTimer *timer;
    std::shared_ptr<qn::MuDocRef> docRef;
    int disappeared = 0;
    int noteResets = 0;
    QList<QRect> frames;
    QPointer<QWidget> view_;
    static int live;
};
int TestController::live = 0;

// A web or drive tab: no document.
class PageController : public QObject, public qn::TabContentController {
public:
    explicit PageController(const QString &name) { setObjectName(name); }
    ~PageController() override { delete view_.data(); }
    QWidget *view() override
    {
        if (!view_)
            view_ = new QWidget;
        return view_;
    }
    void viewWillDisappear() override { ++disappeared; }
    QPointer<QWidget> view_;
    int disappeared = 0;
};

struct MenuDelegate : qn::MainWindowDelegate {
    QStringList heard;
    bool answers(Message) const override { return true; }
    void showPDFView() override { heard << "pdf"; }
    void showWEBView() override { heard << "web"; }
    void showHomeView() override { heard << "home"; }
    void showAddCollectionItem() override { heard << "+add"; }
    void hiddenAddCollectionItem() override { heard << "-add"; }
    void showDeleteCollectionItem() override { heard << "+delete"; }
    void hiddenDeleteCollectionItem() override { heard << "-delete"; }
};

// A main window that notes the tab each selection reaches and counts open
// panels.
class Window : public qn::test::RecordingController {
public:
    using RecordingController::RecordingController;
    QStringList selections;
    int openPanels = 0;
    void tabViewDidSelectTabBarItem(PXMTabView *container, PXMTabBarItem *item) override
    {
        selections << item->titleLB->text();
        RecordingController::tabViewDidSelectTabBarItem(container, item);
    }
    void openFile() override { ++openPanels; }
};

void flushDeletes()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class TabModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::test::setLaunchedBefore(true);
        qn::test::removeScreenInfo();
        w = std::make_unique<Window>(services);
        w->showWindow();
    }
    void TearDown() override
    {
        w.reset();
        flushDeletes();
    }

    // Opens a tab the way the openers do: controller first, then the item
    // at the end, then the selection.
    PXMTabBarItem *open(QObject *controller, qn::TabContentController *content, const QString &title,
                        const QString &type)
    {
        w->documentControllers.append(controller);
        auto *item = new PXMTabBarItem;
        item->titleLB->setText(title);
        item->setItemType(type);
        item->setItemView(content->view());
        item->setTabView(w->tabView);
        w->tabView->addTabViewItem(item);
        w->tabView->selectTabViewItem(item);
        return item;
    }
    TestController *openDocument(const QString &title)
    {
        auto *c = new TestController(title);
        open(c, c, title, QStringLiteral("FILE-PDF"));
        return c;
    }
    PageController *openPage(const QString &title, const QString &type = QStringLiteral("WEB-NORMAL"))
    {
        auto *c = new PageController(title);
        open(c, c, title, type);
        return c;
    }

    QString selectedTitle() const
    {
        PXMTabBarItem *s = w->tabView->selectedTabViewItem();
        return s ? s->titleLB->text() : QString();
    }
    QStringList titles() const
    {
        QStringList out;
        for (PXMTabBarItem *item : w->tabView->tabViewItems())
            out << item->titleLB->text();
        return out;
    }
    // Entry i of the model is the controller whose view tab i shows, and
    // the page stack holds the tabs' pages in the same order.
    void expectParallel() const
    {
        const auto &items = w->tabView->tabViewItems();
        ASSERT_EQ(w->documentControllers.size(), items.size());
        ASSERT_EQ(w->tabView->tabView()->count(), items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            auto *content = dynamic_cast<qn::TabContentController *>(w->documentControllers.at(i));
            ASSERT_NE(content, nullptr) << i;
            EXPECT_EQ(items.at(i)->itemView(), content->view()) << i;
            EXPECT_EQ(w->tabView->tabView()->widget(int(i)), items.at(i)->item()) << i;
        }
        PXMTabBarItem *selected = w->tabView->selectedTabViewItem();
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(w->tabView->tabView()->currentWidget(), selected->item());
        EXPECT_TRUE(selected->selected());
        for (PXMTabBarItem *item : items)
            EXPECT_EQ(item->selected(), item == selected) << item->titleLB->text().toStdString();
    }

    std::shared_ptr<qn::test::FakeStartServices> services = std::make_shared<qn::test::FakeStartServices>();
    std::unique_ptr<Window> w;
};

TEST_F(TabModelTest, NextAndPreviousWrapAndClosingSelectsTheLeftNeighbour)
{
    openDocument("A");
    openDocument("B");
    openDocument("C");
    ASSERT_EQ(titles(), (QStringList{"首页", "A", "B", "C"}));
    ASSERT_EQ(selectedTitle(), "C");
    expectParallel();

    w->tabView->selectNextTabViewItem();
    EXPECT_EQ(selectedTitle(), "首页");
    w->tabView->selectPreviousTabViewItem();
    EXPECT_EQ(selectedTitle(), "C");
    w->tabView->selectFirstTabViewItem();
    EXPECT_EQ(selectedTitle(), "首页");
    w->tabView->selectLastTabViewItem();
    EXPECT_EQ(selectedTitle(), "C");
    expectParallel();

    // Closing A while C is selected: the main window sees A, then home.
    w->selections.clear();
    w->tabViewDidRemovedTabBarItem(w->tabView, w->tabView->tabViewItemAtIndex(1));
    EXPECT_EQ(w->selections, (QStringList{"A", "首页"}));
    EXPECT_EQ(selectedTitle(), "首页");
    EXPECT_EQ(titles(), (QStringList{"首页", "B", "C"}));
    expectParallel();

    // Closing the selected last tab selects its left neighbour.
    w->tabView->selectLastTabViewItem();
    w->closeFile();
    EXPECT_EQ(selectedTitle(), "B");
    EXPECT_EQ(titles(), (QStringList{"首页", "B"}));
    expectParallel();

    flushDeletes();
    EXPECT_EQ(TestController::live, 1); // B
}

TEST_F(TabModelTest, SelectionOutOfRangeOrOfAForeignItemChangesNothing)
{
    openDocument("A");
    w->tabView->selectTabViewItemAtIndex(0);
    w->selections.clear();
    w->tabView->selectTabViewItemAtIndex(w->tabView->tabViewItems().size());
    w->tabView->selectTabViewItemAtIndex(-1);
    PXMTabBarItem foreign;
    w->tabView->selectTabViewItem(&foreign);
    w->tabView->selectTabViewItem(nullptr);
    EXPECT_TRUE(w->selections.isEmpty());
    EXPECT_EQ(selectedTitle(), "首页");
    EXPECT_EQ(w->tabView->indexOfTabViewItem(&foreign), PXMTabView::NotFound);
    EXPECT_EQ(w->tabView->tabViewItemAtIndex(2), nullptr);
    // Asking to close a tab that is not in the container changes nothing.
    w->tabViewDidRemovedTabBarItem(w->tabView, &foreign);
    EXPECT_EQ(titles(), (QStringList{"首页", "A"}));
    expectParallel();
}

TEST_F(TabModelTest, TheHomeTabStaysAndADocumentTitledLikeItCloses)
{
    TestController *doc = openDocument("首页");
    PXMTabBarItem *home = w->tabView->tabViewItemAtIndex(0);
    PXMTabBarItem *item = w->tabView->tabViewItemAtIndex(1);

    // Hovering: the home tab offers no close button, the document does.
    QEnterEvent enter(QPointF(40, 15), QPointF(40, 15), QPointF(40, 15));
    QApplication::sendEvent(home, &enter);
    EXPECT_TRUE(home->closeButton->isHidden());
    QApplication::sendEvent(item, &enter);
    EXPECT_FALSE(item->closeButton->isHidden());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(item, &leave);
    EXPECT_TRUE(item->closeButton->isHidden());

    // Neither the close command nor a direct request closes the home tab.
    w->tabView->selectTabViewItem(home);
    w->closeFile();
    w->tabViewDidRemovedTabBarItem(w->tabView, home);
    EXPECT_EQ(w->tabView->tabViewItems().size(), 2);
    expectParallel();

    // The document's close button closes it.
    QPointer<TestController> alive(doc);
    QApplication::sendEvent(item, &enter);
    QTest::mouseClick(item->closeButton, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(qn::test::waitUntil([&] { return w->tabView->tabViewItems().size() == 1; }));
    expectParallel();
    flushDeletes();
    EXPECT_TRUE(alive.isNull());
}

TEST_F(TabModelTest, ClickingATabSelectsItAndTheAddButtonAsksForTheOpenPanel)
{
    openDocument("A");
    PXMTabBarItem *home = w->tabView->tabViewItemAtIndex(0);
    QTest::mousePress(home, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(w->tabView->dragTabViewItem(), home);
    EXPECT_EQ(selectedTitle(), "A"); // the press alone selects nothing
    QTest::mouseRelease(home, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(selectedTitle(), "首页");
    expectParallel();

    QTest::mouseClick(w->tabView->tabBarView()->addTabButton(), Qt::LeftButton, {}, QPoint(12, 12));
    ASSERT_TRUE(qn::test::waitUntil([&] { return w->openPanels == 1; }));
}

TEST_F(TabModelTest, SelectionSetsHeaderMenusAndTheDocumentArea)
{
    MenuDelegate menus;
    w->delegate = &menus;
    w->window()->resize(1000, 700);
    ASSERT_TRUE(qn::test::waitUntil([&] { return w->window()->width() == 1000; }));
    TestController *doc = openDocument("A");
    openPage("web");

    // A web tab at index 2: web menus, header shown, no document.
    EXPECT_EQ(menus.heard.mid(menus.heard.size() - 3), (QStringList{"web", "-add", "-delete"}));
    EXPECT_FALSE(w->headView->isHidden());
    EXPECT_EQ(w->tabView->stackTop(), 70);
    EXPECT_EQ(w->muDocmentCotroller(), nullptr);

    // The document tab, with the side panel open and text in the search
    // field: header hidden and emptied, the document gets its area.
    w->tabView->setPositionOfDividerAtIndex(350, 0);
    ASSERT_EQ(w->tabView->leftCollectView()->width(), 350);
    w->headView->searchField()->setText("query");
    w->SearchView->show();
    menus.heard.clear();
    doc->frames.clear();
    doc->noteResets = 0;
    w->tabView->selectTabViewItemAtIndex(1);
    EXPECT_EQ(w->muDocmentCotroller(), doc);
    EXPECT_TRUE(w->SearchView->isHidden());
    EXPECT_TRUE(w->headView->isHidden());
    EXPECT_TRUE(w->headView->searchField()->text().isEmpty());
    EXPECT_EQ(w->tabView->stackTop(), 30);
    // The window's content (no menu bar) less the open side panel, the shown
    // tab bar and the pages' scroll bar.
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const auto area = [&] {
        const QSize content = w->window()->centralWidget()->size();
        return QRect(0, 0, content.width() - 350 - scrollBar, content.height() - 30);
    };
    ASSERT_EQ(doc->frames.size(), 1);
    EXPECT_EQ(doc->frames.first(), area());
    EXPECT_EQ(doc->noteResets, 1);
    EXPECT_EQ(menus.heard, (QStringList{"pdf", "+add", "-delete"}));

    // A resize hands the selected document its new area.
    doc->frames.clear();
    w->window()->resize(900, 650);
    ASSERT_FALSE(doc->frames.isEmpty());
    EXPECT_EQ(doc->frames.last(), area());
    EXPECT_EQ(w->window()->size(), QSize(900, 650));

    // Home: its menus, the header back.
    menus.heard.clear();
    w->tabView->selectTabViewItemAtIndex(0);
    EXPECT_EQ(menus.heard, (QStringList{"home", "-add", "-delete"}));
    EXPECT_FALSE(w->headView->isHidden());
    EXPECT_EQ(w->tabView->stackTop(), 70);
    EXPECT_EQ(w->muDocmentCotroller(), nullptr);
}

TEST_F(TabModelTest, ClosingTheLatestWebTabClearsItTheDriveControllerIsKept)
{
    PageController *older = openPage("web 1");
    PageController *latest = openPage("web 2");
    w->webVC = latest;
    PageController *drive = openPage("Selvo盒子", QStringLiteral("WEB-DISK"));
    w->diskVC = drive;

    w->tabViewDidRemovedTabBarItem(w->tabView, w->tabView->tabViewItemAtIndex(1));
    EXPECT_EQ(w->webVC, latest); // another web tab leaves it
    w->tabViewDidRemovedTabBarItem(w->tabView, w->tabView->tabViewItemAtIndex(1));
    EXPECT_TRUE(w->webVC.isNull());
    w->tabViewDidRemovedTabBarItem(w->tabView, w->tabView->tabViewItemAtIndex(1));
    expectParallel();
    QPointer<PageController> olderAlive(older), driveAlive(drive);
    flushDeletes();
    EXPECT_TRUE(olderAlive.isNull());
    ASSERT_FALSE(driveAlive.isNull());
    // The drive's view is out of the window, ready for its next tab.
    EXPECT_EQ(drive->view()->parentWidget(), nullptr);
    // Shown twice (opened, then selected on its way out), gone twice.
    EXPECT_EQ(drive->disappeared, 2);
    delete drive;
}

TEST_F(TabModelTest, ALeavingViewIsToldOnceAndAClosedControllerReleasesItsEngineWork)
{
    TestController *a = openDocument("A");
    TestController *b = openDocument("B");
    EXPECT_EQ(a->disappeared, 1); // B's selection took A's view away
    EXPECT_EQ(b->disappeared, 0);
    w->tabView->selectTabViewItemAtIndex(2); // selecting the shown tab again
    EXPECT_EQ(b->disappeared, 0);

    const QString pdf = qn::test::freshFolder("tabs") + "/doc.pdf";
    qn_fx_page page{200, 300, nullptr, 0, nullptr, 0};
    char err[256] = {0};
    int written = -1;
    qn::sharedEngineQueue().sync([&] {
        written = qn_fx_write_pdf(qn::sharedEngineContext(), pdf.toUtf8().constData(), &page, 1, nullptr, 0, err,
                                  sizeof err);
    });
    ASSERT_EQ(written, 0) << err;
    b->docRef = qn::MuDocRef::initWithFilename(pdf);
    ASSERT_TRUE(b->docRef);
    const int handlesBefore = qn::MuDocRef::liveHandles();
    const int documentsBefore = qn::MuDocRef::liveDocuments();
    const int offQueueBefore = qn::engineCallsOffQueue();
    QPointer<TestController> alive(b);
    QTimer *timer = b->timer;
    ASSERT_TRUE(timer->isActive());

    // Hold the document's engine worker so its drop can be seen waiting on it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    b->docRef->queue().async([released] { released.wait(); });

    w->closeFile();
    // The view left the window once and the timer stopped at once; the
    // controller goes on the next turn of the event loop.
    EXPECT_EQ(b->disappeared, 1);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(selectedTitle(), "A");
    EXPECT_EQ(a->disappeared, 1);
    EXPECT_EQ(qn::MuDocRef::liveHandles(), handlesBefore);
    flushDeletes();
    ASSERT_TRUE(alive.isNull());
    EXPECT_EQ(qn::MuDocRef::liveHandles(), handlesBefore - 1);
    EXPECT_EQ(qn::MuDocRef::liveDocuments(), documentsBefore); // queued behind the held task
    release.set_value();
    qn::drainEngineWork();
    EXPECT_EQ(qn::MuDocRef::liveDocuments(), documentsBefore - 1);
    EXPECT_EQ(qn::engineCallsOffQueue(), offQueueBefore);
    expectParallel();
}

TEST_F(TabModelTest, TheDividerOpensTheLeftPaneNoWiderThan350)
{
    const struct {
        double position;
        int width;
    } cases[] = {{200, 200}, {500, 350}, {0, 0}, {-20, 0}, {350, 350}};
    for (const auto &c : cases) {
        w->tabView->setPositionOfDividerAtIndex(c.position, 0);
        EXPECT_EQ(w->tabView->leftCollectView()->width(), c.width) << c.position;
    }
    // The open pane keeps its width when the window grows.
    w->window()->resize(w->window()->width() + 120, w->window()->height());
    EXPECT_EQ(w->tabView->leftCollectView()->width(), 350);
}

} // namespace
