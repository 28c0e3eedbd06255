// The fake site is what every site test stands on: its decoding, dispatch
// and byte serving are checked here against a plain network client.
#include "DocBase64.h"
#include "FakeSite.h"
#include "HttpTool.h"
#include "SiteSettings.h"
#include "TestAuthority.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;

namespace {

struct Fetched {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentRange;
};

// Sends one request through a plain Qt client and waits by polling until it finishes. HEAD goes
// through head() and any other method, including the default "GET", through sendCustomRequest.
// Status, body, error and the raw Content-Range header are read after the reply has finished.
Fetched fetch(const QString &url, const QByteArray &method = "GET", const QByteArray &range = {})
{
    // Made once and parented to the application object, so every fetch in the run shares this
    // manager and nothing here deletes it.
    static QNetworkAccessManager *nam = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request{QUrl(url)};
    // An empty range sends no Range header at all, which the plain 200 case and the HEAD check of
    // "range" depend on.
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply *reply = method == "HEAD" ? nam->head(request) : nam->sendCustomRequest(request, method);
    // EXPECT rather than ASSERT, so a timeout is recorded and whatever the reply holds is still
    // read and returned.
    EXPECT_TRUE(qn::test::waitUntil([&] { return reply->isFinished(); }));
    Fetched f;
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.body = reply->readAll();
    f.error = reply->error();
    f.contentRange = reply->rawHeader("Content-Range");
    // The reply is deleted later from the event loop; the returned Fetched keeps its own byte
    // arrays.
    reply->deleteLater();
    return f;
}

// Each test gets a fresh site that is started in SetUp. A failed start stops the test before its
// body runs.
class FakeSiteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(site.start()); }
    FakeSite site;
};

TEST_F(FakeSiteTest, DecodesPelkinAndDispatchesByAct)
{
    // encodedJson sends the JSON as base64 text, which is why the start body is decoded before it
    // is compared.
    site.onAct(qn::kAccountApiPath, "start5", Reply::encodedJson({{"result", 0}, {"token", "t"}}));
    site.onAct(qn::kAccountApiPath, "if_apple_allow", Reply::json({{"result", 1}}));
    // This path handler answers any act that has no reply of its own, so "unknown" gets a 400 and
    // the two named acts keep theirs.
    site.on(qn::kAccountApiPath, [](const Request &) { return Reply::text("no such act", 400); });

    // The form fields as one query string, with an empty token and a non-ASCII value. It is sent
    // base64-packed in the pelkin field, beside a plain debug field.
    const QString packed = QString::fromUtf8("act=start5&client=1&macid=en0|0a1b2c3d4e5f&token=&version=1.0&x=中");
    QByteArray startBody, allowBody;
    qn::HttpError otherError;
    // The three requests are sent without waiting on each other, so they may arrive in any order;
    // the POST is found by method further down.
    qn::HttpTool::postWithURL(site.url(qn::kAccountApiPath),
                              {{"pelkin", qn::DocBase64::base64StringFromText(packed)}, {"debug", "1"}},
                              [&](const QByteArray &b) { startBody = b; }, nullptr);
    qn::HttpTool::getWithURL(site.url(qn::kAccountApiPath), {{"act", "if_apple_allow"}},
                             [&](const QByteArray &b) { allowBody = b; }, nullptr);
    qn::HttpTool::getWithURL(site.url(qn::kAccountApiPath), {{"act", "unknown"}}, nullptr,
                             [&](const qn::HttpError &e) { otherError = e; });
    // A nonzero error code is the sign that the failure callback ran.
    ASSERT_TRUE(qn::test::waitUntil([&] {
        return !startBody.isEmpty() && !allowBody.isEmpty() && otherError.code != 0;
    }));

    EXPECT_EQ(qn::DocBase64::textFromBase64String(QString::fromLatin1(startBody)), R"({"result":0,"token":"t"})");
    EXPECT_EQ(allowBody, R"({"result":1})");
    EXPECT_EQ(otherError.code, 400);

    const QList<Request> got = site.requests(qn::kAccountApiPath);
    ASSERT_EQ(got.size(), 3);
    const auto start = std::find_if(got.begin(), got.end(), [](const Request &r) { return r.method == "POST"; });
    ASSERT_NE(start, got.end());
    // pelkinText is the decoded pelkin, byte for byte the string that was packed.
    EXPECT_EQ(start->pelkinText, packed);
    EXPECT_EQ(start->act(), "start5");
    // Fields from inside the pelkin and plain form fields are both read through value().
    EXPECT_EQ(start->value("macid"), "en0|0a1b2c3d4e5f");
    // A field sent empty is present: has() is true and value() is "".
    EXPECT_TRUE(start->has("token"));
    EXPECT_EQ(start->value("token"), "");
    EXPECT_EQ(start->value("x"), QString::fromUtf8("中"));
    EXPECT_EQ(start->value("debug"), "1");
    EXPECT_EQ(start->values("client"), QStringList{"1"});
    // Header lookup uses the lowercase name.
    EXPECT_FALSE(start->header("content-length").isEmpty());
}

// A pelkin that does not decode still gets recorded: no text and no fields, with the raw value
// kept under "pelkin".
TEST_F(FakeSiteTest, UndecodablePelkinIsRecordedWithoutFields)
{
    qn::HttpTool::postWithURL(site.url("/api"), {{"pelkin", "+/+/"}}, nullptr, nullptr);
    // No callbacks are given, so the wait is on the site's own request count.
    ASSERT_TRUE(qn::test::waitUntil([&] { return site.requestCount() == 1; }));
    const Request r = site.requests().first();
    EXPECT_TRUE(r.pelkinText.isNull());
    EXPECT_TRUE(r.pelkin.isEmpty());
    EXPECT_EQ(r.value("pelkin"), "+/+/");
}

// Scripted replies are queued per path and per path and act, and they are used before the handler.
// Trace: "/p?act=a" takes "act one"; "/p" takes "one"; "/p?act=a" has no act script left and takes
// the next path script "two" (its 503 status is not checked); "/p" has nothing queued and reaches
// the handler.
TEST_F(FakeSiteTest, ScriptedRepliesComeFirstAndInOrder)
{
    site.on("/p", [](const Request &) { return Reply::text("handler"); });
    site.script("/p", Reply::text("one"));
    site.script("/p", Reply::withStatus(503, "two"));
    site.scriptAct("/p", "a", Reply::text("act one"));
    const char *expected[][2] = {{"/p?act=a", "act one"}, {"/p", "one"}, {"/p?act=a", "two"}, {"/p", "handler"}};
    for (const auto &e : expected) {
        const Fetched f = fetch(site.url(e[0]));
        EXPECT_EQ(f.body, QByteArray(e[1])) << e[0];
    }
    EXPECT_EQ(site.requestCount(), 4);
    site.clearRequests();
    EXPECT_EQ(site.requestCount(), 0);
    // Only the count was cleared; an unregistered path answers 404.
    EXPECT_EQ(fetch(site.url("/unknown")).status, 404);
}

TEST_F(FakeSiteTest, DelayAndDropAreApplied)
{
    site.script("/slow", Reply::text("late").after(400));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(fetch(site.url("/slow")).body, "late");
    // Requires at least 380 ms, a little under the 400 asked for.
    EXPECT_GE(clock.elapsed(), 380);

    // A dropped reply closes the connection without an answer, so the client sees an error and no
    // HTTP status.
    site.on("/drop", [](const Request &) { return Reply::dropped(); });
    const Fetched f = fetch(site.url("/drop"));
    EXPECT_NE(f.error, QNetworkReply::NoError);
    EXPECT_EQ(f.status, 0);
}

TEST_F(FakeSiteTest, ServesStaticBytesWithRanges)
{
    QByteArray bytes;
    // The values 0..250 repeat, so slices taken at different offsets have different bytes.
    for (int i = 0; i < 1000; ++i)
        bytes.append(char(i % 251));
    site.serve("/getebt-k.ebt", bytes);
    struct Case {
        const char *range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    const Case cases[] = {
        {"", 200, bytes, ""},
        {"bytes=0-99", 206, bytes.left(100), "bytes 0-99/1000"},
        {"bytes=900-", 206, bytes.mid(900), "bytes 900-999/1000"},
        {"bytes=-10", 206, bytes.right(10), "bytes 990-999/1000"},
        {"bytes=990-5000", 206, bytes.mid(990), "bytes 990-999/1000"},
        {"bytes=1000-", 416, "", "bytes */1000"},
        {"bytes=50-10", 416, "", "bytes */1000"},
        {"bytes=0-1,5-6", 200, bytes, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        const Fetched f = fetch(site.url("/getebt-k.ebt"), "GET", c.range);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.body, c.body);
        EXPECT_EQ(f.contentRange, c.contentRange);
    }
    const Fetched head = fetch(site.url("/getebt-k.ebt"), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    // Requests are recorded in arrival order and the fetches run one after another, so index 1 is
    // the "bytes=0-99" case and the last one is the HEAD, which was sent with no Range.
    EXPECT_EQ(site.requests("/getebt-k.ebt").last().header("range"), QByteArray());
    EXPECT_EQ(site.requests("/getebt-k.ebt").at(1).header("range"), QByteArray("bytes=0-99"));
}

TEST_F(FakeSiteTest, KeepsConnectionsAliveAcrossRequests)
{
    site.on("/k", [](const Request &r) { return Reply::text(r.value("n").toUtf8()); });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, site.port());
    ASSERT_TRUE(socket.waitForConnected(3000));
    // Two requests in one write: both answered, in order, on one connection.
    socket.write("GET /k?n=1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /k HTTP/1.1\r\nHost: x\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\n\r\nn=a+b");
    QByteArray answer;
    ASSERT_TRUE(qn::test::waitUntil([&] {
        // The short wait lets data arrive between polls; everything read so far is kept in answer.
        socket.waitForReadyRead(10);
        answer += socket.readAll();
        return answer.count("HTTP/1.1 200") == 2 && answer.endsWith("a b");
    }));
    // The first reply's body comes before the second's.
    EXPECT_LT(answer.indexOf("\r\n\r\n1"), answer.indexOf("\r\n\r\na b"));
    EXPECT_EQ(site.connectionCount(), 1);
}

// No fixture here: this site is started over HTTPS with a certificate issued by the shared test
// authority for the loopback names.
TEST(FakeSiteHttps, ServesOverTlsForTheTestAuthority)
{
    const auto &authority = qn::fakesite::TestAuthority::shared();
    ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
    FakeSite site;
    ASSERT_TRUE(site.startHttps(authority.issue(qn::fakesite::TestAuthority::loopbackNames())));
    EXPECT_TRUE(site.baseUrl().startsWith("https://localhost:"));
    site.on("/s", [](const Request &r) { return Reply::text("tls " + r.value("q").toUtf8()); });

    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(site.url("/s?q=1"))};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The authority's certificate is added to the default trusted set, so the handshake is
    // verified against it.
    tls.addCaCertificates({authority.certificate()});
    request.setSslConfiguration(tls);
    // Declared after nam, so the reply is destroyed before its manager.
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    ASSERT_TRUE(qn::test::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->readAll(), "tls 1");
}

} // namespace
