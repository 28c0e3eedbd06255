#include "MenuState.h"

namespace qn {

MenuState::MenuState(const std::array<std::size_t, kItems> &menuOf) : menuOf_(menuOf)
{
    flags_.fill(true);
    flags_[copyItem] = false; // nothing is selected yet
    autoEnable_.fill(true);
}

void MenuState::set(Item item, bool on)
{
    flags_[item] = on;
    autoEnable_[menuOf_[item]] = on;
}

void MenuState::mode(const std::array<bool, kDocumentItems> &flags, const std::array<bool, kDocumentItems> &menus,
                     const bool *collections)
{
    // A tab selected holds no selection until it says so.
    flags_[copyItem] = false;
    for (std::size_t i = 0; i < kDocumentItems; ++i)
        flags_[i] = flags[i];
    for (std::size_t i = 0; i < kDocumentItems; ++i)
        autoEnable_[menuOf_[i]] = menus[i];
    if (collections) {
        set(addCollectionItem, *collections);
        set(deleteCollectionItem, *collections);
    }
}

void MenuState::showPDFView()
{
    std::array<bool, kDocumentItems> flags, menus;
    flags.fill(true);
    menus.fill(true);
    // The properties item's menu is switched off at its turn; a later item of
    // the same menu switches it on again.
    menus[pdfInfoItem] = false;
    const bool on = true;
    mode(flags, menus, &on);
}

void MenuState::showWEBView()
{
    std::array<bool, kDocumentItems> flags{}, menus{};
    flags[closeItem] = true;
    menus[closeItem] = true;
    const bool off = false;
    mode(flags, menus, &off);
}

void MenuState::showHomeView()
{
    mode({}, {}, nullptr);
}

} // namespace qn
