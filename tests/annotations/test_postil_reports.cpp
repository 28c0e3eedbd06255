// Reports of added and deleted annotations to the site, and the request
// for a document's annotations, against the fake site.
#include "AccountTool.h"
#include "AppPaths.h"
#include "AnnotationApi.h"
#include "FakeSite.h"
#include "MuPostilParserTool.h"
#include "PostilReports.h"
#include "SiteSettings.h"
#include "HttpTool.h"
#include "TestEnv.h"
#include "postil_report_marker.h"
#include "support_postil.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <gtest/gtest.h>

using qn::MuPostilParserTool;
using qn::PostilManager;
using qn::PostilSection;
using qn::fakesite::AnnotationApi;
using qn::fakesite::AnnotationReport;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::test::postilRecord;
using qn::test::reportsBeforeMarker;
using qn::test::underlineRecord;
using qn::test::waitUntil;

namespace {

const QString kReportPath = QString::fromLatin1(qn::postil::kReportPath);
const QString kListPath = QString::fromLatin1(qn::postil::kSiteAnnotationsPath);

class PostilReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        qn::SiteSettings::setApiBase(site.baseUrl());
        qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "tok+&=/en");
    }
    void TearDown() override
    {
        qn::postil::setReportTimeoutMs(30000);
        // Each document's reports have ended before its site goes.
        for (const QString &key : std::as_const(keys))
            EXPECT_TRUE(reportsBeforeMarker(api, key));
        qn::SiteSettings::reset();
    }

    // The store of a document of the given key and kind, emptied first.
    PostilManager store(const QString &key, const QString &kind = QStringLiteral("web"))
    {
        keys.insert(key);
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        return MuPostilParserTool::loadFileWithFileNumber(key, kind);
    }

    bool reportsArrive(int count)
    {
        return waitUntil([&] { return api.reports().size() >= count; });
    }

    FakeSite site;
    AnnotationApi api{site};
    QSet<QString> keys;
};

TEST_F(PostilReportsTest, AddedHighlightIsReportedWithItsRecord)
{
    const PostilManager m = store("31415");
    const PostilSection s = postilRecord("highlight", {{"id", "1700000000123"},
                                                       {"page", "3"},
                                                       {"rect", "1 2 3 4"},
                                                       {"maxrect", "1 2 3 4"},
                                                       {"selectcontent", "höhere Ebene & 100%"},
                                                       {"postiltext", "line\nbreak"}});
    qn::test::saved(m, MuPostilParserTool::addSection(s, m, true));
    ASSERT_TRUE(reportsArrive(1));
    const AnnotationReport r = api.reports().first();
    EXPECT_EQ(r.target, "/api/client_api2.php?act=postil&do=add&id=1700000000123&pcode=31415"
                        "&token=tok%2B%26%3D%2Fen&type=json&page=3");
    EXPECT_EQ(r.field("token"), "tok+&=/en");
    EXPECT_EQ(r.contentType, "application/json");
    ASSERT_TRUE(r.bodyIsJson);
    QJsonObject expected{{"type", "highlight"}};
    for (const char *key : qn::postil::kValueKeys)
        expected.insert(QLatin1String(key), s->value(QString::fromLatin1(key)));
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.body.size(), 11);
    EXPECT_EQ(r.body.value("selectcontent").toString(), "höhere Ebene & 100%");
}

TEST_F(PostilReportsTest, DeletionIsReportedWhateverItsGeometry)
{
    const PostilManager m = store("31416");
    const PostilSection unwritten = postilRecord("rectpostil", {{"id", "77"}, {"page", "5"}});
    qn::test::saved(m, MuPostilParserTool::addSection(unwritten, m, true));   // fails the write test: no report
    qn::test::saved(m, MuPostilParserTool::delectSection(unwritten, m));
    const auto reports = reportsBeforeMarker(api, "31416");
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 1);
    const AnnotationReport r = reports->first();
    EXPECT_EQ(r.field("do"), "del");
    EXPECT_EQ(r.field("id"), "77");
    EXPECT_EQ(r.field("page"), "5");
    EXPECT_EQ(r.field("type"), "json");
}

TEST_F(PostilReportsTest, AddsOnlyWhenAskedAndNobodyLoggedInSendsAnEmptyToken)
{
    qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "");
    const PostilManager m = store("31417");
    qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("1"), m, false));
    qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("2"), m, true));
    const auto reports = reportsBeforeMarker(api, "31417");
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 1);
    EXPECT_EQ(reports->first().field("id"), "2");
    EXPECT_TRUE(reports->first().target.contains("&token=&type=json&"));
}

// The first reply is slow; the delete and the second add wait for it.
TEST_F(PostilReportsTest, OneDocumentsReportsArriveInOrder)
{
    const PostilManager m = store("31418");
    site.scriptAct(kReportPath, "postil", Reply::json({{"result", 0}}).after(400));
    const PostilSection s = underlineRecord("10");
    qn::test::saved(m, MuPostilParserTool::addSection(s, m, true));
    qn::test::saved(m, MuPostilParserTool::delectSection(s, m));
    qn::test::saved(m, MuPostilParserTool::addSection(s, m, true));
    // The scripted reply does not reach the recorder; the site saw three.
    ASSERT_TRUE(waitUntil([&] { return site.requests(kReportPath).size() == 3; }));
    QStringList order;
    for (const auto &r : site.requests(kReportPath))
        order << r.value("do");
    EXPECT_EQ(order, QStringList({"add", "del", "add"}));
    // The site's copy: the scripted reply took the first add, so the delete
    // found nothing and the second add stands.
    ASSERT_TRUE(reportsArrive(2));
    EXPECT_EQ(api.annotations("31418").size(), 1);
}

// A report goes out once its change is in the file, with the record as
// it was at the change: a record moved is deleted, changed and added
// again at once, and the site is told the id it knew, then the new one;
// a document closed before its writes landed still reports them.
TEST_F(PostilReportsTest, ReportsTellEachChangeAsItWasOnceItIsStored)
{
    PostilManager m = store("31419");
    const PostilSection s = underlineRecord("1700000000001");
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(s, m, true)));
    ASSERT_TRUE(reportsArrive(1));
    ASSERT_TRUE(MuPostilParserTool::delectSection(s, m));
    s->dictionary.insert("id", "1700000000002");
    s->dictionary.insert("page", "7");
    ASSERT_TRUE(MuPostilParserTool::addSection(s, m, true));
    m.reset();
    ASSERT_TRUE(reportsArrive(3));
    QStringList told;
    for (const AnnotationReport &r : api.reports())
        told << r.field("do") + " " + r.field("id") + " " + r.field("page");
    EXPECT_EQ(told, QStringList({"add 1700000000001 2", "del 1700000000001 2", "add 1700000000002 7"}));

    // And a change the file refused is not reported.
    m = store("31420");
    const PostilSection refused = underlineRecord("1700000000003");
    ASSERT_TRUE(QFile::remove(m->filePath));
    ASSERT_TRUE(QDir().mkpath(m->filePath));
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(refused, m, true)));
    const auto reports = reportsBeforeMarker(api, "31420");
    ASSERT_TRUE(reports);
    EXPECT_EQ(reports->size(), 3);
}

TEST_F(PostilReportsTest, LocalDocumentsNeverTalkToTheSite)
{
    for (const QString &kind : {QStringLiteral("local"), QStringLiteral("")}) {
        const PostilManager m = store("12345", kind);
        EXPECT_FALSE(m->reportsToSite);
        const PostilSection s = underlineRecord();
        qn::test::saved(m, MuPostilParserTool::addSection(s, m, true));
        qn::test::saved(m, MuPostilParserTool::delectSection(s, m));
        int calls = 0;
        std::optional<QJsonValue> got = QJsonValue(1);
        MuPostilParserTool::pxm_sectionsWithManager(m, [&](const std::optional<QJsonValue> &v) {
            ++calls;
            got = v;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(got.has_value());
    }
    // A site kind with a key that is not a site code is not one either.
    EXPECT_FALSE(store("12a45", "web")->reportsToSite);
    EXPECT_FALSE(store("-12", "local-xdf")->reportsToSite);
    EXPECT_TRUE(store("0042", "local-xdf")->reportsToSite);
    // A report the local document made would have reached the site first.
    ASSERT_TRUE(reportsBeforeMarker(api, "12345"));
    EXPECT_EQ(site.requestCount(), 1) << "the marker alone";
}

// Failures change nothing and do not hold up the reports behind them.
TEST_F(PostilReportsTest, FailedReportsAreIgnored)
{
    qn::postil::setReportTimeoutMs(300);
    const PostilManager m = store("31419");
    site.scriptAct(kReportPath, "postil", Reply::withStatus(500, "oops"));
    site.scriptAct(kReportPath, "postil", Reply::text("not json"));
    // Answered long after the test: only its time-out ends it.
    site.scriptAct(kReportPath, "postil", Reply::json({{"result", 0}}).after(600000));
    site.scriptAct(kReportPath, "postil", Reply::dropped());
    QList<PostilSection> added;
    for (int i = 1; i <= 5; ++i) {
        added << underlineRecord(QString::number(i));
        qn::test::saved(m, MuPostilParserTool::addSection(added.last(), m, true));
    }
    // The fifth goes out once the four before it ended, the slow one by
    // its time-out, not by its late reply.
    ASSERT_TRUE(reportsArrive(1));
    qn::postil::setReportTimeoutMs(30000); // the marker's
    const auto reports = reportsBeforeMarker(api, "31419");
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 1);
    EXPECT_EQ(reports->first().field("id"), "5");
    EXPECT_EQ(m->sections, added);
    EXPECT_EQ(MuPostilParserTool::loadFileWithPath(m->filePath)->sections.size(), 6);
}

TEST_F(PostilReportsTest, SiteAnnotationsRequest)
{
    const PostilManager m = store("27182");
    qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("99"), m, true));
    ASSERT_TRUE(reportsArrive(1));

    int calls = 0;
    std::optional<QJsonValue> got;
    auto ask = [&] {
        MuPostilParserTool::pxm_sectionsWithManager(m, [&](const std::optional<QJsonValue> &v) {
            ++calls;
            got = v;
        });
    };
    // Each reply to the list request, counted once it has been handed on.
    int listReplies = 0;
    QObject watch;
    QObject::connect(qn::HttpTool::sharedInstance().manager(), &QNetworkAccessManager::finished, &watch,
                     [&](QNetworkReply *reply) {
                         if (reply->url().path().endsWith(kListPath))
                             QMetaObject::invokeMethod(&watch, [&] { ++listReplies; }, Qt::QueuedConnection);
                     });
    ask();
    ASSERT_TRUE(waitUntil([&] { return calls == 1 && listReplies == 1; }));
    ASSERT_TRUE(got && got->isArray());
    EXPECT_EQ(got->toArray().first().toObject().value("id").toString(), "99");
    const auto request = site.requests(kListPath).last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.form, qn::fakesite::Fields({{"act", "postil"}, {"client", "1"}, {"pcode", "27182"},
                                                  {"token", "tok+&=/en"}}));

    // A reply without "postil" hands nothing; one whose "result" is not 0,
    // and a failed request, call nothing.
    const struct {
        Reply reply;
        int calls;
    } cases[] = {
        {Reply::json({{"result", "0"}}), 1},
        {Reply::text("no json at all"), 1},
        {Reply::json({{"result", 1}, {"postil", QJsonArray()}}), 0},
        {Reply::withStatus(500), 0},
        {Reply::dropped(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.body.toStdString() + " " + std::to_string(c.reply.status));
        calls = 0;
        got = QJsonValue(1);
        site.script(kListPath, c.reply);
        if (c.reply.drop)
            site.script(kListPath, c.reply); // the stack's one retry
        const int before = listReplies;
        ask();
        ASSERT_TRUE(waitUntil([&] { return listReplies > before; }));
        EXPECT_EQ(calls, c.calls);
        if (c.calls) {
            EXPECT_FALSE(got.has_value());
        }
    }
}

} // namespace
