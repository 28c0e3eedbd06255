#pragma once

namespace qn {

// What the main window tells the application delegate so the menu bar
// follows the selected tab and the window. The window sends a message only
// when the delegate answers it.
class MainWindowDelegate {
public:
    enum Message {
        ShowPDFView,
        ShowWEBView,
        ShowHomeView,
        EnterFullScreen,
        ExitFullScreen,
        ShowAddCollectionItem,
        HiddenAddCollectionItem,
        ShowDeleteCollectionItem,
        HiddenDeleteCollectionItem,
        ShowEditMenu,
        HiddenEditMenu,
        ShowVipMenu,
        HiddenVipMenu,
    };

    virtual ~MainWindowDelegate() = default;
    virtual bool answers(Message) const { return false; }

    virtual void showPDFView() {}
    virtual void showWEBView() {}
    virtual void showHomeView() {}
    virtual void enterFullScreen() {}
    virtual void exitFullScreen() {}
    virtual void showAddCollectionItem() {}
    virtual void hiddenAddCollectionItem() {}
    virtual void showDeleteCollectionItem() {}
    virtual void hiddenDeleteCollectionItem() {}
    virtual void showEditMenu() {}
    virtual void hiddenEditMenu() {}
    virtual void showVipMenu() {}
    virtual void hiddenVipMenu() {}
};

} // namespace qn
