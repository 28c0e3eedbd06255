#pragma once

#include "ScriptCall.h"

#include <QJsonValue>
#include <QPointer>
#include <QStringList>
#include <QWebEnginePage>

#include <functional>

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;

namespace qn {

class BridgeEndpoint;

// How a host sets up its page.
struct WebHostOptions {
    int minimumFontSize = 0;
    // Legacy script names given to the page on window.external, each
    // forwarding its arguments as an array ("CppCall"; the drive's
    // "CppCallEx" and "alert").
    QStringList legacyNames;
};

// The page of every web panel: the script bridge in both directions and
// the answers to the page's questions.
//
// Page to host: an injected script (main world, main frame only, before
// the page's own scripts) gives the page
// window.webkit.messageHandlers.MacCall.postMessage(body) and the legacy
// names; each message travels as JSON over one web channel whose single
// published object has one invokable. A message reaches `messageHandler`
// on the main thread only when the page's main-frame address is trusted
// (the site hosts or our page set); any other is dropped without answer.
//
// Host to page: `answer` and `evaluate` post the evaluation to the main
// thread, held weakly, and ignore its result and errors.
//
// Questions: alerts are dismissed unseen, confirmations answered yes,
// prompts answered "http"; a request for a new window loads in this page
// (through the navigation policy like any other load).
class WebHostPage : public QWebEnginePage {
    Q_OBJECT

public:
    explicit WebHostPage(const WebHostOptions &options, QObject *parent = nullptr);
    ~WebHostPage() override;

    // (handler name, body): "MacCall" with the posted body, or a legacy
    // name with its arguments as an array.
    std::function<void(const QString &handler, const QJsonValue &body)> messageHandler;
    // May this navigation happen? Empty: every navigation may.
    std::function<bool(const QUrl &url, NavigationType type, bool isMainFrame)> navigationPolicy;
    // A main-frame load failed before showing anything of its own (an
    // HTTP error status shows as a page and is no failure).
    std::function<void()> loadFailed;
    // A main-frame load has finished and shows its page.
    std::function<void()> loadSucceeded;

    void answer(const QString &name, const QList<ScriptArgument> &arguments = {});
    void evaluate(const QString &script);

    // Gives up the bridge for good: no later message reaches the host.
    void removeMessageHandlers();
    bool hasMessageHandlers() const { return channel_ != nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private:
    void received(const QString &handler, const QString &json);
    void loadingChangedTo(const QWebEngineLoadingInfo &info);

    QWebChannel *channel_ = nullptr;
    BridgeEndpoint *endpoint_ = nullptr;
};

} // namespace qn
