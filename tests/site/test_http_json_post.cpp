// HttpTool's JSON POST: the body and header as given, nothing added, and
// a time-out of its own.
#include "FakeSite.h"
#include "HttpTool.h"
#include "TestAuthority.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <gtest/gtest.h>

using qn::HttpError;
using qn::HttpTool;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;

namespace {

// Counts each callback separately, so a test can tell "exactly one outcome" apart from none or
// two. It keeps the last body or error.
struct JsonOutcome {
    int successes = 0;
    int failures = 0;
    QByteArray body;
    HttpError error;
};

// Blocks until either callback has run, so each test can read out right after the call. timeoutMs
// is passed straight through to postJsonWithURL.
void postJson(const QString &url, const QByteArray &json, JsonOutcome &out, int timeoutMs = 0)
{
    HttpTool::postJsonWithURL(
        url, json,
        [&out](const QByteArray &b) {
            ++out.successes;
            out.body = b;
        },
        [&out](const HttpError &e) {
            ++out.failures;
            out.error = e;
        },
        timeoutMs);
    EXPECT_TRUE(qn::test::waitUntil([&] { return out.successes + out.failures > 0; }, 10000));
}

TEST(HttpJsonPost, SendsTheBodyAsGiven)
{
    FakeSite site;
    ASSERT_TRUE(site.start());
    site.on("/j", [](const qn::fakesite::Request &) { return Reply::text("{\"result\":0}"); });
    JsonOutcome out;
    // %2B must arrive untouched in the target, so the address is sent without being re-encoded.
    postJson(site.url("/j?a=1&b=%2B"), R"({"k":"v"})", out);
    EXPECT_EQ(out.successes, 1);
    EXPECT_EQ(out.body, R"({"result":0})");
    const auto r = site.requests("/j").last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/j?a=1&b=%2B");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, R"({"k":"v"})");
    // Nothing is added to the address, unlike the form requests, which add a client marker.
    EXPECT_FALSE(r.has("client"));
}

TEST(HttpJsonPost, TimesOutOnItsOwnClock)
{
    FakeSite site;
    ASSERT_TRUE(site.start());
    site.script("/slow", Reply::text("late").after(3000));
    JsonOutcome out;
    QElapsedTimer clock;
    clock.start();
    // 300 is this request's own time-out. The reply is held by after(3000) and the check allows
    // 2500 ms, so only that time-out can end the request in time.
    postJson(site.url("/slow"), "{}", out, 300);
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.error.code, QNetworkReply::TimeoutError);
}

// The body may carry a token in its address: it never reaches a peer
// whose certificate no trusted authority vouches for.
TEST(HttpJsonPost, VerifiesCertificates)
{
    using qn::fakesite::TestAuthority;
    ASSERT_TRUE(TestAuthority::shared().isValid()) << TestAuthority::shared().error().toStdString();
    FakeSite site;
    // The test authority issued the certificate but is never made trusted here, so the handshake
    // must fail.
    ASSERT_TRUE(site.startHttps(TestAuthority::shared().issue(TestAuthority::loopbackNames())));
    JsonOutcome out;
    postJson(site.url("/j?token=secret"), "{}", out);
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.error.code, QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(site.requestCount(), 0);
}

TEST(HttpJsonPost, RefusesAddressesThatAreNotFetched)
{
    JsonOutcome out;
    // A file address is refused with HttpTool's own code instead of going to the network.
    postJson("file:///etc/passwd", "{}", out);
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.error.code, HttpError::kUnsupportedAddress);
}

} // namespace
