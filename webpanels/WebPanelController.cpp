/*
 * Builds the modal web panel frame and re-creates it on demand. Calling view() the first time
 * makes a PanelView, a dimming layer, and runs setup. setup builds the back plate, the web view
 * with its page, a close button and a spinner, and replaces any earlier frame. Page callbacks are
 * checked against the current page, so loaded removes the spinner and close button and failed puts
 * the failure overlay over the web view. The overlay's refresh button hides it, detaches it and
 * calls setup again.
 */
#include "WebPanelController.h"

#include "BaseView.h"
#include "FailView.h"
#include "NamedImages.h"
#include "PXMProgressIndicator.h"
#include "WebViews.h"

#include <QPainter>
#include <QPushButton>

namespace qn {

namespace {

constexpr int kWebWidth = 400;
constexpr int kWebHeight = 480;

} // namespace

// The panel's own view: dims what lies beneath and keeps the frame
// centred as the window resizes.
class PanelView : public QWidget {
public:
    explicit PanelView(WebPanelController *owner) : owner_(owner) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The alpha is 0.3 × 255 + 0.5 = 77.0, which becomes 77: a 30% black veil.
        painter.fillRect(rect(), QColor(0, 0, 0, int(0.3 * 255 + 0.5)));
    }
    void resizeEvent(QResizeEvent *) override
    {
        // Each resize re-centres the frame through layOut.
        if (owner_)
            owner_->layOut();
    }

private:
    // Guarded, so a view that outlives its controller does not call a freed owner.
    QPointer<WebPanelController> owner_;
};

WebPanelController::WebPanelController(QObject *parent) : QObject(parent) {}

WebPanelController::~WebPanelController()
{
    // The view and the overlay are not QObject children of the controller, so they are deleted
    // here; QPointer data() is null once they are gone.
    delete view_.data();
    delete failView_.data();
}

QWidget *WebPanelController::view()
{
    if (!view_) {
        view_ = new PanelView(this);
        view_->setObjectName(QStringLiteral("WebPanel"));
        // setup needs view_ to exist already, because the back plate is made as its child.
        setup();
    }
    return view_;
}

void WebPanelController::loadWithUrlStr(const QString &address)
{
    urlStr = address;
    // Without a page the address is only stored; setup loads it when it runs.
    if (page_ && !urlStr.isEmpty())
        page_->load(QUrl(urlStr));
}

FailView *WebPanelController::failView()
{
    // The overlay is made once; its two callbacks are set again on every call.
    if (!failView_)
        failView_ = new FailView;
    QPointer<WebPanelController> weak(this);
    failView_->setButtonclick([weak] {
        if (!weak)
            return;
        // The overlay outlives the frame it covered.
        weak->failView_->hide();
        // Detached from the web view before setup deletes the old frame, so the overlay is not
        // deleted along with it.
        weak->failView_->setParent(nullptr);
        weak->setup();
    });
    failView_->setCloseblock([weak] {
        if (weak)
            weak->closeclickAction();
    });
    return failView_;
}

void WebPanelController::closeclickAction()
{
    if (closeclick)
        closeclick();
}

// By default a message is ignored.
void WebPanelController::message(const QString &, const QJsonValue &) {}

WebHostOptions WebPanelController::pageOptions() const
{
    WebHostOptions options;
    // By default the page gets only the "CppCall" legacy name.
    options.legacyNames = {QStringLiteral("CppCall")};
    return options;
}

void WebPanelController::configureWebView(CustomWKWebView *) {}

void WebPanelController::setup()
{
    // On a second setup (a refresh), the old plate and page are deleted later, not at once.
    if (backView_) {
        // The old frame goes, its page with it.
        backView_->hide();
        backView_->deleteLater();
        page_->deleteLater();
    }
    backView_ = new BaseView(view_);
    page_ = new WebHostPage(pageOptions(), this);
    QPointer<WebPanelController> weak(this);
    page_->messageHandler = [weak](const QString &handler, const QJsonValue &body) {
        if (weak)
            weak->message(handler, body);
    };
    // Each callback keeps the page it belongs to. An old page still alive until deleteLater cannot
    // run loaded or failed on the new frame.
    WebHostPage *page = page_;
    page_->loadSucceeded = [weak, page] {
        if (weak && weak->page_ == page)
            weak->loaded();
    };
    page_->loadFailed = [weak, page] {
        if (weak && weak->page_ == page)
            weak->failed();
    };

    webView_ = new CustomWKWebView(backView_);
    webView_->setObjectName(QStringLiteral("panelWebView"));
    webView_->setPage(page_);
    webView_->resize(kWebWidth, kWebHeight);
    configureWebView(webView_);

    closeButton_ = new QPushButton(webView_);
    closeButton_->setFlat(true);
    closeButton_->setIcon(namedIcon(QStringLiteral("close.png")));
    closeButton_->setIconSize(QSize(45, 45));
    closeButton_->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    // Top right of the web view: x = 400 − 45 − 4 = 351, y = 2.
    closeButton_->setGeometry(kWebWidth - 45 - 4, 2, 45, 45);
    connect(closeButton_, &QPushButton::clicked, this, &WebPanelController::closeclickAction);

    spinner_ = new PXMSpinner(webView_);
    // A 40 × 40 square at (180, 220), centred on (200, 240), the middle of the 400 × 480 view.
    spinner_->setGeometry(180, 220, 40, 40);
    spinner_->startAnimation();

    layOut();
    backView_->show();
    // Raised over the web view's page widget, which covers the same area.
    closeButton_->raise();
    spinner_->raise();
    if (!urlStr.isEmpty())
        page_->load(QUrl(urlStr));
}

void WebPanelController::layOut()
{
    if (!view_ || !backView_)
        return;
    backView_->setGeometry(view_->rect());
    // For example, an 1000 × 800 view puts the web view at (300, 160).
    webView_->move((backView_->width() - kWebWidth) / 2, (backView_->height() - kWebHeight) / 2);
}

void WebPanelController::loaded()
{
    // From now on the page offers its own close.
    delete spinner_;
    // The pointers are nulled so that the accessors and a later failed() see these widgets as
    // gone.
    spinner_ = nullptr;
    delete closeButton_;
    closeButton_ = nullptr;
}

void WebPanelController::failed()
{
    delete spinner_;
    spinner_ = nullptr;
    // Only the spinner goes; the close button stays under the overlay.
    failView()->showOver(webView_);
}

} // namespace qn
