// The document controller's membership panel: the payment page of the
// document for its download button, and the membership button passed on
// to the main window.
#include "MuDocumentController.h"

#include "AccountTool.h"
#include "DelegateMessage.h"
#include "PrivilegeManager.h"
#include "SiteSettings.h"
#include "SoftwareUpdater.h"

#include <QEvent>
#include <QMainWindow>
#include <QUrl>

namespace qn {
namespace {

// The site's action name of its payment page, sent in three parts as the
// site reads it.
constexpr const char *kPaymentActParts[] = {"doc", "_pay", "_page"};

// Keeps the panel's view over the whole of its host as the host resizes.
class PinToHost : public QObject {
public:
    PinToHost(QWidget *panelView, QWidget *host) : QObject(panelView), panel_(panelView)
    {
        host->installEventFilter(this);
        panel_->setGeometry(host->rect());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && panel_ && watched == panel_->parentWidget())
            panel_->setGeometry(panel_->parentWidget()->rect());
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> panel_;
};

} // namespace

VipPanel *MuDocumentController::vipVC()
{
    if (vipVC_)
        return vipVC_;
    WebPanelFactory *panels = webPanels();
    if (!panels)
        return nullptr;
    vipVC_ = panels->newVipPanel(this);
    QPointer<MuDocumentController> weak(this);
    vipVC_->closeclick = [weak] {
        if (weak)
            weak->removeVIPView();
    };
    vipVC_->startUpdate = [weak] {
        if (!weak)
            return;
        SoftwareUpdater::checkForUpdates();
        weak->removeVIPView();
    };
    vipVC_->openFile = [weak](const QString &path, bool isLocal) {
        if (!weak)
            return;
        weak->removeVIPView();
        if (weak->fileurl)
            weak->fileurl(path, isLocal ? 1 : 0);
    };
    vipVC_->completeDownload = [] {};
    return vipVC_;
}

bool MuDocumentController::vipViewShown() const
{
    return vipVC_ && vipVC_->backView() && vipVC_->view()->parentWidget();
}

void MuDocumentController::removeVIPView()
{
    if (!vipVC_)
        return;
    VipPanel *panel = vipVC_;
    vipVC_ = nullptr;
    if (panel->backView()) {
        QWidget *view = panel->view();
        view->hide();
        view->setParent(nullptr);
    }
    // Often called from the panel's own page message: it goes once that
    // has returned.
    panel->object()->deleteLater();
}

QString MuDocumentController::paymentPageAddress(const QString &token, const QString &code)
{
    if (!SiteSettings::hasSite())
        return {};
    QString act;
    for (const char *part : kPaymentActParts)
        act += QLatin1String(part);
    // Site-codec tokens hold "+", "/" and "=", which must arrive as they are.
    return QStringLiteral("%1?act=%2&token=%3&product=download&p_code=%4")
        .arg(SiteSettings::accountApiUrl(), act,
             QString::fromLatin1(QUrl::toPercentEncoding(token)),
             QString::fromLatin1(QUrl::toPercentEncoding(code)));
}

void MuDocumentController::openVipViewToDownload()
{
    QPointer<MuDocumentController> weak(this);
    auto open = [weak] {
        if (!weak)
            return;
        const QString address = paymentPageAddress(AccountTool::tokenID(), weak->p_code);
        if (address.isEmpty())
            return;
        VipPanel *panel = weak->vipVC();
        if (!panel)
            return;
        panel->setUrl(address);
        panel->p_code = weak->p_code;
        panel->docformat = weak->collectionFileModel ? weak->collectionFileModel->fileFormat.value_or(QString())
                                                     : QString();
        panel->titlestr = weak->titlestr;
        if (weak->vipViewShown() || !weak->view_)
            return;
        QWidget *window = weak->view_->window();
        auto *main = qobject_cast<QMainWindow *>(window);
        QWidget *host = main && main->centralWidget() ? main->centralWidget() : window;
        QWidget *view = panel->view();
        view->setParent(host);
        new PinToHost(view, host);
        view->show();
        view->raise();
    };
    // Without a token the start request makes one first.
    if (AccountTool::tokenID().isEmpty())
        AccountTool::start5RequestWithToken(QString(), [open](int) { open(); });
    else
        open();
}

void MuDocumentController::downloadFileWithToolView(MuToolView *)
{
    if (typeString == kDocumentLocal || vipViewShown())
        return;
    QPointer<MuDocumentController> weak(this);
    PrivilegeManager::showFunctionWithSuccess(
        [weak](const QByteArray &data) {
            if (weak && openrecords::featureSwitchOn(data))
                weak->openVipViewToDownload();
        },
        [](const HttpError &) {});
}

void MuDocumentController::VIPPrivilegeClick(QObject *sender)
{
    if (vipViewShown())
        return;
    sendMessage(delegate, MuToolViewDegate::Message::VIPPrivilegeClick, &MuToolViewDegate::VIPPrivilegeClick, sender);
}

} // namespace qn
