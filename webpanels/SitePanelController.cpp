/*
 * Turns a panel page's messages into account updates, token renewal, clipboard copies, downloads
 * and file hand-over. message() passes each form to panelCommand or legacyPanelCommand, which
 * build a PanelCommand for this panel's kind, and perform() runs it. A download asks for a save
 * path in a window-modal dialog, then saveChosen records that path and its folder and starts
 * PanelDownload, reporting progress back through buttonclick. The open commands later hand the
 * recorded path to the owner's callback.
 */
#include "SitePanelController.h"

#include "AccountTool.h"
#include "FilePanels.h"
#include "NoticeSheet.h"
#include "PXMScopedBookMark.h"
#include "PanelDownload.h"
#include "SiteSettings.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMessageBox>
#include <QUrl>

namespace qn {

SitePanelController::SitePanelController(PanelKind kind, QObject *parent) : WebPanelController(parent), kind_(kind) {}

void SitePanelController::message(const QString &handler, const QJsonValue &body)
{
    if (handler == QLatin1String("MacCall")) {
        MacCall(body);
    } else if (handler == QLatin1String("CppCall")) {
        const QJsonArray a = body.toArray();
        // QJsonArray::at gives undefined past the end, so a shorter array passes its missing
        // arguments as absent.
        MacCall(a.at(0), a.at(1), a.at(2), a.at(3));
    }
}

void SitePanelController::MacCall(const QJsonValue &body)
{
    // Whether the owner has set an open-file callback is passed in, so parsing can depend on it.
    if (const std::optional<PanelCommand> command = panelCommand(kind_, body, bool(openFileBlock())))
        perform(*command, false);
}

void SitePanelController::MacCall(const QJsonValue &first, const QJsonValue &second, const QJsonValue &third,
                                  const QJsonValue &fourth)
{
    if (const std::optional<PanelCommand> command = legacyPanelCommand(kind_, {first, second, third, fourth}))
        perform(*command, true);
}

void SitePanelController::perform(const PanelCommand &command, bool legacy)
{
    switch (command.kind) {
    case PanelCommand::SetToken:
        store(command);
        break;
    case PanelCommand::Vip:
        AccountTool::setAccountValue(AccountKeys::kVipDaysNew, command.text);
        break;
    case PanelCommand::TokenWrong:
        renewToken();
        break;
    case PanelCommand::Close:
    case PanelCommand::CancelUpdate:
        closeclickAction();
        break;
    case PanelCommand::Download:
        downloadwithurlstr(command.text);
        break;
    case PanelCommand::CancelDownload:
        break;
    case PanelCommand::Copy:
        copyString(command.text);
        break;
    case PanelCommand::StartUpdate:
        // An unset callback leaves the command without effect.
        if (startUpdate)
            startUpdate();
        break;
    case PanelCommand::OpenLocal:
        handOver(true, legacy);
        break;
    case PanelCommand::OpenDirectory:
        handOver(false, legacy);
        break;
    }
}

void SitePanelController::store(const PanelCommand &command)
{
    QPointer<SitePanelController> self(this);
    for (const AccountStep &step : command.steps) {
        // A callback may have made the owner drop the panel.
        if (!self)
            return;
        switch (step.what) {
        case AccountStep::Token:
            AccountTool::setAccountValue(AccountKeys::kTokenID, step.value);
            break;
        case AccountStep::MemberId:
            AccountTool::setAccountValue(AccountKeys::kMemberIdNew, step.value);
            break;
        case AccountStep::LoginFlag:
            // The flag is stored before the callbacks run, so they read the new value; any value
            // other than "1" or "0" is only stored.
            AccountTool::setAccountValue(command.flagKey, step.value);
            if (step.value == QLatin1String("1") && loginSuccess)
                loginSuccess();
            else if (step.value == QLatin1String("0") && loginExit)
                loginExit();
            break;
        case AccountStep::LoginCheck:
            switchloginRequest();
            break;
        }
    }
}

void SitePanelController::renewToken()
{
    QPointer<SitePanelController> self(this);
    AccountTool::start5RequestWithToken(QString(), [self](int) {
        // Whatever the outcome: the page follows the token now stored.
        if (!self)
            return;
        const QString address = membershipAddress();
        // The page reloads only when the membership address is non-empty and differs from the
        // current one.
        if (!address.isEmpty() && address != self->urlStr)
            self->loadWithUrlStr(address);
    });
}

void SitePanelController::copyString(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void SitePanelController::buttonclick(float percent)
{
    if (page())
        page()->answer(QStringLiteral("setPercent"), {ScriptArgument::number(percent, 2)});
}

void SitePanelController::tell(const QString &text)
{
    // Only the newest notice is held; showing another replaces the pointer.
    notice_ = showNoticeSheet(view(), text);
}

void SitePanelController::downloadwithurlstr(const QString &urlstr)
{
    // One save dialog at a time: the page can still post while it shows.
    if (savePanel_)
        return;
    const bool membership = kind_ == PanelKind::Membership;
    // Only membership addresses are encoded, and only they can switch the format to "xdf", which
    // then sets the filter and the suggested name.
    const QString address = membership ? encodedDownloadAddress(urlstr) : urlstr;
    if (membership && address.contains(QLatin1String(".xdf")))
        docformat = QStringLiteral("xdf");
    if (!isDownloadableAddress(address)) {
        tell(QStringLiteral("下载地址无效，无法下载"));
        // The page is told the download was cancelled, so it can reset its state.
        if (page())
            page()->answer(QStringLiteral("cancelDownload"));
        return;
    }

    auto *dialog = new QFileDialog(view(), savePanelTitle());
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("Choose the path to save the document"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString format = docformat.toLower();
    QStringList filters;
    // For a docformat of "PDF" the filters are "pdf (*.pdf)" and then the all-files entry.
    if (!format.isEmpty())
        filters << QStringLiteral("%1 (*.%1)").arg(format);
    filters << QStringLiteral("所有文件 (*)");
    dialog->setNameFilters(filters);
    dialog->selectFile(suggestedDownloadName(titlestr, docformat, address));
    dialog->setWindowModality(Qt::WindowModal);
    // The context object `this` disconnects the handler if the panel goes first. savePanel_ is
    // cleared before saveChosen, so a new download may begin during this one.
    connect(dialog, &QDialog::finished, this, [this, dialog, address](int result) {
        // A rejected dialog or an empty selection yields an empty path and is answered as a
        // cancellation.
        const QString path = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        savePanel_ = nullptr;
        dialog->deleteLater();
        if (path.isEmpty()) {
            if (page())
                page()->answer(QStringLiteral("cancelDownload"));
            return;
        }
        saveChosen(address, path);
    });
    savePanel_ = dialog;
    dialog->open();
}

void SitePanelController::saveChosen(const QString &address, const QString &path)
{
    const bool membership = kind_ == PanelKind::Membership;
    if (membership)
        PXMScopedBookMark::defaultShareBookmark()->saveOpenFileToBookmarkWithFilePath(path);
    // Recorded when the path is chosen, not when the download finishes.
    lastFile_ = path;
    lastFolder_ = QFileInfo(path).path();

    QPointer<SitePanelController> self(this);
    PanelDownload::start(
        address, path,
        [self](double percent) {
            if (self)
                self->buttonclick(float(percent));
        },
        [self, membership](bool completed) {
            // A failed or interrupted download reports nothing further; only the membership panel
            // sends a final 100.
            if (!self || !completed)
                return;
            if (membership)
                self->buttonclick(100);
            if (self->completeDownload)
                self->completeDownload();
        });
}

void SitePanelController::handOver(bool isLocal, bool legacy)
{
    // The file for an open-local command, its folder for an open-directory command.
    const std::optional<QString> path = isLocal ? lastFile_ : lastFolder_;
    const auto block = openFileBlock();
    // Nothing was downloaded yet: there is nothing to hand over.
    if (!path || !block)
        return;
    if (kind_ == PanelKind::Membership && !legacy) {
        // The owner may drop the panel now: its page can post no more.
        if (page())
            page()->removeMessageHandlers();
        PXMScopedBookMark *bookmarks = PXMScopedBookMark::defaultShareBookmark();
        // Reuses an existing bookmark's access; if that fails, a bookmark is saved for the path.
        if (!bookmarks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(*path))
            bookmarks->saveOpenFileToBookmarkWithFilePath(*path);
    }
    // Runs last because the callback may make the owner drop this panel.
    block(*path, isLocal);
}

} // namespace qn
