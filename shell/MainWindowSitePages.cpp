// The main window's side of the site: the membership and update panels
// laid over the window, the command words of the header and hosted pages,
// the reader web site's pages, the manual, and the help menu's log export
// and cache path.
#include "MainWindowController.h"

#include "AccountTool.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "PinnedView.h"
#include "SitePages.h"
#include "SiteReplies.h"
#include "SiteSettings.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>

namespace qn {

// ---------------------------------------------------------------------------
// Guards

bool MainWindowController::panelShown(SitePanel *panel) const
{
    // A panel whose view was never made cannot be in the window.
    return panel && panel->backView() && window_ && isLaidOver(panel->view(), window_->centralWidget());
}

bool MainWindowController::panelCommandAllowed(bool checkPanels) const
{
    PanelGuard guard;
    guard.childWindowShown = hasChildWindows();
    guard.panelShown = panelShown(vipVC_) || panelShown(versionVC_);
    // mayOpenPanel decides from the guard, and checkPanels is passed through unchanged. Membership
    // from the header and the update check pass true; the update word and the privilege path pass
    // false.
    return qn::mayOpenPanel(guard, checkPanels);
}

// A step that needs a token: with none stored, the start request fetches
// one first, and the step goes on when it completes, whatever its outcome.
void MainWindowController::withToken(std::function<void()> next)
{
    // The step runs at once when a token is stored or when no site is set; only otherwise is a
    // request sent.
    if (!AccountTool::tokenID().isEmpty() || !SiteSettings::hasSite()) {
        next();
        return;
    }
    QPointer<MainWindowController> weak(this);
    // The request's result code is ignored; the step runs on success and on failure alike.
    AccountTool::start5RequestWithToken(QString(), [weak, next = std::move(next)](int) {
        if (weak)
            next();
    });
}

// ---------------------------------------------------------------------------
// Header and page commands

void MainWindowController::HistoryVCmenuClick(int tag)
{
    // Tag 1 opens a file, 2 the cloud search page and 3 membership; any other tag does nothing.
    switch (tag) {
    case 1:
        openFile();
        break;
    case 2: {
        QPointer<MainWindowController> weak(this);
        services_->showFunctionWithSuccess(
            [weak](const QByteArray &data) {
                if (weak)
                    weak->setupDocWebViewUrl(cloudSearchPage(integerValueOfText(QString::fromUtf8(data)) == 1));
            },
            [weak](const HttpError &) {
                if (weak)
                    weak->setupDocWebViewUrl(cloudSearchPage(false));
            });
        break;
    }
    case 3:
        clickButtonWithType(QStringLiteral("vip"));
        break;
    default:
        break;
    }
}

void MainWindowController::clickButtonWithType(const QString &type)
{
    switch (commandWord(type)) {
    case CommandWord::Membership:
        // The token as stored; the membership page renews it itself.
        if (panelCommandAllowed(true))
            openVipViewWithUrl(SitePanel::membershipAddress());
        break;
    case CommandWord::Update:
        if (panelCommandAllowed(false))
            openVersionViewWithUrl(updatePageAddress());
        break;
    case CommandWord::Settings:
    // Settings and History open the same view.
    case CommandWord::History:
        showHistoryView();
        break;
    case CommandWord::Favourites:
        showorHiddenCollectionView();
        break;
    case CommandWord::Drive:
        showSelvoDiskView();
        break;
    case CommandWord::None:
        break;
    }
}

void MainWindowController::cloudFileWithToolView(MuToolView *)
{
    HistoryVCmenuClick(2);
}

void MainWindowController::showCloudDocView()
{
    HistoryVCmenuClick(2);
}

void MainWindowController::VIPPrivilegeClick(QObject *sender)
{
    QPointer<MainWindowController> weak(this);
    QPointer<QObject> from(sender);
    services_->showFunctionWithSuccess(
        [weak, from](const QByteArray &data) {
            // Only a reply of 1 goes on; any other reply or a failure drops the request without
            // notice.
            if (weak && integerValueOfText(QString::fromUtf8(data)) == 1)
                weak->getVIPprivilege(from);
        },
        [](const HttpError &) {});
}

void MainWindowController::getVIPprivilege(QObject *)
{
    // Nothing happens when the membership panel is already over the window.
    if (!panelCommandAllowed(false) || panelShown(vipVC_))
        return;
    QPointer<MainWindowController> weak(this);
    withToken([weak] {
        if (weak)
            weak->openVipViewWithUrl(SitePanel::membershipAddress());
    });
}

void MainWindowController::ChecktheUpdate()
{
    if (!panelCommandAllowed(true))
        return;
    QPointer<MainWindowController> weak(this);
    withToken([weak] {
        if (weak)
            weak->openVersionViewWithUrl(updatePageAddress());
    });
}

// ---------------------------------------------------------------------------
// The panels

void MainWindowController::openVipViewWithUrl(const QString &address)
{
    // An empty address means no site, and a notice is shown instead.
    if (address.isEmpty()) {
        showNoticeSheet(QString::fromUtf8(kNoSiteNotice));
        return;
    }
    QPointer<MainWindowController> weak(this);
    services_->showFunctionWithSuccess(
        [weak, address](const QByteArray &data) {
            // The panel is made and shown only after the server answers 1.
            if (!weak || integerValueOfText(QString::fromUtf8(data)) != 1)
                return;
            VipPanel *panel = weak->vipVC();
            // A view that already has a parent is in the window; it is neither pinned again nor
            // given the address again.
            if (!panel || panel->view()->parentWidget())
                return;
            pinToAllEdges(panel->view(), weak->window()->centralWidget());
            panel->setUrl(address);
        },
        [](const HttpError &) {});
}

void MainWindowController::openVersionViewWithUrl(const QString &address)
{
    if (address.isEmpty()) {
        showNoticeSheet(QString::fromUtf8(kNoSiteNotice));
        return;
    }
    VersionPanel *panel = versionVC();
    if (!panel)
        return;
    // Unlike the membership panel, the address is set on every call. A shown update panel is
    // reloaded in place and only pinned the first time.
    panel->setUrl(address);
    if (!panel->view()->parentWidget())
        pinToAllEdges(panel->view(), window()->centralWidget());
}

void MainWindowController::removeVipView()
{
    dropPanel(vipVC_);
}

// ---------------------------------------------------------------------------
// The help menu

void MainWindowController::addSitePageTab(const QString &address, const QString &title)
{
    if (address.isEmpty()) {
        showNoticeSheet(QString::fromUtf8(kNoSiteNotice));
        return;
    }
    window();
    WebPanelFactory *panels = webPanels();
    if (!panels)
        return;
    WebPageTab *web = panels->newWebPageTab(this);
    web->urlStr = address;
    web->FirstPage = true;
    QPointer<MainWindowController> weak(this);
    // Links the page passes on open in the document web view, not in this tab.
    web->webclick = [weak](const QString &url) {
        if (weak)
            weak->setupDocWebViewUrl(url);
    };
    appendTab(web->object(), web->view(), title, QStringLiteral("WEB-NORMAL"));
}

void MainWindowController::visitWebsite()
{
    addSitePageTab(readerHomeAddress(), QString::fromUtf8(kReaderHomeTitle));
}

void MainWindowController::feedbackTheProblem()
{
    addSitePageTab(readerHelpAddress(), QString::fromUtf8(kReaderHelpTitle));
}

void MainWindowController::handbook()
{
    const QString address = manualAddress();
    if (address.isEmpty())
        showNoticeSheet(QString::fromUtf8(kNoSiteNotice));
    else
        setupDocWebViewUrl(address);
}

void MainWindowController::exportLogFile()
{
    const QString source = AppDelegate::debugLogPath();
    if (!QFileInfo::exists(source)) {
        showNoticeSheet(QString::fromUtf8(kNoLogNotice));
        return;
    }
    // While a dialog from an earlier call is still held, a further call does nothing.
    if (logPanel_)
        return;
    auto *panel = new QFileDialog(window(), QString::fromUtf8(kLogExportMessage));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("log (*.log *.LOG)"));
    panel->setDefaultSuffix(QStringLiteral("log"));
    panel->selectFile(QString::fromUtf8(kLogExportName));
    panel->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself when closed.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    logPanel_ = panel;
    QPointer<MainWindowController> weak(this);
    // Overwriting an existing file was confirmed in the dialog.
    connect(panel, &QDialog::finished, this, [weak, panel, source](int result) {
        // With no file chosen, value(0) is empty and the copy is skipped.
        const QString target = panel->selectedFiles().value(0);
        if (!weak || result != QDialog::Accepted || target.isEmpty())
            return;
        switch (copyLogFile(source, target)) {
        case LogExport::Copied:
            break;
        // The log can disappear while the dialog is open, so copyLogFile reports a missing log
        // separately from a failed copy.
        case LogExport::NoLog:
            weak->showNoticeSheet(QString::fromUtf8(kNoLogNotice));
            break;
        case LogExport::Failed:
            weak->showNoticeSheet(QString::fromUtf8(kLogExportFailedNotice));
            break;
        }
    });
    // open() shows the dialog window-modal and returns at once; the result arrives in the finished
    // handler.
    panel->open();
}

QFileDialog *MainWindowController::logSavePanel() const
{
    return logPanel_;
}

void MainWindowController::showToken()
{
    // What is shown is the cache folder path, not a token.
    showNoticeSheet(cacheFolder());
}

} // namespace qn
