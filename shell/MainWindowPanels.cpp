// The main window's web panels: the membership and the update panel, made
// on first use, and what their callbacks ask of the window.
#include "MainWindowController.h"

#include "PXMTabBarItem.h"
#include "SoftwareUpdater.h"

namespace qn {

VipPanel *MainWindowController::vipVC()
{
    if (!vipVC_) {
        WebPanelFactory *panels = webPanels();
        if (!panels)
            return nullptr;
        VipPanel *panel = panels->newVipPanel(this);
        vipVC_ = panel;
        wireSitePanel(panel, panel->openFile);
    }
    return vipVC_;
}

VersionPanel *MainWindowController::versionVC()
{
    if (!versionVC_) {
        WebPanelFactory *panels = webPanels();
        if (!panels)
            return nullptr;
        VersionPanel *panel = panels->newVersionPanel(this);
        versionVC_ = panel;
        wireSitePanel(panel, panel->openpdf);
    }
    return versionVC_;
}

// Both panels ask the same of the window. Each callback names its own
// panel, so a panel already dropped cannot close its successor.
void MainWindowController::wireSitePanel(SitePanel *panel, std::function<void(const QString &, bool)> &openBlock)
{
    QPointer<MainWindowController> weak(this);
    PanelPointer<SitePanel> own(panel);
    panel->closeclick = [weak, own] {
        if (weak)
            weak->dropPanel(own);
    };
    openBlock = [weak, own](const QString &path, bool isLocal) {
        if (!weak)
            return;
        weak->dropPanel(own);
        if (isLocal)
            weak->openDocumentWithFilePath(path, nullptr);
        else
            weak->openFindwithurl(path);
    };
    panel->startUpdate = [weak, own] {
        if (!weak)
            return;
        SoftwareUpdater::checkForUpdates();
        weak->dropPanel(own);
    };
    // Logged out: the drive's pages would act for the old account.
    panel->loginExit = [weak] {
        if (weak)
            weak->closeSelvoDiskVC();
    };
}

void MainWindowController::dropPanel(SitePanel *panel)
{
    if (!panel)
        return;
    if (panel == vipVC_)
        vipVC_ = nullptr;
    if (panel == versionVC_)
        versionVC_ = nullptr;
    // The view leaves the window now; the panel goes once the callback
    // that asked for this (often its own page's message) has returned.
    if (panel->backView()) {
        QWidget *view = panel->view();
        view->hide();
        view->setParent(nullptr);
    }
    panel->object()->deleteLater();
}

void MainWindowController::closeSelvoDiskVC()
{
    if (!tabView || !diskVC)
        return;
    const qsizetype index = documentControllers.indexOf(diskVC.data());
    if (index < 0)
        return;
    if (PXMTabBarItem *item = tabView->tabViewItemAtIndex(index))
        tabViewDidRemovedTabBarItem(tabView, item);
}

} // namespace qn
