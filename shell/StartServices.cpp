/*
 * Carries out the site's start-up calls. httpForStart sends the start request through AccountTool,
 * unless no site is configured. On acceptance it shows the reply's notice and stores the account
 * values; on a refusal or failure it alerts. showFunctionWithSuccess forwards to PrivilegeManager,
 * or, with no site, posts a failure to the main thread. Each reply closure holds the delegate
 * through a QPointer, so a reply that arrives after the delegate is gone still stores values but
 * shows nothing.
 */
#include "StartServices.h"

#include "AccountTool.h"
#include "AppDelegate.h"
#include "NoticePresenter.h"
#include "MainThread.h"
#include "PrivilegeManager.h"
#include "SiteSettings.h"
#include "SoftwareUpdater.h"

#include <QPointer>

namespace qn {
namespace {

// The start reply's notice, when it has one worth showing.
void showStartNotice(AppDelegate &delegate, const QJsonObject &reply)
{
    // Both fields go through textOfValue, so a numeric notify_type such as 2 arrives as "2";
    // either one missing or empty shows no notice.
    const QString type = AccountTool::textOfValue(reply.value(QStringLiteral("notify_type")));
    const QString message = AccountTool::textOfValue(reply.value(QStringLiteral("notify_msg")));
    if (type.isEmpty() || message.isEmpty())
        return;
    // The exit button's closure can run long after this call, so it checks the delegate through
    // this guard before terminating.
    QPointer<AppDelegate> weak(&delegate);
    switch (integerValueOfText(type)) {
    case 1:
        delegate.presenter().showNotice(message, QStringLiteral("知道了"), {});
        break;
    case 2:
        delegate.presenter().showNotice(message, QStringLiteral("退出软件"), [weak] {
            if (weak)
                weak->terminate();
        });
        break;
    case 3:
        delegate.presenter().showNotice(message, QStringLiteral("升级软件"), [] { SoftwareUpdater::checkForUpdates(); });
        break;
    // Any type other than 1, 2 or 3 shows nothing.
    default:
        break;
    }
}

} // namespace

void SiteStartServices::httpForStart(AppDelegate &delegate)
{
    // Without a site nothing is sent, and a launch says nothing of it.
    if (!SiteSettings::hasSite())
        return;
    // The first start of this user account goes without the stored token.
    QString token = AccountTool::tokenID();
    // This is true only the first time it is asked for a given defaults store; that one request
    // goes out with an empty token.
    if (AccountTool::clearTokenOnFirstRun())
        token = QString();
    QPointer<AppDelegate> weak(&delegate);
    AccountTool::postStartRequest(token, [weak](const AccountTool::StartOutcome &outcome) {
        switch (outcome.kind) {
        case AccountTool::StartOutcome::Accepted:
            // The values are stored without waiting for the notice.
            if (weak)
                showStartNotice(*weak, outcome.reply);
            // This runs whether or not the delegate still exists. It stores the reply and then
            // fetches the update text, which restarts the heartbeat.
            AccountTool::acceptStartReply(outcome.reply);
            break;
        case AccountTool::StartOutcome::Refused:
            if (weak)
                weak->presenter().showAlert(QStringLiteral("请求错误"));
            break;
        case AccountTool::StartOutcome::Failed:
            if (weak)
                weak->presenter().showAlert(QStringLiteral("%1 %2").arg(outcome.error.domain).arg(outcome.error.code));
            break;
        }
    });
}

void SiteStartServices::showFunctionWithSuccess(std::function<void(const QByteArray &)> success,
                                                std::function<void(const HttpError &)> failure)
{
    if (!SiteSettings::hasSite()) {
        // Answered like a failed request (entries hidden), without one.
        postToMain(nullptr, [failure = std::move(failure)] {
            HttpError error;
            error.domain = QStringLiteral("SiteSettings");
            error.message = QString::fromUtf8(kNoSiteNotice);
            if (failure)
                failure(error);
        });
        return;
    }
    PrivilegeManager::showFunctionWithSuccess(std::move(success), std::move(failure));
}

std::shared_ptr<StartServices> defaultStartServices()
{
    return std::make_shared<SiteStartServices>();
}

} // namespace qn
