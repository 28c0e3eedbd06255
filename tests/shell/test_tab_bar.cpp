/*
 * Exercises PXMTabView and its PXMTabBarView in a 1000 by 600 container: item and add-button
 * layout against the bar's own width, icon choice by item type, selection marks, close and add
 * clicks reaching the delegate, removal, insertion and exchange. Each test builds items with
 * makeItem, adds them through the container, then reads geometry or the Recorder's log. Because
 * the Recorder only logs, a close click never removes a tab; tests that remove items call
 * removeTabViewItem themselves and delete the detached item afterwards.
 */
#include "NamedImages.h"
#include "PXMButton.h"
#include "PXMTabView.h"
#include "TestEnv.h"

#include <QApplication>
#include <QEnterEvent>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using qn::PXMTabBarItem;
using qn::PXMTabBarView;
using qn::PXMTabView;

namespace {

// Returns an unparented item; once it has been removed from a container, the test deletes it
// itself.
PXMTabBarItem *makeItem(const QString &title, const QString &type)
{
    auto *item = new PXMTabBarItem;
    item->titleLB->setText(title);
    item->setItemType(type);
    return item;
}

// Records what the container tells its owner, and removes nothing itself.
struct Recorder : qn::PXMTabViewDelegate {
    QStringList heard;
    // Answering yes to every message makes the container call each override below.
    bool answers(Message) const override { return true; }
    void tabViewDidSelectTabBarItem(PXMTabView *, PXMTabBarItem *item) override
    {
        heard << "select " + item->titleLB->text();
    }
    void tabViewDidRemovedTabBarItem(PXMTabView *, PXMTabBarItem *item) override
    {
        heard << "close " + item->titleLB->text();
    }
    void tabViewWillAddNewTab(PXMTabView *) override { heard << "add"; }
};

class TabBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Rebuilt for each test. The recorder is declared before the container, so the container
        // is destroyed first and never holds a dangling delegate pointer.
        container = std::make_unique<PXMTabView>();
        container->delegate = &recorder;
        container->resize(1000, 600);
        container->show();
    }
    PXMTabBarItem *add(const QString &title, const QString &type)
    {
        PXMTabBarItem *item = makeItem(title, type);
        container->addTabViewItem(item);
        return item;
    }
    PXMTabBarView *bar() const { return container->tabBarView(); }

    Recorder recorder;
    std::unique_ptr<PXMTabView> container;
};

void expectNear(double actual, double expected, const char *what)
{
    // Allows one pixel either way, since fractional frames are rounded into integer widget
    // geometry.
    EXPECT_LE(std::abs(actual - expected), 1.0) << what << ": " << actual << " vs " << expected;
}

TEST_F(TabBarTest, LayoutFollowsTheBarWidth)
{
    // The bar spans the full 1000 width at a fixed height of 30.
    EXPECT_EQ(bar()->geometry(), QRect(0, 0, 1000, 30));
    // An empty bar and a bar with only the home tab put the add button at
    // 82.5.
    EXPECT_EQ(bar()->addButtonFrame(), QRectF(82.5, 2.5, 25, 25));
    PXMTabBarItem *home = add("首页", "WEB-HOME");
    EXPECT_EQ(home->geometry(), QRect(0, 0, 80, 30));
    EXPECT_EQ(bar()->addButtonFrame(), QRectF(82.5, 2.5, 25, 25));
    expectNear(bar()->addTabButton()->geometry().x(), 82.5, "add button");
    EXPECT_EQ(bar()->addTabButton()->geometry().size(), QSize(25, 25));

    // One document spans 80 to 970, the add button sits at 972.5.
    PXMTabBarItem *doc = add("A", "FILE-PDF");
    // Home takes 0 to 80, the document 80 to 970, leaving 30; the add button starts 2.5 into that
    // gap (972.5) and, at 25 wide, ends at 997.5.
    EXPECT_EQ(bar()->itemFrameAtIndex(1), QRectF(80, 0, 890, 30));
    EXPECT_EQ(doc->geometry(), QRect(80, 0, 890, 30));
    EXPECT_EQ(bar()->addButtonFrame().x(), 972.5);
    expectNear(bar()->addTabButton()->geometry().x(), 972.5, "add button");

    // Uneven shares: the tabs meet without gaps and end 30 before the edge.
    add("B", "FILE-XPS");
    add("C", "WEB-NORMAL");
    const auto &items = bar()->tabBarItems();
    for (qsizetype i = 1; i < items.size(); ++i) {
        EXPECT_EQ(items.at(i)->geometry().left(), items.at(i - 1)->geometry().right() + 1) << i;
        // 890 split three ways is about 296.67 each, so widths may differ by one after rounding,
        // but each left edge must still meet the previous right edge exactly.
        expectNear(items.at(i)->geometry().width(), 890.0 / 3, "share");
    }
    EXPECT_EQ(items.last()->geometry().right() + 1, 970);

    // The bar's own width counts, not the window's.
    container->resize(500, 600);
    EXPECT_EQ(bar()->width(), 500);
    // At width 500 the tabs end at 470, 30 before the edge, and the add button again starts 2.5
    // past that, at 472.5.
    EXPECT_EQ(items.last()->geometry().right() + 1, 470);
    expectNear(bar()->addTabButton()->geometry().x(), 472.5, "add button");
    // Too narrow for the others: they get no width rather than a negative one.
    container->resize(90, 600);
    for (qsizetype i = 1; i < items.size(); ++i)
        EXPECT_EQ(items.at(i)->geometry().width(), 0) << i;
}

TEST_F(TabBarTest, TypeIconsAndTheHomeIconPlace)
{
    const struct {
        const char *type, *icon;
    } cases[] = {
        {"FILE-DOC", "doc_action_doc.png"},       {"FILE-DOCX", "doc_action_doc.png"},
        {"FILE-PDF", "doc_action_pdf.png"},       {"file-pdf", "doc_action_pdf.png"},
        {"FILE-PPT", "doc_action_ppt.png"},       {"FILE-PPTX", "doc_action_ppt.png"},
        {"FILE-XLS", "doc_action_xls.png"},       {"FILE-XLSX", "doc_action_xls.png"},
        {"FILE-ZIP", "doc_action_zip.png"},       {"FILE-XDF", "doc_action_xdf.png"},
        {"FILE-UNKNOWN", "doc_action_unknown.png"}, {"WEB-HOME", "icon.png"},
        {"FILE-EPUB", "icon-vexto-icon.png"},     {"FILE-XPS", "icon-vexto-icon.png"},
        {"FILE-OXPS", "icon-vexto-icon.png"},     {"FILE-CBZ", "icon-vexto-icon.png"},
        {"WEB-NORMAL", "icon-vexto-icon.png"},    {"WEB-DISK", "icon-vexto-icon.png"},
        {"FILE-", "icon-vexto-icon.png"},         {"", "icon-vexto-icon.png"},
    };
    for (const auto &c : cases) {
        std::unique_ptr<PXMTabBarItem> item(makeItem("t", c.type));
        item->resize(200, 30);
        item->show();
        // The type match ignores case ("file-pdf"), maps DOCX, PPTX and XLSX onto their older
        // forms' icons, and sends every unlisted type, including "FILE-" and an empty one, to the
        // default icon.
        EXPECT_EQ(item->iconName(), QString::fromLatin1(c.icon)) << c.type;
        EXPECT_FALSE(item->imageV->pixmap().isNull()) << c.type;
        const bool home = QString::fromLatin1(c.type) == "WEB-HOME";
        // Home's icon sits at x 10 and every other at x 30, clear of the close button, which spans
        // 5 to 25.
        EXPECT_EQ(item->imageV->geometry(), QRect(home ? 10 : 30, 8, 15, 15)) << c.type;
        // The title runs from 10 right of the icon to 10 before the end.
        EXPECT_EQ(item->titleLB->geometry().left(), item->imageV->geometry().right() + 1 + 10) << c.type;
        // A 200-wide item less a 10 margin ends the title at 190.
        EXPECT_EQ(item->titleLB->geometry().right() + 1, 190) << c.type;
    }
    // These button images are looked up by name, so their presence is checked apart from any item.
    for (const char *name : {"icon_add.png", "icon_add_highlight.png", "icon_close.png", "icon_close_highlight.png"})
        EXPECT_TRUE(qn::hasNamedImage(name)) << name;
}

TEST_F(TabBarTest, ItemLookAndTheFirstItemSelected)
{
    PXMTabBarItem *first = add("首页", "WEB-HOME");
    PXMTabBarItem *second = add("A long title that does not fit in the tab at all", "FILE-PDF");
    // Marked selected by the bar before any click; the container has no
    // selection yet.
    EXPECT_TRUE(first->selected());
    EXPECT_EQ(first->buttonState(), qn::PXMButton::StateSelected);
    EXPECT_EQ(bar()->currentSelectedTabBarItem(), first);
    EXPECT_FALSE(second->selected());
    EXPECT_EQ(container->selectedTabViewItem(), nullptr);
    EXPECT_EQ(first->backgroundSelectedColor(), QColor(0xe7, 0xe7, 0xe7));
    EXPECT_FALSE(first->hasBorder());
    EXPECT_EQ(second->closeButton->geometry(), QRect(5, 5, 20, 20));
    EXPECT_FALSE(second->closeButton->canSelected());
    EXPECT_EQ(second->titleLB->palette().color(QPalette::WindowText), QColor(0x66, 0x66, 0x66));
    EXPECT_EQ(second->titleLB->text(), "A long title that does not fit in the tab at all");
    // A title set on the button itself never shows: it is cleared before
    // drawing.
    second->setText("stray");
    // grab() paints the item off screen, which runs the clearing step without waiting for a real
    // repaint.
    second->grab();
    EXPECT_TRUE(second->text().isEmpty());
    EXPECT_FALSE(bar()->addTabButton()->hasBorder());
    EXPECT_FALSE(bar()->addTabButton()->canSelected());

    // Removing the first item clears the bar's own mark.
    container->selectTabViewItem(second);
    container->removeTabViewItem(first);
    EXPECT_EQ(bar()->currentSelectedTabBarItem(), nullptr);
    // The removed item is detached but not deleted, so the test frees it.
    delete first;
}

TEST_F(TabBarTest, TheCloseButtonOnlyAsksTheOwner)
{
    add("首页", "WEB-HOME");
    PXMTabBarItem *doc = add("A", "FILE-PDF");
    container->selectTabViewItem(doc);
    recorder.heard.clear();
    // An enter event in the item's coordinates shows the close button, which must be visible
    // before the click.
    QEnterEvent enter(QPointF(40, 15), QPointF(40, 15), QPointF(40, 15));
    QApplication::sendEvent(doc, &enter);
    ASSERT_FALSE(doc->closeButton->isHidden());
    // The point (10,10) lies inside the button's 20 by 20 frame.
    QTest::mouseClick(doc->closeButton, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(qn::test::waitUntil([&] { return !recorder.heard.isEmpty(); }));
    // Only the delegate hears the close; since the Recorder removes nothing, both items stay and
    // the selection remains on doc.
    EXPECT_EQ(recorder.heard, QStringList{"close A"});
    EXPECT_EQ(bar()->tabBarItems().size(), 2);
    EXPECT_EQ(container->selectedTabViewItem(), doc);

    // The add button reaches the owner through the container.
    recorder.heard.clear();
    QTest::mouseClick(bar()->addTabButton(), Qt::LeftButton, {}, QPoint(12, 12));
    ASSERT_TRUE(qn::test::waitUntil([&] { return !recorder.heard.isEmpty(); }));
    EXPECT_EQ(recorder.heard, QStringList{"add"});
}

TEST_F(TabBarTest, RemovingSelectsItThenItsLeftNeighbour)
{
    PXMTabBarItem *home = add("首页", "WEB-HOME");
    PXMTabBarItem *a = add("A", "FILE-PDF");
    add("B", "FILE-PDF");
    // Index 2 is B, so B is selected when home is removed.
    container->selectTabViewItemAtIndex(2);
    recorder.heard.clear();
    // The first item: the last one ends selected.
    container->removeTabViewItem(home);
    // The container first selects the item being removed, then lands on another, so the delegate
    // hears home before B.
    EXPECT_EQ(recorder.heard, (QStringList{"select 首页", "select B"}));
    EXPECT_EQ(container->selectedTabViewItem()->titleLB->text(), "B");
    EXPECT_EQ(home->parentWidget(), nullptr);
    EXPECT_EQ(container->tabView()->count(), 2);
    delete home;

    // Down to one item: removing it selects it again, then nothing is left
    // selected.
    container->removeTabViewItem(container->tabViewItemAtIndex(1));
    recorder.heard.clear();
    container->removeTabViewItem(a);
    // With a as the last item, its removal reports it selected twice and leaves no replacement to
    // select.
    EXPECT_EQ(recorder.heard, (QStringList{"select A", "select A"}));
    EXPECT_EQ(container->selectedTabViewItem(), nullptr);
    EXPECT_TRUE(container->tabViewItems().isEmpty());
    // With no items, next and previous do nothing.
    recorder.heard.clear();
    container->selectNextTabViewItem();
    container->selectPreviousTabViewItem();
    EXPECT_TRUE(recorder.heard.isEmpty());
    delete a;
}

TEST_F(TabBarTest, ExchangeAndInsertLayOutAgain)
{
    PXMTabBarItem *home = add("首页", "WEB-HOME");
    PXMTabBarItem *a = add("A", "FILE-PDF");
    PXMTabBarItem *b = makeItem("B", "FILE-PDF");
    // Inserting at 1 puts b between home and a, and the layout runs at once, so b already starts
    // at x 80.
    bar()->insertTabViewItemAtIndex(b, 1);
    EXPECT_EQ(bar()->tabBarItems(), (QList<PXMTabBarItem *>{home, b, a}));
    EXPECT_EQ(b->geometry().x(), 80);
    bar()->exchangeTabViewItemAtIndex(1, 2);
    EXPECT_EQ(bar()->tabBarItems(), (QList<PXMTabBarItem *>{home, a, b}));
    EXPECT_EQ(a->geometry().x(), 80);
    // Index 7 is past the end, so the exchange is ignored and the order stays as it was.
    bar()->exchangeTabViewItemAtIndex(1, 7); // out of range: nothing
    EXPECT_EQ(bar()->tabBarItems(), (QList<PXMTabBarItem *>{home, a, b}));
}

} // namespace
