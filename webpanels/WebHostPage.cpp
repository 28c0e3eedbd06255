/*
 * Sets up the page of every web panel and both directions of its script bridge. Each page makes a
 * random token and publishes one BridgeEndpoint on its own QWebChannel. It also injects a script
 * that carries the same token and the channel library, and runs in the main frame before the
 * page's scripts. A message goes from the shim through post and the sink to received, which checks
 * the page address and parses the body before handing it to messageHandler. Scripts sent back go
 * through evaluate. Load results reach loadSucceeded or loadFailed, and removeMessageHandlers
 * tears the bridge down for good.
 */
#include "WebHostPage.h"

#include "BridgeMessages.h"
#include "MainThread.h"
#include "SiteLinks.h"
#include "WebProfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace qn {

// The one object a page's channel publishes. Its only method takes the
// page's messages; it checks the shim's token, so a frame that did not
// get the shim (a subframe of another origin) cannot post.
class BridgeEndpoint : public QObject {
    Q_OBJECT

public:
    // The sink is the only way out of the endpoint; the page passes a lambda that holds it weakly.
    BridgeEndpoint(QString token, std::function<void(const QString &, const QString &)> sink)
        : token_(std::move(token)), sink_(std::move(sink))
    {
    }

    // Called from the page through the channel. A wrong token or a missing sink drops the message
    // without any reply to the page.
    Q_INVOKABLE void post(const QString &token, const QString &handler, const QString &json)
    {
        if (token == token_ && sink_)
            sink_(handler, json);
    }

private:
    // Fixed for the life of the endpoint; the shim of the same page embeds this value.
    const QString token_;
    std::function<void(const QString &, const QString &)> sink_;
};

namespace {

// The registration name and the shim's channel.objects lookup (%4) both use this constant, so the
// two always agree.
constexpr const char *kEndpointName = "quillnestBridge";

// The library text is read once per process and cached. It is empty when the resource cannot be
// opened.
QString channelLibrary()
{
    static const QString source = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return source;
}

// The page's side of the bridge. The channel library is wrapped in the
// same closure, so the page sees neither it nor the token.
QString shimSource(const QString &token, const QStringList &legacyNames)
{
    // The legacy names are written as a compact JSON array, so the script gets an array literal;
    // {"CppCall"} becomes ["CppCall"].
    const QString names = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(legacyNames)).toJson(QJsonDocument::Compact));
    // Messages posted before the channel is ready are queued, then flushed in order once the
    // endpoint object arrives. A body that JSON.stringify cannot handle is dropped, and undefined
    // is sent as null. window.webkit and window.external are defined as frozen, non-configurable
    // values, so page scripts cannot replace them. The local "module" shadows any page global of
    // that name inside the closure.
    return QStringLiteral(R"JS((function() {
'use strict';
var module;
%1
var token = %2, legacyNames = %3;
var transport = window.qt && window.qt.webChannelTransport;
var endpoint = null, queue = [];
function send(name, body) {
  var text;
  try { text = JSON.stringify(body === undefined ? null : body); } catch (e) { return; }
  if (text === undefined) text = 'null';
  if (endpoint) endpoint.post(token, name, text); else queue.push([name, text]);
}
if (transport) {
  new QWebChannel(transport, function(channel) {
    endpoint = channel.objects.%4;
    var waiting = queue;
    queue = [];
    waiting.forEach(function(m) { endpoint.post(token, m[0], m[1]); });
  });
}
var handlers = Object.freeze({MacCall: Object.freeze({postMessage: function(body) { send('MacCall', body); }})});
try { Object.defineProperty(window, 'webkit', {value: Object.freeze({messageHandlers: handlers}), configurable: false}); } catch (e) {}
if (legacyNames.length) {
  var external = {};
  legacyNames.forEach(function(name) {
    external[name] = function() { send(name, Array.prototype.slice.call(arguments)); };
  });
  try { Object.defineProperty(window, 'external', {value: Object.freeze(external), configurable: false}); } catch (e) {}
}
})();
)JS")
        .arg(channelLibrary(), jsonStringLiteral(token), names, QLatin1String(kEndpointName));
}

} // namespace

WebHostPage::WebHostPage(const WebHostOptions &options, QObject *parent)
    : QWebEnginePage(sharedWebProfile(), parent)
{
    QWebEngineSettings *s = settings();
    s->setFontSize(QWebEngineSettings::MinimumFontSize, options.minimumFontSize);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);

    // A new token for each page, so a token from one page does not pass the check on another.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QPointer<WebHostPage> weak(this);
    endpoint_ = new BridgeEndpoint(token, [weak](const QString &handler, const QString &json) {
        if (weak)
            weak->received(handler, json);
    });
    // The page owns the endpoint; it is destroyed with the page.
    endpoint_->setParent(this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QLatin1String(kEndpointName), endpoint_);
    // The channel is in the main world, the same world as the shim, so the shim finds
    // qt.webChannelTransport there.
    setWebChannel(channel_, QWebEngineScript::MainWorld);

    QWebEngineScript shim;
    shim.setName(QStringLiteral("quillnest-bridge"));
    shim.setSourceCode(shimSource(token, options.legacyNames));
    // The script runs at document creation, before any page script, so its defineProperty calls
    // come first.
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    // Subframes get no shim. Without the token they cannot pass the endpoint's check.
    shim.setRunsOnSubFrames(false);
    // removeMessageHandlers finds this script again by its name, "quillnest-bridge".
    scripts().insert(shim);

    connect(this, &QWebEnginePage::loadingChanged, this, &WebHostPage::loadingChangedTo);
    // The request is not accepted as a new view; load sends the address through
    // acceptNavigationRequest like any other navigation.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        // No second window or view: the address loads here instead.
        load(request.requestedUrl());
    });
}

WebHostPage::~WebHostPage() = default;

void WebHostPage::received(const QString &handler, const QString &json)
{
    // channel_ is null after removeMessageHandlers, so messages still in flight are dropped.
    if (!channel_ || !messageHandler)
        return;
    // The sender is judged by the address of the page that holds the shim.
    if (!isTrustedPageUrl(url()))
        return;
    // A body that parseBridgeBody rejects is dropped without calling the handler.
    const std::optional<QJsonValue> body = parseBridgeBody(json);
    if (!body)
        return;
    messageHandler(handler, *body);
}

void WebHostPage::answer(const QString &name, const QList<ScriptArgument> &arguments)
{
    // An empty script from answerScript ends in evaluate's empty check.
    evaluate(answerScript(name, arguments));
}

void WebHostPage::evaluate(const QString &script)
{
    if (script.isEmpty())
        return;
    // The script runs on the main thread without a result callback, so its value and errors are
    // ignored.
    postToMain(this, [this, script] { runJavaScript(script); });
}

void WebHostPage::removeMessageHandlers()
{
    if (!channel_)
        return;
    // Steps to take the bridge down: unpublish the endpoint, detach the channel, and remove the
    // shim so later loads lack it. The channel is then deleted later, not at once. Nulling
    // channel_ makes hasMessageHandlers false and makes received drop everything.
    channel_->deregisterObject(endpoint_);
    setWebChannel(nullptr);
    for (const QWebEngineScript &script : scripts().find(QStringLiteral("quillnest-bridge")))
        scripts().remove(script);
    channel_->deleteLater();
    channel_ = nullptr;
    messageHandler = nullptr;
}

bool WebHostPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // With no policy set, every navigation is accepted.
    if (navigationPolicy)
        return navigationPolicy(url, type, isMainFrame);
    return true;
}

// Alerts are swallowed; nothing is shown.
void WebHostPage::javaScriptAlert(const QUrl &, const QString &) {}

bool WebHostPage::javaScriptConfirm(const QUrl &, const QString &)
{
    return true;
}

// "http" is written only when Qt passes a result pointer; the prompt counts as accepted either
// way.
bool WebHostPage::javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *result)
{
    if (result)
        *result = QStringLiteral("http");
    return true;
}

// Only a success or a failure status does anything; a load that has just started is ignored.
void WebHostPage::loadingChangedTo(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        if (loadSucceeded)
            loadSucceeded();
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // An error status from the server shows its page; a load replaced by
    // another (or cancelled by the policy) is no failure either.
    constexpr int kAborted = -3;
    // A 404, for example, comes in the HTTP status domain and shows the server's page, so it is
    // not reported. An aborted load (kAborted) is not reported either.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain || info.errorCode() == kAborted)
        return;
    if (loadFailed)
        loadFailed();
}

} // namespace qn

#include "WebHostPage.moc"
