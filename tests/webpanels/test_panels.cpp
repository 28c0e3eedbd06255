// The failure overlay, and the modal panel frame with a real web view.
#include "BaseView.h"
#include "FailView.h"
#include "PXMProgressIndicator.h"
#include "WebPanelController.h"
#include "WebViews.h"
#include "support_web.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

using namespace qn;
using namespace qn::test;

// Checks the overlay's layout at four sizes. The label is 160 by 20, its left edge 65 left of
// centre and 60 above it. The refresh button is 80 by 20, 40 left of centre at the centre's
// height. The close button is 45 square, 2 pixels in from the right and the top. For 401 by 301,
// integer halving gives a centre of (200, 150), so the label sits at (135, 90). At 0 by 0 the
// rules still hold, and the close button's x is -47.
TEST(FailViewLayout, CentredAndCornered)
{
    FailView overlay;
    overlay.show();
    // These compare the exact texts and the fill colour, so any change to them fails here.
    EXPECT_EQ(overlay.messageLabel()->text(), QStringLiteral("无法访问此页面"));
    EXPECT_EQ(overlay.refreshButton()->text(), QStringLiteral("刷新页面"));
    EXPECT_EQ(overlay.palette().color(QPalette::Window), QColor("#efefef"));
    for (const QSize size : {QSize(400, 480), QSize(1280, 800), QSize(401, 301), QSize(0, 0)}) {
        SCOPED_TRACE(size.width());
        overlay.resize(size);
        const int cx = size.width() / 2, cy = size.height() / 2;
        EXPECT_EQ(overlay.messageLabel()->geometry(), QRect(cx - 65, cy - 60, 160, 20));
        EXPECT_EQ(overlay.refreshButton()->geometry(), QRect(cx - 40, cy, 80, 20));
        EXPECT_EQ(overlay.closebutton->geometry(), QRect(size.width() - 47, 2, 45, 45));
    }
}

TEST(FailViewLayout, ButtonsRunTheirClosuresOnly)
{
    QWidget area;
    area.resize(300, 200);
    area.show();
    FailView overlay;
    // Nothing set: nothing happens and the overlay stays.
    overlay.showOver(&area);
    overlay.refreshButton()->click();
    overlay.closebutton->click();
    EXPECT_TRUE(overlay.isVisible());

    int refreshed = 0, closed = 0;
    // Each click must run its closure exactly once, so a closure connected twice would show up as
    // a count of 2.
    overlay.setButtonclick([&] { ++refreshed; });
    overlay.setCloseblock([&] { ++closed; });
    overlay.refreshButton()->click();
    overlay.closebutton->click();
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(closed, 1);

    // Laid again: still one overlay, following its area.
    overlay.showOver(&area);
    // findChildren finding the overlay shows that showOver made it a child of the area, and a
    // second call added nothing.
    EXPECT_EQ(area.findChildren<FailView *>().size(), 1);
    // After showOver, the overlay tracks later resizes of its area, and the close button is placed
    // again from the new width.
    area.resize(640, 480);
    EXPECT_EQ(overlay.geometry(), QRect(0, 0, 640, 480));
    EXPECT_EQ(overlay.closebutton->geometry(), QRect(640 - 47, 2, 45, 45));
}

namespace {

// A panel that records its messages and echoes them to the callback the
// page names: [word, callback, args…].
class EchoPanel : public WebPanelController {
public:
    // Holds the handler name and body of each message in the order they arrive; the tests read it
    // by index.
    QList<QPair<QString, QJsonValue>> received;

protected:
    // Element 1 names the page callback. Elements from 2 on are sent back through toString, which
    // gives "" for numbers, flags and null.
    void message(const QString &handler, const QJsonValue &body) override
    {
        received.append({handler, body});
        const QJsonArray array = body.toArray();
        QList<ScriptArgument> arguments;
        for (qsizetype i = 2; i < array.size(); ++i)
            arguments << array.at(i).toString();
        page()->answer(array.at(1).toString(), arguments);
    }
};

// Serves the bridge page and shows a 900 by 700 host window that each panel's view fills.
class Panel : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        servePage("/panel.html", bridgePage());
        host.resize(900, 700);
        host.show();
    }
    // Deletes whatever panel is left, so a test that deletes the panel itself must null the
    // pointer first.
    void TearDown() override
    {
        delete panel;
        WebTest::TearDown();
    }
    // urlStr is set before view() is first called, and each close request from the panel adds one
    // to closes.
    void open(const QString &address)
    {
        panel = new EchoPanel;
        panel->urlStr = address;
        panel->closeclick = [this] { ++closes; };
        QWidget *view = panel->view();
        view->setParent(&host);
        view->setGeometry(host.rect());
        view->show();
    }
    // Goes through wkWebView() on every call, so after a rebuild it returns the new view's page.
    QWebEnginePage *page() const { return panel->wkWebView()->page(); }

    QWidget host;
    EchoPanel *panel = nullptr;
    int closes = 0;
};

} // namespace

// The web view is 400 by 480 and centred in the back view. The spinner and close button exist only
// until the page loads; after that both return nullptr.
TEST_F(Panel, FrameUntilLoadedThenThePageCloses)
{
    open(siteUrl("/panel.html"));
    CustomWKWebView *web = panel->wkWebView();
    EXPECT_EQ(web->size(), QSize(400, 480));
    EXPECT_EQ(web->geometry().center(), panel->backView()->rect().center());
    EXPECT_EQ(panel->backView()->geometry(), panel->view()->rect());
    ASSERT_NE(panel->closeButton(), nullptr);
    EXPECT_EQ(panel->closeButton()->size(), QSize(45, 45));
    ASSERT_NE(panel->spinner(), nullptr);
    EXPECT_TRUE(panel->spinner()->isAnimating());
    // Before the page is there, the button closes the panel.
    panel->closeButton()->click();
    EXPECT_EQ(closes, 1);

    ASSERT_TRUE(waitForPage(page(), QUrl(siteUrl("/panel.html"))));
    // Polled, because the button may be removed after the load is reported.
    ASSERT_TRUE(waitUntil([&] { return panel->closeButton() == nullptr; }));
    EXPECT_EQ(panel->spinner(), nullptr);

    // Resizing the window keeps the web view centred.
    host.resize(1200, 900);
    // The view is not in a layout, so resizing the host alone would leave it at its old size.
    panel->view()->setGeometry(host.rect());
    EXPECT_EQ(web->geometry().center(), panel->backView()->rect().center());
}

TEST_F(Panel, MessagesKeepTheirTypesAndAnswersArriveIntact)
{
    open(siteUrl("/panel.html"));
    ASSERT_TRUE(waitForPage(page(), QUrl(siteUrl("/panel.html"))));
    // Quotes, backslash, backtick, newline, U+2028 and a closing script tag must all pass both
    // ways unchanged.
    const QString awkward = QStringLiteral("'\"\\`\n") + QChar(0x2028) + QStringLiteral("</script>");
    evaluate(page(), R"(send(['echo', 'recv', "'\"\\`\n\u2028</script>", 1, 2.5, true, null]))");
    evaluate(page(), "window.external.CppCall('echo', 'recv', 'x')");
    ASSERT_TRUE(waitUntil([&] { return panel->received.size() == 2; }));
    const QJsonArray body = panel->received.at(0).second.toArray();
    EXPECT_EQ(panel->received.at(0).first, "MacCall");
    EXPECT_EQ(body, (QJsonArray{"echo", "recv", awkward, 1, 2.5, true, QJsonValue()}));
    // The integer 1 arrives as a JSON number, not as text.
    EXPECT_TRUE(body.at(3).isDouble());
    EXPECT_EQ(panel->received.at(1).first, "CppCall");
    EXPECT_EQ(panel->received.at(1).second.toArray(), (QJsonArray{"echo", "recv", "x"}));

    // The page adds each answer it receives to its answers array; both answers are awaited before
    // reading it.
    ASSERT_TRUE(waitUntil([&] { return evaluate(page(), "answers.length").toInt() == 2; }));
    const QJsonArray answers =
        QJsonDocument::fromJson(evaluate(page(), "JSON.stringify(answers)").toString().toUtf8()).array();
    // The echo answers texts only: the numbers, flag and null go as "".
    EXPECT_EQ(answers.at(0).toArray(), (QJsonArray{awkward, "", "", "", ""}));
    EXPECT_EQ(answers.at(1).toArray(), QJsonArray{"x"});

    // Page questions are answered without showing anything.
    EXPECT_EQ(evaluate(page(), "confirm('sure?')").toBool(), true);
    EXPECT_EQ(evaluate(page(), "prompt('address?')").toString(), "http");
    EXPECT_TRUE(evaluate(page(), "alert('x'); 'after'").toString() == "after");
}

// A page from the other host can post messages, but the panel neither records them nor answers.
TEST_F(Panel, OtherHostGetsNoAnswer)
{
    open(otherUrl("/panel.html"));
    ASSERT_TRUE(waitForPage(page(), QUrl(otherUrl("/panel.html"))));
    evaluate(page(), "send(['echo', 'recv', 'x'])");
    evaluate(page(), "window.external.CppCall('echo', 'recv', 'y')");
    // Waiting for the posts to be handled first means an empty list shows refusal, not a message
    // still on its way.
    ASSERT_TRUE(waitForPagePostsHandled(page()));
    EXPECT_TRUE(panel->received.isEmpty());
    waitForPageCaughtUp(page());
    EXPECT_EQ(evaluate(page(), "answers.length").toInt(), 0);
}

TEST_F(Panel, FailureOverlayClosesOrRebuilds)
{
    // The connection is cut rather than the site stopped: a stopped site's
    // port may be taken by another socket before it could listen again.
    const QString address = siteUrl("/panel.html");
    site.on("/panel.html", [](const fakesite::Request &) { return fakesite::Reply::dropped(); });
    open(address);
    // The dropped connection shows the overlay over the whole web view and removes the spinner.
    ASSERT_TRUE(waitUntil([&] { return panel->failView()->isVisible(); }));
    FailView *overlay = panel->failView();
    EXPECT_EQ(overlay->parentWidget(), panel->wkWebView());
    EXPECT_EQ(overlay->geometry(), panel->wkWebView()->rect());
    EXPECT_EQ(panel->spinner(), nullptr);
    overlay->closebutton->click();
    EXPECT_EQ(closes, 1);

    // The page is served again before refresh, so the rebuilt view can load it.
    servePage("/panel.html", bridgePage());
    CustomWKWebView *before = panel->wkWebView();
    overlay->refreshButton()->click();
    EXPECT_FALSE(overlay->isVisible());
    // Refresh builds a new web view but keeps the same overlay object.
    EXPECT_NE(panel->wkWebView(), before);
    ASSERT_NE(panel->spinner(), nullptr);
    ASSERT_TRUE(waitForPage(page(), QUrl(address)));
    ASSERT_TRUE(waitUntil([&] { return panel->closeButton() == nullptr; }));
    EXPECT_EQ(panel->failView(), overlay);
}

TEST_F(Panel, DroppedWhileItsOverlayShows)
{
    site.on("/panel.html", [](const fakesite::Request &) { return fakesite::Reply::dropped(); });
    open(siteUrl("/panel.html"));
    ASSERT_TRUE(waitUntil([&] { return panel->failView()->isVisible(); }));
    // A QPointer becomes null when its object is deleted, which lets the test see the overlay go.
    QPointer<FailView> overlay = panel->failView();
    // Its close asks the owner to drop the panel, which takes the overlay
    // with its frame.
    overlay->closebutton->click();
    EXPECT_EQ(closes, 1);
    delete panel;
    // Set to null so TearDown does not delete the panel a second time.
    panel = nullptr;
    EXPECT_TRUE(overlay.isNull());
}
