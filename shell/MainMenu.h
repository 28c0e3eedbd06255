#pragma once

#include <QAction>
#include <QMenuBar>
#include <QPointer>

#include "MenuState.h"


namespace qn {

// The menu bar and the outlets of its items whose state follows the
// selected tab. The bar goes to the main window when that is made.
struct MainMenu {
    QPointer<QMenuBar> bar;

    // The 35 document items, in the order the mode messages set them.
    QPointer<QAction> closeItem, printItem, pdfInfoItem, saveItem, saveAsItem;
    QPointer<QAction> prevPageItem, nextPageItem, firstPageItem, theLastPageItem, gotoPageItem;
    QPointer<QAction> prevPageViewItem, nextPageViewItem, searchItem;
    QPointer<QAction> adaptPageItem, adaptActualSizeItem, adaptWidthItem, adaptContentItem;
    QPointer<QAction> adaptFullScreenItem, adaptCustomZoomItem;
    QPointer<QAction> scale25Item, scale50Item, scale75Item, scale100Item, scale12o5Item, scale125Item;
    QPointer<QAction> scale150Item, scale200Item, scale400Item, scale800Item, scale8o33Item;
    QPointer<QAction> scale1600Item, scale3200Item, scale6400Item, zoomInItem, zoomOutItem;
    // The other twelve.
    QPointer<QAction> singlePageItem, doublePageItem, hiddenSidebarItem;
    QPointer<QAction> addCollectionItem, deleteCollectionItem, showCollectionItem;
    QPointer<QAction> vipItem, maxSizeItem;
    // The side panel's tabs.
    QPointer<QAction> catalogItem, notelistItem, bookmarkItem;
    // Copy, enabled while the document shows selected text.
    QPointer<QAction> copyItem;
    // Items whose state nothing changes.
    QPointer<QAction> openItem, quitItem, minSizeItem, reductionItem, windowCloseItem, optionItem;
    // The help menu's site pages, log export and cache path.
    QPointer<QAction> checkUpdateItem, websiteItem, helpPageItem, handbookItem, exportLogItem, cachePathItem;
    // Leaves full screen with F11 while the window is full screen (the
    // enter item is disabled then); on the window, in no menu.
    QPointer<QAction> leaveFullScreenItem;
    // Every menu and submenu, in the order they were made.
    QList<QMenu *> menus;

    // The 35 document items in their order.
    QList<QAction *> documentItems() const;
    // Every outlet, 47 items.
    QList<QAction *> allItems() const;
    // The index in `menus` of the menu holding each outlet, in MenuState's
    // item order.
    std::array<std::size_t, MenuState::kItems> menuOf() const;

    // Builds the bar without a parent; whoever takes the bar owns it.
    static MainMenu build();
};

} // namespace qn
