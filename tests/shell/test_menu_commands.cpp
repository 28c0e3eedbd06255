#include "AccountTool.h"
#include "AppDelegate.h"
#include "Defaults.h"
#include "DocBase64.h"
#include "GoToPageWindowController.h"
#include "HeadView.h"
#include "MainWindowController.h"
#include "MenuState.h"
#include "MuDocumentController.h"
#include "MuPageView.h"
#include "MuScrollView.h"
#include "MuTextSelectView.h"
#include "PXMSearchView.h"
#include "PXMTabView.h"
#include "PageGeometry.h"
#include "ScaleCustomWindowController.h"
#include "SideBarController.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "fixture_documents.h"
#include "pdf_fixture.h"
#include "support_events.h"
#include "support_shell.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using qn::MenuState;
using qn::MuDocumentController;
namespace t = qn::test;
using qn::test::flushDeletes;

namespace {

constexpr unsigned kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;

// Four pages, each filled with one colour, and on the first a red block of
// 100 points on a white page of the same size as the others.
QString writeColouredPdf(const QString &path)
{
    static const qn_fx_rect fills[] = {
        {0, 0, 600, 800, 0xFFFFFF}, {50, 50, 100, 100, kRed}, // page 1: white, red block
        {0, 0, 600, 800, kGreen},
        {0, 0, 600, 800, kBlue},
        {0, 0, 600, 800, kYellow},
    };
    const qn_fx_page pages[] = {
        {600, 800, nullptr, 0, fills, 2},
        {600, 800, nullptr, 0, fills + 2, 1},
        {600, 800, nullptr, 0, fills + 3, 1},
        {600, 800, nullptr, 0, fills + 4, 1},
    };
    return t::writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_pdf(ctx, file, pages, 4, nullptr, 0, err, errlen);
    });
}

// One page with one line of text, "Copy this line".
QString writeTextPdf(const QString &path)
{
    static const qn_fx_text line[] = {{60, 100, 24, "Copy this line"}};
    const qn_fx_page page{600, 800, line, 1, nullptr, 0};
    return t::writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_pdf(ctx, file, &page, 1, nullptr, 0, err, errlen);
    });
}

// The whole application: the delegate with its menu bar, the real window.
class MenuCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        t::setLaunchedBefore(true);
        t::removeScreenInfo();
        qn::SiteSettings::setSiteBase("http://127.0.0.1:1");
        qn::SiteSettings::setApiBase("http://127.0.0.1:1");
        qn::AppDelegate::Options options;
        options.services = services;
        options.terminate = [this] { ++terminated; };
        app = std::make_unique<qn::AppDelegate>(options);
        app->applicationDidFinishLaunching();
        w = app->mainWindowController();
        w->window()->resize(1000, 800);
        dir = t::freshFolder("menus");
    }
    void TearDown() override
    {
        app.reset();
        flushDeletes();
        qn::SiteSettings::reset();
    }

    const qn::MainMenu &menu() const { return app->menu(); }
    // Opens the coloured document and waits for its first pages.
    MuDocumentController *openDocument()
    {
        // Each test starts at the first page, not where the last one left it.
        qn::Defaults::standard().removeObjectForKey(MuDocumentController::currentPageDefaultsKey("colours"));
        w->openDocumentWithFilePath(writeColouredPdf(dir + "/colours.pdf"), nullptr);
        MuDocumentController *doc = nullptr;
        EXPECT_TRUE(t::waitUntil([&] {
            doc = w->currentDocument();
            return doc && doc->getTotalPageCount() == 4;
        }));
        // Its opening ends with the first layout pass.
        EXPECT_TRUE(doc && t::waitUntil([&] { return !doc->isOpening(); }));
        return doc;
    }
    // The colour at the middle of the document's viewport, once rendered.
    QRgb middleColour(MuDocumentController *doc, unsigned want)
    {
        QRgb seen = 0;
        t::waitUntil([&] {
            QWidget *canvas = doc->canvas();
            const QImage image = canvas->grab().toImage();
            seen = image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
            return seen == want;
        });
        return seen;
    }
    // The width in pixels of the longest red run on any row of the view.
    int redWidth(MuDocumentController *doc)
    {
        const QImage image = doc->canvas()->grab().toImage();
        int best = 0;
        for (int y = 0; y < image.height(); y += 2) {
            int run = 0;
            for (int x = 0; x < image.width(); ++x) {
                run = (image.pixel(x, y) & 0xFFFFFF) == kRed ? run + 1 : 0;
                best = std::max(best, run);
            }
        }
        return best;
    }

    std::shared_ptr<t::FakeStartServices> services = std::make_shared<t::FakeStartServices>();
    int terminated = 0;
    std::unique_ptr<qn::AppDelegate> app;
    qn::MainWindowController *w = nullptr;
    QString dir;
};

} // namespace

// The state of every item for each kind of selected tab, as the window's
// messages set it through both switches.
TEST_F(MenuCommands, ItemStatesFollowTheSelectedTab)
{
    enum Kind { Home, Document, Web, Drive, FullScreen };
    // Which of the eight other items are enabled; the 35 document items are
    // all on for a document, only close for web and drive, none for home.
    struct Row {
        Kind kind;
        const char *name;
        bool documentItems, closeItem, addCollection, deleteCollection, maxSize;
    };
    const Row rows[] = {
        {Home, "home", false, false, false, false, true},
        {Document, "document", true, true, true, false, true},
        {Web, "web page", false, true, false, false, true},
        {Drive, "drive", false, true, false, false, true},
        {FullScreen, "document in full screen", true, true, true, false, false},
    };
    MuDocumentController *doc = openDocument();
    ASSERT_NE(doc, nullptr);
    const qsizetype documentTab = w->documentControllers.indexOf(doc);
    w->setupDocWebViewUrl("http://127.0.0.1:1/page.html");
    const qsizetype webTab = w->tabView->tabViewItems().size() - 1;
    w->openSelvoDiskVC();
    const qsizetype driveTab = w->tabView->tabViewItems().size() - 1;
    ASSERT_EQ(driveTab, 3);

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        switch (row.kind) {
        case Home: w->showHistoryView(); break;
        case Document: w->tabView->selectTabViewItemAtIndex(documentTab); break;
        case Web: w->tabView->selectTabViewItemAtIndex(webTab); break;
        case Drive: w->tabView->selectTabViewItemAtIndex(driveTab); break;
        case FullScreen:
            w->tabView->selectTabViewItemAtIndex(documentTab);
            menu().adaptFullScreenItem->trigger();
            ASSERT_TRUE(t::waitUntil([&] { return w->isFullScreen; }));
            break;
        }
        const QList<QAction *> items = menu().documentItems();
        for (qsizetype i = 1; i < items.size(); ++i)
            EXPECT_EQ(items.at(i)->isEnabled(), row.documentItems) << items.at(i)->text().toStdString();
        EXPECT_EQ(menu().closeItem->isEnabled(), row.closeItem);
        EXPECT_EQ(menu().addCollectionItem->isEnabled(), row.addCollection);
        EXPECT_EQ(menu().deleteCollectionItem->isEnabled(), row.deleteCollection);
        EXPECT_EQ(menu().maxSizeItem->isEnabled(), row.maxSize);
        // Never set by the messages; their menus leave them on.
        EXPECT_TRUE(menu().singlePageItem->isEnabled());
        EXPECT_TRUE(menu().showCollectionItem->isEnabled());
        EXPECT_EQ(menu().leaveFullScreenItem->isEnabled(), row.kind == FullScreen);
    }
    // F11 leaves full screen; the enter item comes back.
    menu().leaveFullScreenItem->trigger();
    ASSERT_TRUE(t::waitUntil([&] { return !w->isFullScreen; }));
    EXPECT_TRUE(menu().maxSizeItem->isEnabled());
    EXPECT_FALSE(w->tabView->isHiddenTabBarView());
}

// The two switches without widgets: a shared menu takes the last write, so
// an item's own flag only counts while its menu's automatic enabling is off.
TEST(MenuStateModel, LastWriteToASharedMenuWins)
{
    std::array<std::size_t, MenuState::kItems> menuOf{};
    menuOf.fill(0); // one menu for everything
    MenuState state(menuOf);
    state.showPDFView();
    // The properties item switches the menu off at its turn, later items on.
    EXPECT_TRUE(state.menuAutoEnables(MenuState::pdfInfoItem));
    state.hiddenDeleteCollectionItem();
    EXPECT_FALSE(state.menuAutoEnables(MenuState::printItem));
    EXPECT_TRUE(state.isEnabled(MenuState::printItem, true));
    EXPECT_FALSE(state.isEnabled(MenuState::deleteCollectionItem, true));
    state.showDeleteCollectionItem();
    EXPECT_TRUE(state.isEnabled(MenuState::deleteCollectionItem, false) == false); // auto: no target, off

    // The properties item alone in its menu: that menu stays off for a
    // document, so the item follows its flag.
    menuOf[MenuState::pdfInfoItem] = 1;
    MenuState alone(menuOf);
    alone.showPDFView();
    EXPECT_FALSE(alone.menuAutoEnables(MenuState::pdfInfoItem));
    EXPECT_TRUE(alone.isEnabled(MenuState::pdfInfoItem, false));

    // Home leaves the collection items as they were.
    alone.hiddenAddCollectionItem();
    alone.showHomeView();
    EXPECT_FALSE(alone.flag(MenuState::addCollectionItem));
    EXPECT_TRUE(alone.flag(MenuState::deleteCollectionItem));
}

// Copy without widgets: only a selection turns it on, whether its menu
// enables automatically (a document) or not (home); every tab selected
// starts without one, and find, in the same menu, keeps its state.
TEST(MenuStateModel, CopyFollowsTheSelectionWhicheverSwitchCounts)
{
    std::array<std::size_t, MenuState::kItems> menuOf{};
    menuOf.fill(0);
    MenuState state(menuOf);
    EXPECT_FALSE(state.isEnabled(MenuState::copyItem, true));
    state.showPDFView();
    ASSERT_TRUE(state.menuAutoEnables(MenuState::copyItem));
    EXPECT_FALSE(state.isEnabled(MenuState::copyItem, true));
    state.showEditMenu();
    EXPECT_TRUE(state.isEnabled(MenuState::copyItem, true));
    EXPECT_FALSE(state.isEnabled(MenuState::copyItem, false));
    EXPECT_TRUE(state.isEnabled(MenuState::searchItem, true));
    state.hiddenEditMenu();
    EXPECT_FALSE(state.isEnabled(MenuState::copyItem, true));
    EXPECT_TRUE(state.isEnabled(MenuState::searchItem, true));

    state.showEditMenu();
    state.showHomeView();
    ASSERT_FALSE(state.menuAutoEnables(MenuState::copyItem));
    EXPECT_FALSE(state.isEnabled(MenuState::copyItem, true));
    EXPECT_FALSE(state.isEnabled(MenuState::searchItem, true));
    state.showEditMenu();
    EXPECT_TRUE(state.isEnabled(MenuState::copyItem, true));
    EXPECT_FALSE(state.isEnabled(MenuState::searchItem, true));
    state.showWEBView();
    EXPECT_FALSE(state.isEnabled(MenuState::copyItem, true));
}

// The edit menu's messages switch the copy item and nothing else.
TEST_F(MenuCommands, EditMenuMessagesChangeOnlyTheCopyItem)
{
    MuDocumentController *doc = openDocument();
    ASSERT_NE(doc, nullptr);
    auto states = [this] {
        QList<bool> out;
        for (QAction *item : menu().allItems())
            if (item != menu().copyItem)
                out << item->isEnabled();
        return out;
    };
    const QList<bool> before = states();
    EXPECT_FALSE(menu().copyItem->isEnabled());
    w->showEditMenu();
    EXPECT_TRUE(menu().copyItem->isEnabled());
    EXPECT_EQ(states(), before);
    w->hiddenEditMenu();
    EXPECT_FALSE(menu().copyItem->isEnabled());
    EXPECT_EQ(states(), before);
    EXPECT_TRUE(w->answers(qn::MuToolViewDegate::Message::showEditMenu));
}

// Copy in the edit menu: on while the document shows selected text, and
// Ctrl+C copies it; a text field with the focus keeps its own Ctrl+C.
TEST_F(MenuCommands, CopyFollowsTheSelectionAndCtrlCCopiesIt)
{
    qn::Defaults::standard().removeObjectForKey(MuDocumentController::currentPageDefaultsKey("text"));
    w->openDocumentWithFilePath(writeTextPdf(dir + "/text.pdf"), nullptr);
    MuDocumentController *doc = nullptr;
    qn::MuTextSelectView *overlay = nullptr;
    ASSERT_TRUE(t::waitUntil([&] {
        doc = w->currentDocument();
        for (qn::MuPageViewBase *v : doc ? doc->pageViews() : QList<qn::MuPageViewBase *>())
            if (auto *p = dynamic_cast<qn::MuPageView *>(v); p && p->number() == 0 && p->textSelectView())
                overlay = p->textSelectView();
        return overlay != nullptr && !overlay->words().isEmpty();
    }));
    w->window()->show();
    w->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->window(), 180000));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText("older");
    QAction *copy = menu().copyItem;
    EXPECT_EQ(copy->text(), "复制");
    EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_FALSE(copy->isEnabled());

    // A drag over the whole line.
    const qn::MuWord::Line &line = overlay->words().first();
    const QRectF box = line.first().rect().united(line.last().rect());
    const qn::PageGeometry geometry(overlay->pageSize(), QSizeF(overlay->size()));
    const QPointF from = geometry.toWidget({box.left() - 2, box.center().y()});
    const QPointF to = geometry.toWidget({box.right() + 2, box.center().y()});
    t::quickDrag(overlay, from, to);
    EXPECT_TRUE(copy->isEnabled());
    QTest::keyClick(w->window(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "Copy this line");

    // The document's find field, focused, copies its own selected text.
    menu().searchItem->trigger();
    QLineEdit *field = doc->searchView->searchTextField();
    ASSERT_TRUE(t::waitUntil([&] { return field->hasFocus(); }));
    field->setText("typed");
    field->selectAll();
    EXPECT_TRUE(copy->isEnabled());
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "typed");

    // Another tab has nothing to copy; the document's selection is still
    // there when it comes back.
    w->showHistoryView();
    EXPECT_FALSE(copy->isEnabled());
    w->tabView->selectTabViewItemAtIndex(w->documentControllers.indexOf(doc));
    EXPECT_TRUE(copy->isEnabled());

    // A click on the page ends the selection, and copy goes off.
    t::sendMouse(overlay, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    t::sendMouse(overlay, QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(copy->isEnabled());
    clipboard->setText("older");
    QTest::keyClick(w->window(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "older");
}

// The side panel's tabs from the view menu, beside the panel's hide item
// and enabled as it is, on every kind of tab.
TEST_F(MenuCommands, SidePanelTabsFromTheViewMenu)
{
    const struct {
        QAction *item;
        const char *title;
        int tab;
    } items[] = {{menu().catalogItem, "目录", 0}, {menu().notelistItem, "笔记", 1}, {menu().bookmarkItem, "收藏夹", 2}};
    QList<QAction *> view;
    for (QMenu *m : menu().menus)
        if (m->actions().contains(menu().hiddenSidebarItem))
            view = m->actions();
    const qsizetype hide = view.indexOf(menu().hiddenSidebarItem);
    ASSERT_GE(hide, 3);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(view.at(hide - 3 + i), items[i].item);
        EXPECT_EQ(items[i].item->text(), items[i].title);
    }

    MuDocumentController *doc = openDocument();
    ASSERT_NE(doc, nullptr);
    const qsizetype documentTab = w->documentControllers.indexOf(doc);
    w->setupDocWebViewUrl("http://127.0.0.1:1/page.html");
    const qsizetype webTab = w->tabView->tabViewItems().size() - 1;
    for (qsizetype tab : {qsizetype(0), documentTab, webTab}) {
        SCOPED_TRACE(tab);
        w->tabView->selectTabViewItemAtIndex(tab);
        for (const auto &c : items) {
            SCOPED_TRACE(c.title);
            EXPECT_EQ(c.item->isEnabled(), menu().hiddenSidebarItem->isEnabled());
            EXPECT_EQ(c.item->isEnabled(), menu().showCollectionItem->isEnabled());
            menu().hiddenSidebarItem->trigger();
            EXPECT_FALSE(w->isSidePanelOpen());
            c.item->trigger();
            EXPECT_TRUE(w->isSidePanelOpen());
            EXPECT_EQ(w->sideBarV()->selectedIndex(), c.tab);
        }
    }
}

TEST_F(MenuCommands, PageCommandsReachTheDocument)
{
    MuDocumentController *doc = openDocument();
    ASSERT_NE(doc, nullptr);
    menu().theLastPageItem->trigger();
    EXPECT_TRUE(t::waitUntil([&] { return doc->current == 3; }));
    menu().firstPageItem->trigger();
    EXPECT_TRUE(t::waitUntil([&] { return doc->current == 0; }));
    menu().nextPageItem->trigger();
    EXPECT_TRUE(t::waitUntil([&] { return doc->current == 1; }));
    menu().prevPageItem->trigger();
    EXPECT_TRUE(t::waitUntil([&] { return doc->current == 0; }));
    // Shortcuts a reader expects, none on Return, Esc or bare arrows.
    EXPECT_EQ(menu().firstPageItem->shortcut(), QKeySequence(Qt::Key_Home));
    EXPECT_EQ(menu().nextPageViewItem->shortcut(), QKeySequence(Qt::Key_PageDown));
    EXPECT_EQ(menu().gotoPageItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    for (QAction *item : menu().allItems())
        for (const QKeySequence &keys : item->shortcuts())
            for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up,
                            Qt::Key_Down})
                EXPECT_NE(keys, QKeySequence(key)) << item->text().toStdString();
}

// The reading keys move the pages of every kind of document once a press
// in the page has left no field with the keyboard: an arrow by a line,
// Space and Shift+Space by a screen less a line. A field keeps its keys.
TEST_F(MenuCommands, ArrowKeysAndSpaceScrollThePages)
{
    const struct {
        const char *kind;
        QString path;
    } documents[] = {
        {"PDF", writeColouredPdf(dir + "/keys.pdf")},
        {"EPUB", t::writeEpub(dir + "/keys.epub", 6)},
        {"CBZ", t::writeCbz(dir + "/keys.cbz", 6)},
    };
    w->window()->show();
    w->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->window(), 180000));
    const int line = qn::MuScrollView::kLineStep;
    for (const auto &d : documents) {
        SCOPED_TRACE(d.kind);
        w->openDocumentWithFilePath(d.path, nullptr);
        MuDocumentController *doc = nullptr;
        ASSERT_TRUE(t::waitUntil([&] {
            doc = w->currentDocument();
            return doc && doc->getTotalPageCount() > 1 && !doc->pageViews().isEmpty();
        }));
        // Wider and taller than the view, so that every key has room.
        menu().scale800Item->trigger();
        qn::MuScrollView *scroll = doc->canvas();
        ASSERT_TRUE(t::waitUntil([&] {
            return scroll->documentSize().height() > 4 * scroll->viewport()->height() &&
                   scroll->documentSize().width() > scroll->viewport()->width() + 2 * line;
        }));
        scroll->scrollPoint({0, 0});
        // A press in the page, as a reader's hand gives it.
        QWidget *page = scroll->viewport()->childAt(scroll->viewport()->rect().center());
        ASSERT_NE(page, nullptr);
        const QPoint at = page->mapFrom(scroll->viewport(), scroll->viewport()->rect().center());
        QTest::mouseClick(page, Qt::LeftButton, {}, at);
        const auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : w->window();
            QTest::keyClick(target, Qt::Key(key), modifiers);
            return scroll->visibleOrigin();
        };
        const double screen = scroll->viewport()->height() - line;
        QPointF expected(0, 0);
        const struct {
            int key;
            Qt::KeyboardModifiers modifiers;
            QPointF by;
        } steps[] = {
            {Qt::Key_Down, Qt::NoModifier, {0, double(line)}}, {Qt::Key_Down, Qt::NoModifier, {0, double(line)}},
            {Qt::Key_Up, Qt::NoModifier, {0, -double(line)}},  {Qt::Key_Space, Qt::NoModifier, {0, screen}},
            {Qt::Key_Space, Qt::NoModifier, {0, screen}},      {Qt::Key_Space, Qt::ShiftModifier, {0, -screen}},
            {Qt::Key_Right, Qt::NoModifier, {double(line), 0}}, {Qt::Key_Left, Qt::NoModifier, {-double(line), 0}},
        };
        for (const auto &step : steps) {
            SCOPED_TRACE(step.key);
            expected += step.by;
            EXPECT_EQ(press(step.key, step.modifiers), expected);
        }

        // The find field has the keyboard: its keys stay in it.
        menu().searchItem->trigger();
        QLineEdit *field = doc->searchView->searchTextField();
        ASSERT_TRUE(t::waitUntil([&] { return field->hasFocus(); }));
        for (int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Space})
            EXPECT_EQ(press(key), expected) << key;
        EXPECT_EQ(field->text(), " ");
        field->clear();
        field->clearFocus();
    }
}

TEST_F(MenuCommands, GoToPageDialogMovesOnlyToAPageOfTheDocument)
{
    MuDocumentController *doc = openDocument();
    ASSERT_NE(doc, nullptr);
    const char *refused[] = {"", "abc", "0", "5", "-1", "99999999999"};
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        menu().gotoPageItem->trigger();
        ASSERT_TRUE(w->gotoPageWC);
        EXPECT_EQ(w->gotoPageWC->windowTitle(), QStringLiteral("前往页面"));
        EXPECT_EQ(w->gotoPageWC->maxNum(), 4);
        w->gotoPageWC->pageTextField()->setText(QString::fromUtf8(text));
        w->gotoPageWC->ensureButtonClick();
        flushDeletes();
        EXPECT_FALSE(w->gotoPageWC);
        EXPECT_EQ(doc->current, 0);
    }
    menu().gotoPageItem->trigger();
    w->gotoPageWC->pageTextField()->setText("3");
    w->gotoPageWC->ensureButtonClick();
    EXPECT_TRUE(t::waitUntil([&] { return doc->current == 2; }));
    EXPECT_EQ(middleColour(doc, kBlue), kBlue);

    // A tab closed while the dialog is open: OK does nothing.
    menu().gotoPageItem->trigger();
    QPointer<qn::GoToPageWindowController> dialog = w->gotoPageWC;
    menu().closeItem->trigger();
    flushDeletes();
    ASSERT_TRUE(dialog);
    dialog->pageTextField()->setText("1");
    dialog->ensureButtonClick();
    flushDeletes();
    EXPECT_FALSE(dialog);
}

TEST(ScaleCustomWindow, PreselectsTheEntryWithinItsTolerance)
{
    struct Case {
        double scale;
        int index;
    };
    const Case cases[] = {
        {double(0.0833f), 0}, {0.0833 + 5e-7, 0}, {0.0833 + 2e-6, -1}, {1.25, 6},
        {1.1, -1},            {1.0 + 5e-8, 5},    {1.0 + 2e-7, -1},    {64, 13},
    };
    for (const Case &c : cases) {
        qn::ScaleCustomWindowController dialog;
        dialog.setScale(c.scale);
        EXPECT_EQ(dialog.scale(), c.scale);
        EXPECT_EQ(dialog.comboBox()->currentIndex(), c.index) << c.scale;
    }
    EXPECT_EQ(qn::ScaleCustomWindowController::entryTexts().size(), 14);
    EXPECT_EQ(qn::zoomRatioForText("8.33%"), double(0.0833f));
    EXPECT_EQ(qn::zoomRatioForText("适合页面"), std::nullopt);
    EXPECT_EQ(qn::zoomRatioForText("125"), std::nullopt);
}

TEST_F(MenuCommands, ZoomCommandsAndCustomZoomSetTheRatio)
{
    MuDocumentController *doc = openDocument();
    ASSERT_NE(doc, nullptr);
    menu().scale100Item->trigger();
    EXPECT_EQ(doc->docScale(), 1.0);
    ASSERT_TRUE(t::waitUntil([&] { return redWidth(doc) > 0; }));
    const int at100 = redWidth(doc);

    menu().adaptCustomZoomItem->trigger();
    ASSERT_TRUE(w->scaleCustomWC);
    EXPECT_EQ(w->scaleCustomWC->comboBox()->currentText(), "100%");
    w->scaleCustomWC->comboBox()->setCurrentText("200%");
    w->scaleCustomWC->ensureButtonClick();
    flushDeletes();
    EXPECT_FALSE(w->scaleCustomWC);
    EXPECT_EQ(doc->docScale(), 2.0);
    menu().firstPageItem->trigger();
    int at200 = 0;
    EXPECT_TRUE(t::waitUntil([&] { return (at200 = redWidth(doc)) >= 2 * at100 - 2; }));
    EXPECT_NEAR(at200, 2 * at100, 2);

    // Text outside the table changes nothing but closes the window.
    menu().adaptCustomZoomItem->trigger();
    w->scaleCustomWC->comboBox()->setCurrentText("7%");
    w->scaleCustomWC->ensureButtonClick();
    flushDeletes();
    EXPECT_FALSE(w->scaleCustomWC);
    EXPECT_EQ(doc->docScale(), 2.0);

    menu().scale8o33Item->trigger();
    EXPECT_EQ(doc->docScale(), 0.08330000191926956);
    menu().adaptActualSizeItem->trigger();
    EXPECT_EQ(doc->docScale(), 1.0);
    menu().zoomInItem->trigger();
    EXPECT_GT(doc->docScale(), 1.0);
}

TEST_F(MenuCommands, HomeTabTakesNoDocumentCommandButFullScreen)
{
    w->showHistoryView();
    for (QAction *item : menu().documentItems())
        item->trigger(); // disabled items do not fire; the commands are called below
    w->nextPage();
    w->CustomZoomWidth();
    w->Gotothepage();
    EXPECT_FALSE(w->scaleCustomWC);
    EXPECT_FALSE(w->gotoPageWC);
    w->singlePageClick(menu().singlePageItem);
    EXPECT_TRUE(menu().singlePageItem->isChecked());

    w->FullScreen();
    ASSERT_TRUE(t::waitUntil([&] { return w->isFullScreen; }));
    EXPECT_TRUE(w->window()->isFullScreen());
    EXPECT_TRUE(w->tabView->isHiddenTabBarView());
    EXPECT_TRUE(w->headView->isHidden());
    EXPECT_FALSE(menu().maxSizeItem->isEnabled());
}

TEST_F(MenuCommands, DriveTabClosesAndLoginDecidesWhatOpens)
{
    struct Recorder : qn::MainWindowController {
        using MainWindowController::MainWindowController;
        QStringList vip;
        void openVipViewWithUrl(const QString &address) override { vip << address; }
    };
    Recorder r(services);
    r.showWindow();
    qn::Defaults::standard().removeObjectForKey(qn::AccountKeys::kIsLogin);
    r.showSelvoDiskView();
    ASSERT_EQ(r.vip.size(), 1);
    EXPECT_TRUE(r.vip.at(0).contains("?act=vip_open&token="));
    EXPECT_TRUE(r.vip.at(0).endsWith("&if_check_remote_login=1"));
    EXPECT_EQ(r.tabView->tabViewItems().size(), 1);

    qn::AccountTool::setAccountValue(qn::AccountKeys::kIsLogin, "1");
    r.showSelvoDiskView();
    ASSERT_EQ(r.tabView->tabViewItems().size(), 2);
    QObject *disk = r.diskVC;
    r.closeSelvoDiskVC();
    flushDeletes();
    EXPECT_EQ(r.tabView->tabViewItems().size(), 1);
    EXPECT_FALSE(r.documentControllers.contains(disk));
    EXPECT_EQ(r.diskVC, disk);
    r.closeSelvoDiskVC(); // not in the list: nothing
    r.showSelvoDiskView();
    EXPECT_EQ(r.documentControllers.at(1), disk);
    qn::Defaults::standard().removeObjectForKey(qn::AccountKeys::kIsLogin);
}

TEST_F(MenuCommands, PinchZoomsTheDocumentBeyondTheDeadBand)
{
    MuDocumentController *doc = openDocument();
    ASSERT_NE(doc, nullptr);
    menu().scale100Item->trigger();
    QWidget *canvas = doc->canvas();
    auto pinch = [&](double value) {
        const QPointF at(canvas->width() / 2.0, canvas->height() / 2.0);
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  canvas->mapToGlobal(at), value, QPointF(), 1);
        QCoreApplication::sendEvent(canvas, &event);
    };
    pinch(0.005);
    pinch(-0.005);
    EXPECT_EQ(doc->docScale(), 1.0);
    pinch(0.2);
    const double zoomed = doc->docScale();
    EXPECT_GT(zoomed, 1.0);
    pinch(-0.2);
    EXPECT_LT(doc->docScale(), zoomed);
}
