/*
 * Shared setup and waiting helpers for the web view tests. A static initializer switches to the
 * off-the-record profile when the test binary loads. WebTest points both site bases and a fresh
 * page-set folder at the fake site for each test, and undoes them in reverse order in TearDown.
 * evaluate turns the asynchronous runJavaScript into a blocking call, and waitForPagePostsHandled
 * builds on it: it sends questions on the page's own channel transport, catches their answers
 * before the page's client sees them, and polls until they arrive.
 */
#include "support_web.h"

#include "PageSet.h"
#include "SelvoDiskViewController.h"
#include "SiteSettings.h"
#include "WebProfile.h"
#include "support_site_replies.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWebEnginePage>

#include <cstdlib>
#include <memory>

namespace qn::test {

namespace {

// Before the web engine starts: the off-the-record profile.
const bool kConfigured = [] {
    useOffTheRecordWebProfile();
    return true;
}();

} // namespace

QVariant evaluate(QWebEnginePage *page, const QString &script, int timeoutMs)
{
    // The slot is shared with the callback because on timeout evaluate returns first and the
    // callback may still run later; an empty optional means no answer yet, so even an invalid
    // QVariant result ends the wait.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    waitUntil([result] { return result->has_value(); }, timeoutMs);
    return result->value_or(QVariant());
}

bool waitForPage(QWebEnginePage *page, const QUrl &url, int timeoutMs)
{
    // The URL alone is not enough, since it changes before the new document has loaded; each poll
    // makes a nested evaluate.
    return waitUntil([&] { return page->url() == url && evaluate(page, "document.readyState") == "complete"; },
                     timeoutMs);
}

namespace {

// Sends a channel question of the page's own ("init", which lists the
// published objects and calls nothing) with this id and takes its answer
// off the transport before the page's client sees it; false when the page
// has no transport.
const char *kAskChannel = R"((function(id) {
  var t = window.qt && window.qt.webChannelTransport;
  if (!t) return false;
  var asked = window.__qnChannelQuestions = window.__qnChannelQuestions || {};
  if (!(t.onmessage && t.onmessage.__qnQuestions)) {
    var next = t.onmessage;
    var take = function(message) {
      var data = message && message.data;
      try { if (typeof data === 'string') data = JSON.parse(data); } catch (e) { data = null; }
      if (data && data.type === 10 && typeof data.id === 'string' && data.id in asked) {
        asked[data.id] = true;
        return;
      }
      if (typeof next === 'function') return next.apply(this, arguments);
    };
    take.__qnQuestions = true;
    t.onmessage = take;
  }
  asked[id] = false;
  t.send(JSON.stringify({type: 3, id: id}));
  return true;
})(%1))";

// Reads back what the interceptor in kAskChannel recorded: 'gone' once the transport has
// disappeared, 'answered' after an answer with this id was caught, else 'waiting'.
const char *kChannelAnswer = R"((function(id) {
  if (!(window.qt && window.qt.webChannelTransport)) return 'gone';
  return (window.__qnChannelQuestions || {})[id] === true ? 'answered' : 'waiting';
})(%1))";

} // namespace

bool waitForPagePostsHandled(QWebEnginePage *page)
{
    // Static so that every question id is unique for the whole run, and an answer to an earlier,
    // abandoned question never matches a later one.
    static int asked = 0;
    // The first answer also shows the page's client ready, so messages it
    // held back until then have gone out too: the second question follows
    // every one of them.
    for (int round = 0; round < 2; ++round) {
        // The id carries its JSON quotes, so it drops into %1 as a string literal, for example
        // "qn-question-1".
        const QString id = QStringLiteral("\"qn-question-%1\"").arg(++asked);
        // No transport means no channel to wait on, which counts as done.
        if (!evaluate(page, QString::fromLatin1(kAskChannel).arg(id)).toBool())
            return true;
        QString answer;
        if (!waitUntil([&] {
                answer = evaluate(page, QString::fromLatin1(kChannelAnswer).arg(id)).toString();
                return answer != QLatin1String("waiting");
            }))
            return false;
        // The channel went away while waiting, which also counts as done; only a timeout above
        // returns false.
        if (answer == QLatin1String("gone"))
            return true;
    }
    return true;
}

void waitForPageCaughtUp(QWebEnginePage *page)
{
    // Three rounds also deliver events posted by the handlers of earlier rounds, up to that depth.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents();
    // A trivial script as a round trip: its result comes back only after the scripts queued before
    // it have run in the page.
    evaluate(page, QStringLiteral("0"));
}

QByteArray bridgePage(const QString &firstMessageJson)
{
    QByteArray html = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>bridge</title><script>
window.answers = [];
function recv() { answers.push(Array.prototype.slice.call(arguments)); }
function send(body) { window.webkit.messageHandlers.MacCall.postMessage(body); }
)";
    if (!firstMessageJson.isEmpty())
        html += "send(" + firstMessageJson.toUtf8() + ");\n";
    html += "</script></head><body><a id=\"doc\" href=\"/p-123.html\">doc</a>"
            "<a id=\"blank\" target=\"_blank\" href=\"/second.html\">blank</a>"
            "<a id=\"plain\" href=\"/second.html\">plain</a></body></html>";
    return html;
}

void WebTest::SetUp()
{
    ASSERT_TRUE(kConfigured);
    ASSERT_TRUE(site.start());
    // Both bases name the fake site, so its pages count as the configured site and API requests
    // reach it.
    SiteSettings::setSiteBase(site.baseUrl());
    SiteSettings::setApiBase(site.baseUrl());
    pageSet = freshFolder("pageset");
    setPageSetFolder(pageSet);
}

void WebTest::TearDown()
{
    setPageSetFolder({});
    SiteSettings::reset();
    site.stop();
}

void WebTest::servePage(const QString &path, const QByteArray &html)
{
    // html is captured by value since the handler may run after this call returns.
    site.on(path, [html](const fakesite::Request &) {
        fakesite::Reply reply = fakesite::Reply::text(html);
        reply.contentType = "text/html; charset=utf-8";
        return reply;
    });
}

QString WebTest::otherUrl(const QString &path) const
{
    return QStringLiteral("http://localhost:%1%2").arg(site.port()).arg(path);
}

QString sourcePageSetFolder()
{
    return QStringLiteral(QN_TEST_SOURCE_DIR "/../resources/SelvoDisk.bundle");
}

std::unique_ptr<SelvoDiskViewController> showDrivePage()
{
    setPageSetFolder(sourcePageSetFolder());
    auto host = std::make_unique<SelvoDiskViewController>();
    host->loadWithUrlStr(pageSetFolder() + "/default.html");
    host->view()->resize(1000, 640);
    host->view()->show();
    return host;
}

void closeDrivePage(std::unique_ptr<SelvoDiskViewController> &host)
{
    host.reset();
    // Its requests still on their way end here, not in the next test.
    waitUntil(siteRepliesHandled);
}

} // namespace qn::test
