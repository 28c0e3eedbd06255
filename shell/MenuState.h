#pragma once

#include <array>
#include <cstddef>

namespace qn {

// The state of the menu items that follow the selected tab, computed
// without widgets. Each item has two switches: its own enabled flag and the
// automatic enabling of the menu that holds it. While a menu enables its
// items automatically, an item is enabled when its command has a target and
// its own flag does not count; otherwise its flag holds. Several items share
// a menu, so the last write to a menu's switch wins.
class MenuState {
public:
    // The 35 document items first, in the order the mode messages set them,
    // then the other twelve.
    enum Item : std::size_t {
        closeItem, printItem, pdfInfoItem, saveItem, saveAsItem,
        prevPageItem, nextPageItem, firstPageItem, theLastPageItem, gotoPageItem,
        prevPageViewItem, nextPageViewItem, searchItem,
        adaptPageItem, adaptActualSizeItem, adaptWidthItem, adaptContentItem,
        adaptFullScreenItem, adaptCustomZoomItem,
        scale25Item, scale50Item, scale75Item, scale100Item, scale12o5Item, scale125Item,
        scale150Item, scale200Item, scale400Item, scale800Item, scale8o33Item,
        scale1600Item, scale3200Item, scale6400Item, zoomInItem, zoomOutItem,
        singlePageItem, doublePageItem, hiddenSidebarItem,
        addCollectionItem, deleteCollectionItem, showCollectionItem,
        vipItem, maxSizeItem,
        // The side panel's tabs, beside the panel's other items: no message
        // sets them.
        catalogItem, notelistItem, bookmarkItem,
        // Copies the document's selected text.
        copyItem,
    };
    static constexpr std::size_t kDocumentItems = 35;
    static constexpr std::size_t kItems = 47;
    static constexpr std::size_t kMaxMenus = 16;

    // menuOf[i] is the index of the menu that holds item i (below kMaxMenus).
    explicit MenuState(const std::array<std::size_t, kItems> &menuOf);

    // The three mode messages.
    void showPDFView();
    void showWEBView();
    void showHomeView();
    // The window's full-screen state.
    void enterFullScreen() { set(maxSizeItem, false); }
    void exitFullScreen() { set(maxSizeItem, true); }
    // The collection items.
    void showAddCollectionItem() { set(addCollectionItem, true); }
    void hiddenAddCollectionItem() { set(addCollectionItem, false); }
    void showDeleteCollectionItem() { set(deleteCollectionItem, true); }
    void hiddenDeleteCollectionItem() { set(deleteCollectionItem, false); }
    void setVipShown(bool shown) { vipShown_ = shown; }
    // Text selected in the document, or no longer. Only the copy item's flag:
    // the find item shares its menu.
    void showEditMenu() { flags_[copyItem] = true; }
    void hiddenEditMenu() { flags_[copyItem] = false; }

    bool flag(Item item) const { return flags_[item]; }
    bool menuAutoEnables(Item item) const { return autoEnable_[menuOf_[item]]; }
    // What the user sees: the menu's automatic enabling asks whether the
    // command has a target, else the item's own flag. Copy has something to
    // act on only while text is selected, whichever switch counts.
    bool isEnabled(Item item, bool commandHasTarget) const
    {
        if (item == copyItem)
            return commandHasTarget && flags_[copyItem];
        return menuAutoEnables(item) ? commandHasTarget : flags_[item];
    }
    bool vipShown() const { return vipShown_; }

private:
    // An item's flag, then its menu's automatic enabling, both to `on`.
    void set(Item item, bool on);
    // Three passes: flags of the document items, their menus, then (when
    // `collections` is set) the collection items.
    void mode(const std::array<bool, kDocumentItems> &flags, const std::array<bool, kDocumentItems> &menus,
              const bool *collections);

    std::array<std::size_t, kItems> menuOf_;
    std::array<bool, kItems> flags_{};
    std::array<bool, kMaxMenus> autoEnable_{};
    bool vipShown_ = true;
};

} // namespace qn
