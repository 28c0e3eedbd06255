#include "VipViewController.h"

#include "AccountTool.h"
#include "SiteReplies.h"
#include "WebViews.h"

namespace qn {

VipViewController::VipViewController(QObject *parent) : SitePanelController(PanelKind::Membership, parent) {}

void VipViewController::setUrl(const QString &address)
{
    loadWithUrlStr(address);
}

void VipViewController::configureWebView(CustomWKWebView *webView)
{
    webView->page()->setBackgroundColor(Qt::white);
}

void VipViewController::switchloginRequest()
{
    QPointer<VipViewController> self(this);
    AccountTool::getUserConfigWithDone([self](const QVariantMap &) {
        if (!self)
            return;
        // Only a stored flag that reads as a number decides; an absent or
        // unreadable one leaves the log-in state to the next check.
        const QString flag = AccountTool::accountValue(AccountKeys::kIsLogin).trimmed();
        bool isNumber = false;
        const int value = flag.toInt(&isNumber);
        if (!isNumber)
            return;
        if (value == 0 && self->loginExit)
            self->loginExit();
        else if (value == 1 && self->loginSuccess)
            self->loginSuccess();
    });
    // The site wants the configuration asked for twice; the second
    // answer only stores.
    AccountTool::getUserConfigWithDone({});
}

} // namespace qn
