/*
 * Builds a web-page tab on first use: a bare widget holding a web view whose page sends bridge
 * messages, navigation questions and load failures back to this controller. view() runs setup()
 * and then loads urlStr. Before that, loadWithUrlStr() only stores the address, because page_ does
 * not exist yet. Bridge bodies under "MacCall" and "CppCall" are both parsed by webTabCommand and
 * passed on to clickBlock, webclick or the clipboard. A failed load lays a FailView over the tab,
 * and its refresh button reloads the stored address.
 */
#include "DOCWebViewController.h"

#include "BridgeMessages.h"
#include "FailView.h"
#include "PageSet.h"
#include "SiteLinks.h"
#include "WebHostPage.h"
#include "WebViews.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QVBoxLayout>

namespace qn {

DOCWebViewController::DOCWebViewController(QObject *parent) : QObject(parent) {}

// view_ is a QPointer, so if the widget was already destroyed elsewhere data() is null and the
// delete does nothing.
DOCWebViewController::~DOCWebViewController()
{
    // The web view goes before the page it shows (a child of this).
    delete view_.data();
}

QWidget *DOCWebViewController::view()
{
    // view_ reads null before the first call and again once the widget has been destroyed; either
    // way a fresh widget and page are built and the stored address loads.
    if (!view_) {
        setup();
        loadWithUrlStr(urlStr);
    }
    return view_;
}

void DOCWebViewController::setup()
{
    view_ = new QWidget;
    view_->setObjectName(QStringLiteral("DOCWebViewController"));
    auto *layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);

    WebHostOptions options;
    options.minimumFontSize = 10;
    // The handler below tells "CppCall" apart from "MacCall"; CppCall is the name listed here.
    options.legacyNames = {QStringLiteral("CppCall")};
    page_ = new WebHostPage(options, this);
    // Every page and view callback captures this weak pointer and checks it first, so a call that
    // arrives during or after the controller's destruction does nothing.
    QPointer<DOCWebViewController> weak(this);
    page_->messageHandler = [weak](const QString &handler, const QJsonValue &body) {
        if (!weak)
            return;
        if (handler == QLatin1String("MacCall")) {
            weak->MacCall(body);
        } else if (handler == QLatin1String("CppCall")) {
            // A short array yields undefined values from at(), which the two-argument MacCall
            // rejects; for example ["copy"] is dropped.
            const QJsonArray arguments = body.toArray();
            weak->MacCall(arguments.at(0), arguments.at(1));
        }
    };
    page_->navigationPolicy = [weak](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        // With the controller gone the answer is false, so the navigation is refused.
        return weak && weak->decideNavigation(url, type, isMainFrame);
    };
    page_->loadFailed = [weak] {
        if (weak)
            weak->showFailure();
    };

    // A child of view_, so it is destroyed with the tab's widget.
    wkWebView_ = new WkwebView(view_);
    wkWebView_->setPage(page_);
    wkWebView_->wkblock = [weak] {
        if (weak && weak->searchclick)
            weak->searchclick();
    };
    layout->addWidget(wkWebView_);
}

FailView *DOCWebViewController::failView()
{
    // Made with an empty frame; showOver() gives it its real geometry each time it is shown.
    if (!failView_)
        failView_ = new FailView(QRect(), view_);
    QPointer<DOCWebViewController> weak(this);
    // The refresh callback is set again on every call and replaces the previous one, so exactly
    // one is installed.
    failView_->setButtonclick([weak] {
        if (!weak)
            return;
        weak->failView_->hide();
        // Called with no argument, so urlStr stays as it was and the same address loads again.
        weak->loadWithUrlStr();
    });
    // The tab has nothing to close: the close button does nothing.
    return failView_;
}

void DOCWebViewController::showFailure()
{
    if (view_)
        failView()->showOver(view_);
}

void DOCWebViewController::loadWithUrlStr(const std::optional<QString> &address)
{
    // An absent or empty address keeps the current urlStr, so loadWithUrlStr(QString()) reloads
    // the current page.
    if (address && !address->isEmpty())
        urlStr = *address;
    if (!page_)
        return;
    // When webTabAddress gives nothing (for example a file: or javascript: address), nothing loads
    // and the page keeps what it shows.
    if (const std::optional<QUrl> url = webTabAddress(urlStr))
        page_->load(*url);
}

bool DOCWebViewController::decideNavigation(const QUrl &url, int, bool isMainFrame)
{
    switch (webTabLinkAction(url, false, isMainFrame, urlStr, FirstPage)) {
    case TabLinkAction::Allow:
        return true;
    // The link goes to webclick and this tab stays where it is; without a webclick the link goes
    // nowhere.
    case TabLinkAction::OpenElsewhere:
        if (webclick)
            webclick(url.toString());
        return false;
    case TabLinkAction::LoadInPlace:
    // Both of these refuse the navigation in this tab.
    case TabLinkAction::Cancel:
        break;
    }
    return false;
}

void DOCWebViewController::MacCall(const QJsonValue &body)
{
    const std::optional<WebTabCommand> command = webTabCommand(body);
    // A malformed body, such as a non-array, an unknown word or a non-text argument, is dropped
    // silently.
    if (!command)
        return;
    switch (command->kind) {
    case WebTabCommand::Config:
        if (clickBlock)
            clickBlock(command->argument);
        break;
    case WebTabCommand::OpenUrl:
        // A page may open site addresses and our search page, never a
        // local file or a script address.
        if (webclick && isOpenableWebAddress(command->argument))
            webclick(command->argument);
        break;
    case WebTabCommand::Copy:
        copyString(command->argument);
        break;
    }
}

void DOCWebViewController::MacCall(const QJsonValue &command, const QJsonValue &argument)
{
    if (command.isUndefined() || argument.isUndefined())
        return;
    // The legacy pair is rebuilt into the array form so both entries share one parser; ("copy",
    // "abc") becomes ["copy", "abc"].
    MacCall(QJsonArray{command, argument});
}

void DOCWebViewController::copyString(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void DOCWebViewController::buttonclick()
{
    if (page_)
        page_->answer(QStringLiteral("callbacktest"));
}

void DOCWebViewController::removeAllScriptMsgHandle()
{
    if (page_)
        page_->removeMessageHandlers();
}

} // namespace qn
