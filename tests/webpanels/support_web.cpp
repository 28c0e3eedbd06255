#include "support_web.h"

#include "PageSet.h"
#include "SelvoDiskViewController.h"
#include "SiteSettings.h"
#include "WebProfile.h"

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
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    waitUntil([result] { return result->has_value(); }, timeoutMs);
    return result->value_or(QVariant());
}

bool waitForPage(QWebEnginePage *page, const QUrl &url, int timeoutMs)
{
    return waitUntil([&] { return page->url() == url && evaluate(page, "document.readyState") == "complete"; },
                     timeoutMs);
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
    waitUntil([] { return false; }, 100);
}

} // namespace qn::test
