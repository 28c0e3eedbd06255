// The web-page tab in a real web view, its pages served by the fake site.
#include "DOCWebViewController.h"
#include "FailView.h"
#include "PageSet.h"
#include "WebHostPage.h"
#include "WebViews.h"
#include "support_web.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>
#include <QWebEngineLoadingInfo>

using namespace qn;
using namespace qn::test;

namespace {

// Texts that break naive quoting, as a script literal written by hand.
const char *kAwkwardScript = R"("a'b\"c\\d`e\nf\u2028g</script>h")";
const QString kAwkward = QStringLiteral("a'b\"c\\d`e\nf") + QChar(0x2028) + QStringLiteral("g</script>h");

class WebTab : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        servePage("/start.html", bridgePage(R"(["copy","early"])"));
        servePage("/second.html", "<html><body>second</body></html>");
        QGuiApplication::clipboard()->setText("before");
    }
    void TearDown() override
    {
        delete tab;
        WebTest::TearDown();
    }

    // A tab on address with the window's callbacks recorded.
    void open(const QString &address, bool firstPage = false)
    {
        tab = new DOCWebViewController;
        tab->urlStr = address;
        tab->FirstPage = firstPage;
        tab->webclick = [this](const QString &url) { opened << url; };
        tab->clickBlock = [this](const QString &type) { clicked << type; };
        tab->view()->resize(800, 600);
        tab->view()->show();
    }
    bool loaded(const QString &address) { return waitForPage(tab->page(), QUrl(address)); }
    QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    void send(const QString &bodyScript) { evaluate(tab->page(), "send(" + bodyScript + ")"); }
    // Waits until the tab has handled every message the page posted.
    void postsHandled() { ASSERT_TRUE(waitForPagePostsHandled(tab->page())); }

    DOCWebViewController *tab = nullptr;
    QStringList opened;
    QStringList clicked;
};

} // namespace

TEST_F(WebTab, CommandsFromTheSite)
{
    open(siteUrl("/start.html"));
    ASSERT_TRUE(loaded(siteUrl("/start.html")));
    // Posted while the page was still loading: queued, then delivered.
    ASSERT_TRUE(waitUntil([&] { return clipboard() == "early"; }));

    send(QStringLiteral("['copy', %1]").arg(kAwkwardScript));
    ASSERT_TRUE(waitUntil([&] { return clipboard() == kAwkward; }));
    send("['copy', 'abc']");
    ASSERT_TRUE(waitUntil([&] { return clipboard() == "abc"; }));

    send("['config', 'vip', 'more']");
    send("['openurl', '" + siteUrl("/p-9.html") + "']");
    ASSERT_TRUE(waitUntil([&] { return !clicked.isEmpty() && !opened.isEmpty(); }));
    EXPECT_EQ(clicked, QStringList{"vip"});
    EXPECT_EQ(opened, QStringList{siteUrl("/p-9.html")});

    // The legacy name reaches the same table with its two arguments.
    evaluate(tab->page(), "window.external.CppCall('copy', 'legacy')");
    ASSERT_TRUE(waitUntil([&] { return clipboard() == "legacy"; }));

    // Shapes that are no command change nothing.
    clicked.clear();
    opened.clear();
    for (const char *body : {"'copy'", "['copy']", "[]", "{}", "['paste', 'x']", "['copy', 5]", "null",
                             "['openurl', 'file:///etc/passwd']", "['openurl', 'javascript:alert(1)']",
                             "['openurl', 'data:text/html,x']", "['openurl', '/p-1.html']"})
        send(body);
    evaluate(tab->page(), "window.external.CppCall('copy')");
    evaluate(tab->page(), "window.webkit.messageHandlers.Other && window.webkit.messageHandlers.Other.postMessage(['copy','x'])");
    postsHandled();
    EXPECT_EQ(clipboard(), "legacy");
    EXPECT_TRUE(clicked.isEmpty());
    EXPECT_TRUE(opened.isEmpty());

    // Answers: name(args) with each argument intact in the page.
    tab->page()->answer("recv", {kAwkward, "b"});
    tab->buttonclick();  // "callbacktest()" is not defined here: an error, ignored
    tab->page()->answer("", {"never"});
    ASSERT_TRUE(waitUntil([&] { return evaluate(tab->page(), "answers.length").toInt() == 1; }));
    waitForPageCaughtUp(tab->page());
    const QJsonArray answers = QJsonDocument::fromJson(evaluate(tab->page(), "JSON.stringify(answers)").toString().toUtf8()).array();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.at(0).toArray(), (QJsonArray{kAwkward, "b"}));

    // Once the bridge is given up nothing more arrives.
    tab->removeAllScriptMsgHandle();
    send("['copy', 'after']");
    postsHandled();
    EXPECT_EQ(clipboard(), "legacy");
}

TEST_F(WebTab, OtherHostsAreNotHeard)
{
    open(otherUrl("/start.html"));
    ASSERT_TRUE(loaded(otherUrl("/start.html")));
    send("['copy', 'x']");
    send("['config', 'vip']");
    evaluate(tab->page(), "window.external.CppCall('copy', 'y')");
    postsHandled();
    EXPECT_EQ(clipboard(), "before");
    EXPECT_TRUE(clicked.isEmpty());
}

// The page's channel publishes one object with one method of ours.
TEST_F(WebTab, OnePublishedMethod)
{
    open(siteUrl("/start.html"));
    ASSERT_TRUE(loaded(siteUrl("/start.html")));
    // The page's own client of the channel (the shim keeps its copy to
    // itself).
    QFile library(":/qtwebchannel/qwebchannel.js");
    ASSERT_TRUE(library.open(QIODevice::ReadOnly));
    evaluate(tab->page(), QString::fromUtf8(library.readAll()));
    evaluate(tab->page(), R"(
        new QWebChannel(qt.webChannelTransport, function(channel) {
          var names = [];
          for (var o in channel.objects)
            for (var k in channel.objects[o])
              // Methods of the host, not the client's own helpers.
              if (typeof channel.objects[o][k] === 'function' && k.indexOf('(') < 0 &&
                  ['propertyUpdate', 'signalEmitted', 'toJSON', 'unwrapProperties', 'unwrapQObject'].indexOf(k) < 0)
                names.push(o + '.' + k);
          window.probe = channel.objects.quillnestBridge;
          window.members = names.sort().join(',');
        }))");
    ASSERT_TRUE(waitUntil([&] { return evaluate(tab->page(), "typeof window.members").toString() == "string"; }));
    // QObject's own deleteLater is listed, but the channel refuses it for
    // an object the host registered: the bridge stays.
    EXPECT_EQ(evaluate(tab->page(), "window.members").toString().toStdString(),
              "quillnestBridge.deleteLater,quillnestBridge.post");
    evaluate(tab->page(), "window.probe.deleteLater()");
    postsHandled();
    EXPECT_TRUE(tab->page()->hasMessageHandlers());
    tab->removeAllScriptMsgHandle();
    EXPECT_FALSE(tab->page()->hasMessageHandlers());
}

TEST_F(WebTab, LinksFollowThePolicy)
{
    open(siteUrl("/start.html"));
    ASSERT_TRUE(loaded(siteUrl("/start.html")));
    // A document link opens the document and leaves the page.
    evaluate(tab->page(), "document.getElementById('doc').click()");
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{siteUrl("/p-123.html")});
    EXPECT_EQ(tab->page()->url(), QUrl(siteUrl("/start.html")));
    EXPECT_EQ(site.hitCount("/p-123.html"), 0);
    // A link for a new window loads in this tab.
    evaluate(tab->page(), "document.getElementById('blank').click()");
    ASSERT_TRUE(loaded(siteUrl("/second.html")));
    // In-place navigation keeps the stored address.
    EXPECT_EQ(tab->urlStr, siteUrl("/start.html"));
}

TEST_F(WebTab, SearchPageLoadsFromOurFolder)
{
    writeFile(pageSet + "/search_vexto.html", bridgePage());
    open("/elsewhere/SelvoDisk.bundle/search_vexto.html?cc=0");
    const QUrl expected = pageSetFileUrl("search_vexto.html", "cc=0");
    ASSERT_TRUE(waitForPage(tab->page(), expected));
    EXPECT_EQ(evaluate(tab->page(), "location.search").toString(), "?cc=0");
    // Our own page may drive the window.
    send("['config', 'his']");
    ASSERT_TRUE(waitUntil([&] { return !clicked.isEmpty(); }));
    EXPECT_EQ(clicked, QStringList{"his"});
}

TEST_F(WebTab, FailureOverlayAndRefresh)
{
    open(siteUrl("/start.html"));
    ASSERT_TRUE(loaded(siteUrl("/start.html")));
    // An error status is a page, not a failure: told after the tab's own
    // handler of the load's end has run.
    const QUrl missing(siteUrl("/missing.html"));
    bool missingEnded = false;
    QObject receiver;
    QObject::connect(tab->page(), &QWebEnginePage::loadingChanged, &receiver,
                     [&](const QWebEngineLoadingInfo &info) {
                         if (info.url() == missing && info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                             missingEnded = true;
                     });
    evaluate(tab->page(), "location.href = '/missing.html'");
    ASSERT_TRUE(loaded(siteUrl("/missing.html")));
    ASSERT_TRUE(waitUntil([&] { return missingEnded; }));
    EXPECT_FALSE(tab->failView()->isVisible());

    // The connection is cut rather than the site stopped: a stopped site's
    // port may be taken by another socket before it could listen again.
    site.on("/missing.html", [](const fakesite::Request &) { return fakesite::Reply::dropped(); });
    site.on("/start.html", [](const fakesite::Request &) { return fakesite::Reply::dropped(); });
    tab->page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(waitUntil([&] { return tab->failView()->isVisible(); }));
    FailView *overlay = tab->failView();
    EXPECT_EQ(overlay->parentWidget(), tab->view());
    EXPECT_EQ(overlay->geometry(), tab->view()->rect());
    // Its close button does nothing on a tab.
    overlay->closebutton->click();
    EXPECT_TRUE(overlay->isVisible());

    // Answering again: refresh loads the stored address, not the page last
    // shown.
    servePage("/start.html", bridgePage(R"(["copy","early"])"));
    site.clearRequests();
    overlay->refreshButton()->click();
    EXPECT_FALSE(overlay->isVisible());
    ASSERT_TRUE(loaded(siteUrl("/start.html")));
    EXPECT_EQ(site.hitCount("/start.html"), 1);
    EXPECT_EQ(site.hitCount("/missing.html"), 0);
    EXPECT_EQ(tab->failView(), overlay);
}

TEST_F(WebTab, ClickInThePageRunsSearchclick)
{
    open(siteUrl("/start.html"));
    int clicks = 0;
    tab->searchclick = [&] { ++clicks; };
    ASSERT_TRUE(loaded(siteUrl("/start.html")));
    QWidget *surface = tab->wkWebView()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(clicks, 1);
    // Without the callback a click is the page's alone.
    tab->searchclick = nullptr;
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(clicks, 1);
}
