#pragma once

#include "WebPanels.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace qn {

class FailView;
class WebHostPage;
class WkwebView;

// A web-page tab: one page of the site, or our search page, filling its
// tab. Links follow the tab's policy (document links open documents,
// tag and book-list links may open further tabs); the page's commands
// "config", "openurl" and "copy" reach the window through the callbacks.
class DOCWebViewController : public QObject, public WebPageTab {
    Q_OBJECT

public:
    explicit DOCWebViewController(QObject *parent = nullptr);
    ~DOCWebViewController() override;

    QObject *object() override { return this; }
    // Builds the view and loads `urlStr` on first use.
    QWidget *view() override;
    WkwebView *wkWebView() const { return wkWebView_; }
    WebHostPage *page() const { return page_; }
    // Made on first failure, then kept.
    FailView *failView();

    // A given address that is not empty replaces `urlStr`; then `urlStr`
    // loads. An address that is neither http, https nor our search page
    // loads nothing.
    void loadWithUrlStr(const std::optional<QString> &address = std::nullopt);

    // Bridge entries: the command array, and the legacy two-argument form.
    void MacCall(const QJsonValue &body);
    void MacCall(const QJsonValue &command, const QJsonValue &argument);

    void copyString(const QString &text);
    // Evaluates "callbacktest()" in the page.
    void buttonclick();
    // Gives up the bridge for good.
    void removeAllScriptMsgHandle();

private:
    void setup();
    bool decideNavigation(const QUrl &url, int type, bool isMainFrame);
    void showFailure();

    QPointer<QWidget> view_;
    WkwebView *wkWebView_ = nullptr;
    WebHostPage *page_ = nullptr;
    FailView *failView_ = nullptr;
};

} // namespace qn
