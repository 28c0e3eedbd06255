/*
 * Drives HttpTool's static request calls (plain GET, a GET sent once, form POST, JSON POST,
 * multipart upload and download to a file) against a local FakeSite, checking what the site
 * recorded against what the callbacks reported. Each test registers or scripts replies on the
 * site, starts a request with callbacks built from an Outcome, and waits with waitUntil until one
 * of them has run. Where a late second callback or later traffic matters, the test also passes
 * roundTrip(site) before reading the counts or the site's request log. The shared HttpTool
 * instance keeps its time-out and extra CA certificates between calls, so the fixtures' TearDown
 * puts them back. The TLS fixture serves from certificates issued by a shared test authority, and
 * a last test covers SiteSettings loading.
 */
#include "FakeSite.h"
#include "HttpTool.h"
#include "MainThread.h"
#include "SiteSettings.h"
#include "TestAuthority.h"
#include "TestEnv.h"
#include "support_network_marks.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <malloc.h>

#include <thread>

using qn::HttpError;
using qn::HttpTool;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;
using qn::fakesite::TestAuthority;

namespace {

// What came back from one request: how often each callback ran, and whether
// it ran on the main thread.
struct Outcome {
    int successes = 0;
    int failures = 0;
    // Sticky: |= keeps a single off-main call visible even if later calls run on the main thread.
    bool offMain = false;
    QByteArray body;
    HttpError error;

    // The returned callback holds this pointer, so the Outcome must outlive the request. Tests
    // keep it on the stack and wait for done() before leaving.
    qn::HttpSuccess onSuccess()
    {
        return [this](const QByteArray &b) {
            ++successes;
            offMain |= !qn::isMainThread();
            body = b;
        };
    }
    qn::HttpFailure onFailure()
    {
        return [this](const HttpError &e) {
            ++failures;
            offMain |= !qn::isMainThread();
            error = e;
        };
    }
    // Tests wait on this, then check both counts to see that the outcome was told exactly once.
    bool done() const { return successes + failures > 0; }
};

class HttpToolTest : public ::testing::Test {
protected:
    // Each test gets a fresh site. /echo answers any method with "ok", so the parameter tests can
    // inspect the request as it was received.
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        site.on("/echo", [](const Request &) { return Reply::text("ok"); });
    }
    // The tool is a shared instance, so a time-out or certificate list set by one test would
    // otherwise carry into the next.
    void TearDown() override
    {
        HttpTool::sharedInstance().setTimeoutMs(HttpTool::kDefaultTimeoutMs);
        HttpTool::sharedInstance().setExtraCaCertificates({});
    }

    // Sends params to /echo as a GET or a form POST and returns the last request the site saw. If
    // none arrived it returns an empty Request, so the caller's checks still run and fail visibly.
    Request sendAndRecord(const char *method, const qn::HttpParams &params, Outcome &out)
    {
        if (QByteArray(method) == "GET")
            HttpTool::getWithURL(site.url("/echo"), params, out.onSuccess(), out.onFailure());
        else
            HttpTool::postWithURL(site.url("/echo"), params, out.onSuccess(), out.onFailure());
        EXPECT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
        const QList<Request> got = site.requests("/echo");
        return got.isEmpty() ? Request() : got.last();
    }

    FakeSite site;
};

TEST_F(HttpToolTest, ClientMarkerIsAlwaysOneAndValuesArriveIntact)
{
    const QString chinese = QString::fromUtf8("中文 文档 名称");
    // Each value holds something form encoding treats specially (+, &, =, %), non-ASCII text,
    // unreserved characters or nothing at all. Missing or doubled encoding therefore shows up as a
    // value mismatch.
    const qn::HttpParams params = {
        {"client", "0"},
        {"plus", "a+b+c"},
        {"amp", "x&y=z"},
        {"eq", "=="},
        {"pct", "100%41"},
        {"zh", chinese},
        {"safe", "A-z_0.9~"},
        {"empty", ""},
    };
    for (const char *method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        Outcome out;
        const Request r = sendAndRecord(method, params, out);
        EXPECT_EQ(out.successes, 1);
        EXPECT_EQ(out.body, QByteArray("ok"));
        EXPECT_EQ(r.method, QByteArray(method));
        // The caller's client=0 is replaced, not joined: there is exactly one client value, and it
        // is 1.
        EXPECT_EQ(r.values("client"), QStringList{"1"});
        for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
            if (it.key() != "client") {
                EXPECT_EQ(r.values(it.key()), QStringList{it.value()}) << it.key().toStdString();
            }
        }
        // A GET carries every value in the query and a POST every value in the form body, never
        // both.
        if (QByteArray(method) == "GET") {
            EXPECT_TRUE(r.body.isEmpty());
            EXPECT_TRUE(r.form.isEmpty());
        } else {
            EXPECT_TRUE(r.query.isEmpty());
            EXPECT_EQ(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
            // A bare "+" would read as a space on the site.
            EXPECT_FALSE(r.body.contains('+'));
            // %2B is the encoded '+' from the plus value.
            EXPECT_TRUE(r.body.contains("%2B"));
        }
    }
}

TEST_F(HttpToolTest, GetWithoutParametersStillSendsClientOne)
{
    Outcome out;
    const Request r = sendAndRecord("GET", {}, out);
    EXPECT_EQ(out.successes, 1);
    // With no parameters at all, the query is exactly client=1.
    EXPECT_EQ(r.target, QByteArray("/echo?client=1"));
}

TEST_F(HttpToolTest, ParametersJoinAQueryAlreadyInTheAddress)
{
    Outcome out;
    HttpTool::getWithURL(site.url("/echo?from=address"), {{"p", "1"}}, out.onSuccess(), out.onFailure());
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    // Checks that the address's own query and the added parameters share one query.
    const Request r = site.requests("/echo").value(0);
    EXPECT_EQ(r.value("from"), "address");
    EXPECT_EQ(r.value("p"), "1");
    EXPECT_EQ(r.values("client"), QStringList{"1"});
}

TEST_F(HttpToolTest, StatusOutsideTwoHundredsRunsOnlyTheFailureOnce)
{
    struct Case {
        int status;
    };
    // Covers 4xx and 5xx statuses. The same body is used each time, so the error must carry the
    // refusal's body and not a generic message.
    for (const Case c : {Case{404}, Case{403}, Case{500}, Case{503}}) {
        SCOPED_TRACE(c.status);
        site.script("/refused", Reply::withStatus(c.status, "the body of a refusal"));
        Outcome out;
        HttpTool::postWithURL(site.url("/refused"), {}, out.onSuccess(), out.onFailure());
        ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
        // roundTrip is also required after the first outcome, so a duplicate callback queued
        // behind it would already show in the counts below.
        ASSERT_TRUE(qn::test::roundTrip(site));
        EXPECT_EQ(out.successes, 0);
        EXPECT_EQ(out.failures, 1);
        EXPECT_FALSE(out.offMain);
        // For a status failure, code and status both hold the HTTP status.
        EXPECT_EQ(out.error.domain, "HTTP");
        EXPECT_EQ(out.error.code, c.status);
        EXPECT_EQ(out.error.status, c.status);
        EXPECT_EQ(out.error.body, QByteArray("the body of a refusal"));
    }
}

TEST_F(HttpToolTest, TwoHundredRangeIsSuccessWithTheRawBody)
{
    // Holds a NUL, 0xff and CRLF. The explicit size stops the embedded NUL from ending the array,
    // so any text handling of the body would change it.
    const QByteArray raw("\x00\xff binary \r\n body", 18);
    // 203 rather than 200 checks that the whole 2xx range counts as success.
    site.script("/raw", Reply::text(raw, 203));
    Outcome out;
    HttpTool::getWithURL(site.url("/raw"), {}, out.onSuccess(), out.onFailure());
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    ASSERT_TRUE(qn::test::roundTrip(site));
    EXPECT_EQ(out.successes, 1);
    EXPECT_EQ(out.failures, 0);
    EXPECT_FALSE(out.offMain);
    EXPECT_EQ(out.body, raw);
}

// A connection that keeps dropping ends the request with its failure,
// told once. A POST, or a GET that changes something, goes out once: a
// start or a report is never made twice by the network stack. A GET that
// changes nothing is tried again.
TEST_F(HttpToolTest, DroppedConnectionRunsTheFailureOnce)
{
    site.on("/drop", [](const Request &) { return Reply::dropped(); });
    // A plain GET, a GET sent once, and a form POST, each against a site that drops every
    // connection.
    for (const char *method : {"GET", "GET once", "POST"}) {
        SCOPED_TRACE(method);
        site.clearRequests();
        Outcome out;
        if (QByteArray(method) == "GET")
            HttpTool::getWithURL(site.url("/drop"), {}, out.onSuccess(), out.onFailure());
        else if (QByteArray(method) == "GET once")
            HttpTool::getOnceWithURL(site.url("/drop"), {}, out.onSuccess(), out.onFailure());
        else
            HttpTool::postWithURL(site.url("/drop"), {{"k", "v"}}, out.onSuccess(), out.onFailure());
        ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
        ASSERT_TRUE(qn::test::roundTrip(site));
        EXPECT_EQ(out.successes, 0);
        EXPECT_EQ(out.failures, 1);
        EXPECT_FALSE(out.offMain);
        EXPECT_EQ(out.error.domain, "QNetworkReply");
        EXPECT_NE(out.error.code, 0);
        // Only the plain GET may be sent again by the network layer, so only it may reach /drop
        // two or more times.
        if (QByteArray(method) == "GET")
            EXPECT_GE(site.hitCount("/drop"), 2);
        else
            EXPECT_EQ(site.hitCount("/drop"), 1);
    }
}

// A request crosses the close of the kept-alive connection it goes out on,
// and no answer comes. A GET that changes nothing is sent again on a new
// connection, as browsers do; a POST, or a GET that changes something, is
// not sent a second time, and its failure is told once as the closed
// connection.
TEST_F(HttpToolTest, AKeptAliveConnectionClosedBeforeTheAnswer)
{
    // The reply names the method it saw, so a resent GET's body proves what reached the site on
    // the second try.
    site.on("/ka", [](const Request &r) { return Reply::text("again " + r.method); });
    const struct {
        const char *name;
        const char *method;   // "GET", "ONCE" (a GET that changes something), "POST" or "JSON"
        Reply cut;
        bool resent;
    } cases[] = {
        {"GET, reset", "GET", Reply::dropped(), true},
        {"GET, closed", "GET", Reply::hungUp(), true},
        {"changing GET, reset", "ONCE", Reply::dropped(), false},
        {"changing GET, closed", "ONCE", Reply::hungUp(), false},
        {"POST, reset", "POST", Reply::dropped(), false},
        {"POST, closed", "POST", Reply::hungUp(), false},
        {"JSON POST, closed", "JSON", Reply::hungUp(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        site.clearRequests();
        // This warm-up GET leaves a kept-alive connection open for the next request to go out on.
        Outcome warm;
        HttpTool::getWithURL(site.url("/echo"), {}, warm.onSuccess(), warm.onFailure());
        ASSERT_TRUE(qn::test::waitUntil([&] { return warm.done(); }));
        ASSERT_EQ(warm.successes, 1);
        // The cut is scripted only after the warm-up, so the warm-up itself is answered normally.
        site.script("/ka", c.cut);
        Outcome out;
        const QByteArray method(c.method);
        if (method == "GET")
            HttpTool::getWithURL(site.url("/ka"), {}, out.onSuccess(), out.onFailure());
        else if (method == "ONCE")
            HttpTool::getOnceWithURL(site.url("/ka"), {}, out.onSuccess(), out.onFailure());
        else if (method == "POST")
            HttpTool::postWithURL(site.url("/ka"), {{"k", "v"}}, out.onSuccess(), out.onFailure());
        else
            HttpTool::postJsonWithURL(site.url("/ka"), "{}", out.onSuccess(), out.onFailure());
        ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
        ASSERT_TRUE(qn::test::roundTrip(site));
        const QList<Request> tries = site.requests("/ka");
        ASSERT_FALSE(tries.isEmpty());
        // The first try went on the connection the warm-up left open.
        EXPECT_EQ(tries.first().connection, site.requests("/echo").value(0).connection);
        // Resent case: the second try came on a new connection and its answer is the one reported.
        if (c.resent) {
            EXPECT_EQ(out.successes, 1);
            EXPECT_EQ(out.failures, 0);
            EXPECT_EQ(out.body, "again GET");
            ASSERT_EQ(tries.size(), 2);
            EXPECT_NE(tries.last().connection, tries.first().connection);
        } else {
            EXPECT_EQ(out.successes, 0);
            EXPECT_EQ(out.failures, 1);
            EXPECT_EQ(out.error.domain, "QNetworkReply");
            // Not resent: the one try's failure is reported as the closed connection, with no
            // second request.
            EXPECT_EQ(out.error.code, QNetworkReply::RemoteHostClosedError);
            EXPECT_EQ(tries.size(), 1);
        }
    }
}

// Every kind of request follows every kind of redirect. A GET and a
// download ask the new place with a GET. A POST answered 307 or 308 goes
// to the new place as the same POST with the same body; answered 301, 302
// or 303 it becomes a GET there, as browsers do. A request that may
// change something (a GET sent once, a POST, a JSON POST, an upload)
// reaches each place exactly once; a GET or a download is the network
// layer's to send, which may send it again (on a busy machine it sends a
// GET whose redirect it follows a second time on the same connection, and
// drops the answer), so it reaches each place at least once, always as a
// GET, and its outcome is told once.
TEST_F(HttpToolTest, RedirectsOfEveryKindAreFollowed)
{
    // Echoes the method and body, so the reply shows whether a redirect kept a POST with its body
    // or turned it into a GET.
    site.on("/moved", [](const Request &r) { return Reply::text(r.method + ":" + r.body); });
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int n = 0;
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const char *kind : {"GET", "GET once", "download", "POST", "JSON", "upload"}) {
            const std::string trace = std::to_string(status) + " " + kind;
            SCOPED_TRACE(trace);
            site.clearRequests();
            site.script("/from", Reply::redirect(status, "/moved?a=1"));
            Outcome out;
            const QByteArray k(kind);
            // Each case gets its own numbered file, so a download never meets a file left by an
            // earlier case.
            const QString path = folder.filePath(QString::number(++n));
            // Stays -1 unless the download's success callback reports a size.
            qint64 written = -1;
            if (k == "GET") {
                HttpTool::getWithURL(site.url("/from"), {}, out.onSuccess(), out.onFailure());
            } else if (k == "GET once") {
                HttpTool::getOnceWithURL(site.url("/from"), {}, out.onSuccess(), out.onFailure());
            } else if (k == "download") {
                HttpTool::downloadToFile(
                    site.url("/from"), path, {},
                    [&](qint64 w) {
                        written = w;
                        ++out.successes;
                    },
                    out.onFailure());
            } else if (k == "POST") {
                HttpTool::postWithURL(site.url("/from"), {{"k", "v"}}, out.onSuccess(), out.onFailure());
            } else if (k == "JSON") {
                HttpTool::postJsonWithURL(site.url("/from"), R"({"k":"v"})", out.onSuccess(), out.onFailure());
            } else {
                HttpTool::uploadWithURL(site.url("/from"), {{"f", "f.pdf", "application/pdf", "%PDF-x"}}, {},
                                        out.onSuccess(), out.onFailure());
            }
            ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
            ASSERT_TRUE(qn::test::roundTrip(site));
            EXPECT_EQ(out.failures, 0) << out.error.message.toStdString();
            ASSERT_EQ(out.successes, 1);
            const QList<Request> froms = site.requests("/from");
            const QList<Request> moveds = site.requests("/moved");
            // Every kind but GET and download must reach each place exactly once. Those two may be
            // resent, so they are checked only for at least one try, each a bodiless GET.
            const bool once = k != "GET" && k != "download";
            if (once) {
                ASSERT_EQ(froms.size(), 1);
                ASSERT_EQ(moveds.size(), 1);
            } else {
                ASSERT_GE(froms.size(), 1);
                ASSERT_GE(moveds.size(), 1);
                for (const QList<Request> *tries : {&froms, &moveds}) {
                    for (const Request &r : *tries) {
                        EXPECT_EQ(r.method, "GET");
                        EXPECT_TRUE(r.body.isEmpty());
                    }
                }
            }
            const Request first = froms.first();
            const Request moved = moveds.first();
            EXPECT_EQ(moved.value("a"), "1");
            // The method is kept when the first request was a GET or the status is 307 or 308. A
            // form POST answered 302 therefore expects "GET:", while the same POST answered 307
            // expects "POST:" followed by the body it first sent.
            const bool keepsMethod = first.method == "GET" || status == 307 || status == 308;
            const QByteArray expected = keepsMethod ? first.method + ":" + first.body : QByteArray("GET:");
            if (k == "download") {
                // The download reports the byte count it wrote, which must match the echoed
                // reply's length.
                EXPECT_EQ(written, expected.size());
                EXPECT_EQ(qn::test::readFile(path), expected);
            } else {
                EXPECT_EQ(out.body, expected);
            }
            if (keepsMethod && first.method == "POST") {
                EXPECT_FALSE(first.body.isEmpty());
                // A kept POST carries its body again, so its content type must also match.
                EXPECT_EQ(moved.header("content-type"), first.header("content-type"));
            }
            if (!keepsMethod) {
                // A request turned into a GET has no body, so it must carry no content type
                // either.
                EXPECT_TRUE(moved.header("content-type").isEmpty());
            }
        }
    }
}

// A redirect the rules do not follow fails the request with why, never as
// a closed connection: another scheme than http and https, or hops past
// the bound (the network layer's own for a GET).
TEST_F(HttpToolTest, RedirectsOutsideTheRulesFailWithTheirReason)
{
    // Every hop redirects back to /loop, so only the hop bound can end it.
    site.on("/loop", [](const Request &) { return Reply::redirect(307, "/loop"); });
    const struct {
        const char *name;
        const char *method;
        Reply reply;
        QNetworkReply::NetworkError error;
    } cases[] = {
        {"GET to ftp", "GET", Reply::redirect(307, "ftp://127.0.0.1/x"), QNetworkReply::ProtocolUnknownError},
        {"POST to ftp", "POST", Reply::redirect(307, "ftp://127.0.0.1/x"), QNetworkReply::ProtocolUnknownError},
        {"POST to file", "POST", Reply::redirect(308, "file:///etc/passwd"), QNetworkReply::ProtocolUnknownError},
        {"GET in a loop", "GET", Reply::redirect(307, "/loop"), QNetworkReply::TooManyRedirectsError},
        {"POST in a loop", "POST", Reply::redirect(307, "/loop"), QNetworkReply::TooManyRedirectsError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        site.clearRequests();
        site.script("/from", c.reply);
        Outcome out;
        if (QByteArray(c.method) == "GET")
            HttpTool::getWithURL(site.url("/from"), {}, out.onSuccess(), out.onFailure());
        else
            HttpTool::postWithURL(site.url("/from"), {{"k", "v"}}, out.onSuccess(), out.onFailure());
        ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
        ASSERT_TRUE(qn::test::roundTrip(site));
        EXPECT_EQ(out.successes, 0);
        EXPECT_EQ(out.failures, 1);
        EXPECT_EQ(out.error.domain, "QNetworkReply");
        EXPECT_EQ(out.error.code, c.error);
        // Bounded: the loop stops within the network layer's 50 hops (a
        // GET's hop may go out twice, as above).
        EXPECT_LE(site.hitCount("/loop"), QByteArray(c.method) == "GET" ? 2 * 51 : 51);
    }
}

// Uses glibc's mallinfo2: bytes in allocated arena chunks plus bytes in mmapped blocks. Large
// buffers can land in either, so both are summed.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The bytes of an upload go out as the caller holds them: starting it
// copies none of them (a 40 MB part would otherwise be held twice until
// it has gone).
TEST_F(HttpToolTest, AnUploadDoesNotCopyItsParts)
{
    site.on("/u.do", [](const Request &r) { return Reply::text(QByteArray::number(r.parts.value(0).data.size())); });
    const QByteArray content(40 * 1024 * 1024, 'u');
    Outcome out;
    // Measured after content exists, so only what the upload call itself allocates is counted.
    const size_t before = heapInUse();
    HttpTool::uploadWithURL(site.url("/u.do"), {{"f", "big.bin", "application/octet-stream", content}}, {},
                            out.onSuccess(), out.onFailure());
    // min keeps the subtraction at zero if the heap shrank, instead of wrapping the unsigned
    // value.
    const size_t grown = heapInUse() - std::min(heapInUse(), before);
    // A 4 MB allowance against a 40 MB part: even one copy would exceed it tenfold.
    EXPECT_LT(grown, size_t(4 * 1024 * 1024));
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    EXPECT_EQ(out.body, QByteArray::number(content.size()));
}

TEST_F(HttpToolTest, TimeoutRunsTheFailureOnce)
{
    // A short shared time-out, which TearDown puts back afterwards.
    HttpTool::sharedInstance().setTimeoutMs(300);
    // Never answered while the test runs: only the time-out ends it.
    site.on("/slow", [](const Request &) { return Reply::text("late").after(600000); });
    site.on("/fast", [](const Request &) { return Reply::text("ok"); });
    Outcome out;
    HttpTool::postWithURL(site.url("/slow"), {}, out.onSuccess(), out.onFailure());
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    // A request made after it has come and gone: whatever the ended one
    // still had to say was said by then.
    Outcome later;
    // A reply to a later request is a point after which a stray success from the ended request
    // would already have been counted.
    HttpTool::postWithURL(site.url("/fast"), {}, later.onSuccess(), later.onFailure());
    ASSERT_TRUE(qn::test::waitUntil([&] { return later.done(); }));
    EXPECT_EQ(later.successes, 1);
    EXPECT_EQ(out.successes, 0);
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.error.domain, "QNetworkReply");
    EXPECT_EQ(out.error.code, QNetworkReply::TimeoutError);
}

TEST_F(HttpToolTest, DefaultTimeoutIsSixtySeconds)
{
    // The default put back by TearDown must be 60000 ms.
    EXPECT_EQ(HttpTool::sharedInstance().timeoutMs(), 60000);
}

TEST_F(HttpToolTest, MissingCallbacksCompleteSilently)
{
    // Null callbacks on a success and on a 404. The test only requires that both requests reach
    // the site and that nothing fails along the way.
    HttpTool::getWithURL(site.url("/echo"), {}, nullptr, nullptr);
    site.script("/refused", Reply::withStatus(404, "x"));
    HttpTool::postWithURL(site.url("/refused"), {}, nullptr, nullptr);
    ASSERT_TRUE(qn::test::waitUntil([&] { return site.requestCount() == 2; }));
    ASSERT_TRUE(qn::test::roundTrip(site));
}

TEST_F(HttpToolTest, OnlyHttpAndHttpsAddressesAreFetched)
{
    // Covers non-web schemes, an address with no scheme, and http with an empty host. Each must be
    // refused by HttpTool's own check.
    for (const char *address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "data:text/plain,hi", "no scheme",
                                "http:///nohost"}) {
        SCOPED_TRACE(address);
        Outcome out;
        HttpTool::getWithURL(address, {}, out.onSuccess(), out.onFailure());
        // Never inside the call: the failure arrives like any other outcome.
        EXPECT_FALSE(out.done());
        ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
        EXPECT_EQ(out.successes, 0);
        EXPECT_EQ(out.failures, 1);
        EXPECT_EQ(out.error.domain, "HttpTool");
    }
    // None of the refused addresses produced a request to the site.
    EXPECT_EQ(site.requestCount(), 0);
}

// The JSON POST sends the body as given, adds nothing and keeps a time-out
// of its own.
TEST_F(HttpToolTest, JsonPostSendsTheBodyAsGiven)
{
    Outcome out;
    HttpTool::postJsonWithURL(site.url("/echo?a=1&b=%2B"), R"({"k":"v"})", out.onSuccess(), out.onFailure());
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    EXPECT_EQ(out.successes, 1);
    EXPECT_EQ(out.body, "ok");
    const Request r = site.requests("/echo").last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/echo?a=1&b=%2B");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, R"({"k":"v"})");
    EXPECT_FALSE(r.has("client"));

    Outcome refused;
    // A JSON POST to a file address gets the same refusal code as the other request kinds.
    HttpTool::postJsonWithURL("file:///etc/passwd", "{}", refused.onSuccess(), refused.onFailure());
    ASSERT_TRUE(qn::test::waitUntil([&] { return refused.done(); }));
    EXPECT_EQ(refused.error.code, HttpError::kUnsupportedAddress);
}

TEST_F(HttpToolTest, JsonPostTimesOutOnItsOwnClock)
{
    // The tool's clock and the reply both outlast the wait: only the
    // request's own clock can end it within it.
    HttpTool::sharedInstance().setTimeoutMs(600000);
    site.script("/slow", Reply::text("late").after(600000));
    Outcome out;
    // The last argument is this request's own 300 ms time-out, separate from the tool's setting.
    HttpTool::postJsonWithURL(site.url("/slow"), "{}", out.onSuccess(), out.onFailure(), 300);
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.error.code, QNetworkReply::TimeoutError);
}

TEST_F(HttpToolTest, MultipartUploadSendsPartsAndReportsProgress)
{
    site.on("/u.do", [](const Request &) { return Reply::json({{"result", 0}, {"p_code", "123"}}); });
    // Starts with '%' and a NUL, so any text or percent handling of the part would change it; it
    // must arrive byte for byte.
    QByteArray content(300 * 1024, 'x');
    content[0] = '%';
    content[1] = '\0';
    QList<QPair<qint64, qint64>> reports;
    bool progressOffMain = false;
    Outcome out;
    // The address already carries client=1, and the check below requires it to stay a single
    // value.
    HttpTool::uploadWithURL(site.url("/u.do?cc=C&token=T&client=1"),
                            {{"报告", "报告.pdf", "application/pdf", content}},
                            [&](qint64 sent, qint64 total) {
                                progressOffMain |= !qn::isMainThread();
                                reports.append({sent, total});
                            },
                            out.onSuccess(), out.onFailure());
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    EXPECT_EQ(out.successes, 1);
    // The expected text fixes the JSON reply as the site serializes it, keys in this order.
    EXPECT_EQ(out.body, QByteArray(R"({"p_code":"123","result":0})"));

    const Request r = site.requests("/u.do").value(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.value("token"), "T");
    EXPECT_EQ(r.values("client"), QStringList{"1"});
    ASSERT_EQ(r.parts.size(), 1);
    EXPECT_EQ(r.parts[0].name, QString::fromUtf8("报告"));
    EXPECT_EQ(r.parts[0].fileName, QString::fromUtf8("报告.pdf"));
    EXPECT_EQ(r.parts[0].contentType, "application/pdf");
    EXPECT_EQ(r.parts[0].data, content);

    ASSERT_FALSE(reports.isEmpty());
    EXPECT_FALSE(progressOffMain);
    // The reported total exceeds the content size because the multipart body adds boundaries and
    // part headers around it.
    EXPECT_GT(reports.last().second, content.size());
    // The last progress report shows the whole body sent.
    EXPECT_EQ(reports.last().first, reports.last().second);
}

// --- certificates -----------------------------------------------------

class HttpToolTlsTest : public ::testing::Test {
protected:
    // Checked once for the suite; every TLS test needs the shared authority.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(TestAuthority::shared().isValid()) << TestAuthority::shared().error().toStdString();
    }
    void TearDown() override { HttpTool::sharedInstance().setExtraCaCertificates({}); }

    // One GET to a fake site serving the identity; the outcome.
    Outcome fetch(const qn::fakesite::Identity &identity, bool trustAuthority, int *requests = nullptr)
    {
        FakeSite site;
        EXPECT_TRUE(site.startHttps(identity));
        site.on("/secure", [](const Request &) { return Reply::text("secret reply"); });
        HttpTool::sharedInstance().setExtraCaCertificates(
            trustAuthority ? QList<QSslCertificate>{TestAuthority::shared().certificate()} : QList<QSslCertificate>{});
        Outcome out;
        HttpTool::postWithURL(site.url("/secure"), {{"token", "t"}}, out.onSuccess(), out.onFailure());
        EXPECT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
        EXPECT_TRUE(qn::test::roundTrip(site));
        if (requests)
            *requests = int(site.requests("/secure").size());
        return out;
    }
};

TEST_F(HttpToolTlsTest, CertificateOfTheTrustedAuthorityIsAccepted)
{
    const auto identity = TestAuthority::shared().issue(TestAuthority::loopbackNames());
    ASSERT_FALSE(identity.certificate.isNull());
    int requests = 0;
    const Outcome out = fetch(identity, true, &requests);
    EXPECT_EQ(out.successes, 1);
    EXPECT_EQ(out.failures, 0);
    EXPECT_EQ(out.body, QByteArray("secret reply"));
    EXPECT_EQ(requests, 1);
}

// A report's address holds the token: it never reaches an unvouched peer.
TEST_F(HttpToolTlsTest, JsonPostVerifiesCertificates)
{
    FakeSite site;
    ASSERT_TRUE(site.startHttps(TestAuthority::shared().issue(TestAuthority::loopbackNames())));
    Outcome out;
    HttpTool::postJsonWithURL(site.url("/j?token=secret"), "{}", out.onSuccess(), out.onFailure());
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.error.code, QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(site.requestCount(), 0);
}

TEST_F(HttpToolTlsTest, UntrustedOrMismatchedCertificatesAreRefused)
{
    QString error;
    struct Case {
        const char *name;
        qn::fakesite::Identity identity;
        bool trust;
    };
    const Case cases[] = {
        {"self-signed", TestAuthority::selfSigned(TestAuthority::loopbackNames(), &error), true},
        {"authority not trusted", TestAuthority::shared().issue(TestAuthority::loopbackNames()), false},
        {"other host name", TestAuthority::shared().issue({"site.invalid"}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.identity.certificate.isNull()) << error.toStdString();
        // Starts at -1 so a count fetch never filled in cannot pass as zero.
        int requests = -1;
        const Outcome out = fetch(c.identity, c.trust, &requests);
        EXPECT_EQ(out.successes, 0);
        EXPECT_EQ(out.failures, 1);
        EXPECT_EQ(out.error.domain, "QNetworkReply");
        EXPECT_EQ(out.error.code, QNetworkReply::SslHandshakeFailedError);
        // The request, token and all, never reached the server.
        EXPECT_EQ(requests, 0);
    }
}

// From https down to http is never followed, for a GET or a POST.
TEST_F(HttpToolTlsTest, ARedirectToPlainHttpIsRefused)
{
    FakeSite site;
    ASSERT_TRUE(site.startHttps(TestAuthority::shared().issue(TestAuthority::loopbackNames())));
    HttpTool::sharedInstance().setExtraCaCertificates({TestAuthority::shared().certificate()});
    // A plain-http address on the HTTPS site's own port. The redirect must be refused before any
    // plain connection is tried.
    const QByteArray plain = "http://127.0.0.1:" + QByteArray::number(site.port()) + "/secure";
    site.on("/from", [plain](const Request &) { return Reply::redirect(307, plain); });
    for (const char *method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        Outcome out;
        if (QByteArray(method) == "GET")
            HttpTool::getWithURL(site.url("/from"), {{"token", "t"}}, out.onSuccess(), out.onFailure());
        else
            HttpTool::postWithURL(site.url("/from"), {{"token", "t"}}, out.onSuccess(), out.onFailure());
        ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
        EXPECT_EQ(out.successes, 0);
        EXPECT_EQ(out.failures, 1);
        EXPECT_EQ(out.error.code, QNetworkReply::InsecureRedirectError);
    }
}

} // namespace

namespace {

// A plain global because qInstallMessageHandler takes a function pointer, which cannot capture the
// test's list.
QStringList *capturedMessages = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    // Collects only while a test has pointed this at its list.
    if (capturedMessages)
        capturedMessages->append(text);
}

TEST_F(HttpToolTest, SecretsNeverReachTheLog)
{
    QStringList messages;
    capturedMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    site.on("/drop", [](const Request &) { return Reply::dropped(); });
    site.script("/refused", Reply::withStatus(404, "no"));
    HttpTool::sharedInstance().setTimeoutMs(200);
    site.script("/slow", Reply::text("late").after(2000));
    // Marked values for the token and a second parameter. Any log line carrying one fails the
    // test.
    const qn::HttpParams secrets = {{"token", "SECRET-TOKEN-1"}, {"pelkin", "SECRET-PELKIN-2"}};
    int outcomes = 0;
    // Takes any arguments, so one callable serves as both the success and the failure callback.
    auto count = [&](auto &&...) { ++outcomes; };
    for (const char *path : {"/echo", "/drop", "/refused", "/slow"}) {
        HttpTool::postWithURL(site.url(path), secrets, count, count);
        HttpTool::getWithURL(site.url(path), secrets, count, count);
    }
    HttpTool::getWithURL("file:///SECRET-TOKEN-1", secrets, count, count);
    // 9 outcomes: four paths, each with a POST and a GET, plus the refused file address.
    EXPECT_TRUE(qn::test::waitUntil([&] { return outcomes == 9; }));
    // The previous handler is put back before the list goes out of scope.
    qInstallMessageHandler(previous);
    capturedMessages = nullptr;
    for (const QString &m : messages) {
        EXPECT_FALSE(m.contains("SECRET")) << m.toStdString();
    }
}

TEST_F(HttpToolTest, CallsFromAnotherThreadStillAnswerOnTheMainThread)
{
    Outcome out;
    // The worker has finished before the wait begins. The callbacks must still run on the main
    // thread, which offMain checks.
    std::thread worker([&] { HttpTool::getWithURL(site.url("/echo"), {}, out.onSuccess(), out.onFailure()); });
    worker.join();
    ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
    EXPECT_EQ(out.successes, 1);
    EXPECT_FALSE(out.offMain);
}

// Replies held in memory are bounded; a file download stops at its bound
// without writing past it.
TEST_F(HttpToolTest, BodiesStopAtTheirBound)
{
    const qint64 cap = HttpTool::kMaxReplyBytes;
    site.on("/small", [](const Request &) { return Reply::text(QByteArray(1000, 'x')); });
    // Exactly at the bound is accepted; one byte more is refused.
    site.on("/at-cap", [cap](const Request &) { return Reply::text(QByteArray(cap, 'x')); });
    site.on("/huge", [cap](const Request &) { return Reply::text(QByteArray(cap + 1, 'x')); });
    const struct {
        const char *path;
        bool ok;
    } replies[] = {{"/small", true}, {"/at-cap", true}, {"/huge", false}};
    for (const auto &c : replies) {
        for (const char *method : {"GET", "POST"}) {
            SCOPED_TRACE(std::string(method) + " " + c.path);
            Outcome out;
            if (QByteArray(method) == "GET")
                HttpTool::getWithURL(site.url(c.path), {}, out.onSuccess(), out.onFailure());
            else
                HttpTool::postWithURL(site.url(c.path), {}, out.onSuccess(), out.onFailure());
            ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
            ASSERT_TRUE(qn::test::roundTrip(site));
            // Exactly one outcome either way: a reply over the bound fails instead of also
            // succeeding.
            EXPECT_EQ(out.successes + out.failures, 1);
            EXPECT_EQ(out.successes, c.ok ? 1 : 0);
            if (!c.ok) {
                EXPECT_EQ(out.error.domain, "HttpTool");
                EXPECT_EQ(out.error.code, HttpError::kTooLarge);
            }
        }
    }

    const QString file = qn::test::tempHome() + "/bounded.bin";
    site.on("/file", [](const Request &) { return Reply::text(QByteArray(100000, 'f')); });
    const struct {
        qint64 bound;
        bool ok;
    } files[] = {{-1, true}, {100000, true}, {99999, false}, {10, false}};
    for (const auto &c : files) {
        SCOPED_TRACE(c.bound);
        QFile::remove(file);
        int successes = 0;
        Outcome out;
        HttpTool::downloadToFile(site.url("/file"), file, {}, [&](qint64) { ++successes; }, out.onFailure(), c.bound);
        ASSERT_TRUE(qn::test::waitUntil([&] { return successes + out.failures > 0; }));
        EXPECT_EQ(successes, c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(QFileInfo(file).size(), 100000);
        } else {
            EXPECT_EQ(out.error.code, HttpError::kTooLarge);
            // A refused download never leaves more bytes in the file than its bound.
            EXPECT_LE(QFileInfo(file).size(), c.bound);
        }
    }
    QFile::remove(file);
}

// A transfer whose connection closes part-way fails, held in memory or
// written to a file, even when the network layer sent the GET again on its
// own and then called the cut body whole (on a large body it does so about
// every other time). A download is never sent again.
TEST_F(HttpToolTest, ABodyCutShortOfItsLengthFails)
{
    const QByteArray body(2 * 1024 * 1024, 'b');
    // Each reply stops after half of the 2 MiB body, at 1 MiB.
    site.on("/cut", [body](const Request &) { return Reply::text(body).cutAfter(int(body.size() / 2)); });
    const QString file = qn::test::tempHome() + "/cut.bin";
    for (const char *kind : {"download", "GET"}) {
        // Twenty rounds per kind, because the resend-then-whole case arises only on some tries.
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(round));
            QFile::remove(file);
            // Hits before this round, so the download check counts only this round's requests.
            const int asked = site.hitCount("/cut");
            Outcome out;
            if (QByteArray(kind) == "GET") {
                HttpTool::getWithURL(site.url("/cut"), {}, out.onSuccess(), out.onFailure());
            } else {
                HttpTool::downloadToFile(
                    site.url("/cut"), file, {}, [&](qint64 written) { out.onSuccess()(QByteArray::number(written)); },
                    out.onFailure());
            }
            ASSERT_TRUE(qn::test::waitUntil([&] { return out.done(); }));
            ASSERT_EQ(out.successes, 0) << "a body of " << out.body.size() << " bytes taken as whole";
            EXPECT_EQ(out.failures, 1);
            EXPECT_EQ(out.error.domain, "QNetworkReply");
            EXPECT_EQ(out.error.code, QNetworkReply::RemoteHostClosedError);
            if (QByteArray(kind) == "download") {
                // Its first bytes went to the file: never sent again.
                EXPECT_EQ(site.hitCount("/cut") - asked, 1);
            }
        }
    }
    QFile::remove(file);
}

TEST(SiteSettings, NoSiteUntilTheSettingsFileNamesOne)
{
    // Starts from no settings, so an earlier test's site cannot leak in.
    qn::SiteSettings::reset();
    EXPECT_FALSE(qn::SiteSettings::hasSite());
    EXPECT_TRUE(qn::SiteSettings::apiBase().isEmpty());
    qn::SiteSettings::setApiBase("http://127.0.0.1:8080/");
    // The trailing slash on the base is not doubled when the path is joined.
    EXPECT_EQ(qn::SiteSettings::accountApiUrl(), "http://127.0.0.1:8080/api/client_api2.php");
    EXPECT_EQ(qn::SiteSettings::join("http://h", "doc.php"), "http://h/doc.php");

    const QString path = qn::test::tempHome() + "/site-settings.ini";
    const struct {
        const char *name;
        QByteArray text; // empty: no file
        bool site;
        QString api, upload, reader;
    } cases[] = {
        {"no file", {}, false, {}, {}, {}},
        {"all four",
         "[site]\napi=https://api.example.org/\nsite=https://www.example.org\nupload=https://up.example.org\n"
         "reader=https://reader.example.org/\n",
         true, "https://api.example.org", "https://up.example.org", "https://reader.example.org"},
        {"without upload", "[site]\napi=http://127.0.0.1:9/\nsite=http://127.0.0.1:9\n", true, "http://127.0.0.1:9", {}, {}},
        {"site host missing", "[site]\napi=https://api.example.org\n", false, "https://api.example.org", {}, {}},
        {"not the web's schemes", "[site]\napi=file:///etc\nsite=ftp://www.example.org\nreader=javascript:x\n", false,
         {}, {}, {}},
        {"no host", "[site]\napi=https://\nsite=www.example.org\n", false, {}, {}, {}},
        {"outside the section", "api=https://api.example.org\nsite=https://www.example.org\n", false, {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (!c.text.isEmpty()) {
            ASSERT_TRUE(qn::test::writeFile(path, c.text));
        }
        // A value is set before each load, so cases expecting empty results prove that loadFile
        // cleared it.
        qn::SiteSettings::setApiBase("http://left.over");
        EXPECT_EQ(qn::SiteSettings::loadFile(path), c.site);
        EXPECT_EQ(qn::SiteSettings::hasSite(), c.site);
        EXPECT_EQ(qn::SiteSettings::apiBase(), c.api);
        EXPECT_EQ(qn::SiteSettings::uploadBase(), c.upload);
        EXPECT_EQ(qn::SiteSettings::readerBase(), c.reader);
    }
    QFile::remove(path);
    // Leaves no site behind for later tests.
    qn::SiteSettings::reset();
    EXPECT_FALSE(qn::SiteSettings::hasSite());
}

} // namespace
