// The bridge's rules without a web view: answer scripts, message bodies,
// the web-page tab's commands, addresses and link policy.
#include "BridgeMessages.h"
#include "PageSet.h"
#include "ScriptCall.h"
#include "SiteLinks.h"
#include "SiteSettings.h"
#include "TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Every text a page or the site may send that breaks naive quoting.
const QString kAwkward = QStringLiteral("a'b\"c\\d`e\nf\r\tg") + QChar(0x2028) + QChar(0x2029) +
                         QStringLiteral("</script><!-- \x01") + QChar(0x7f) + QStringLiteral("中");

} // namespace

// answerScript builds name(args) only for a plain dotted name of ASCII letters, digits, underscore
// or dollar, with no segment empty or starting with a digit; any other name, spaces and non-ASCII
// included, gives an empty script. Texts become double-quoted literals and numbers take the given
// decimals, so 0.456 at 2 becomes 0.46 and 1 becomes 1.00.
TEST(AnswerScript, NamesAndArguments)
{
    struct Case {
        QString name;
        QList<ScriptArgument> arguments;
        QString script;
    } cases[] = {
        {"callbacktest", {}, "callbacktest()"},
        {"cancelDownload", {}, "cancelDownload()"},
        {"setPercent", {ScriptArgument::number(0.456, 2)}, "setPercent(0.46)"},
        {"setPercent", {ScriptArgument::number(1, 2)}, "setPercent(1.00)"},
        {"cb", {"one"}, "cb(\"one\")"},
        {"app.cb_2", {"a", "", "c"}, "app.cb_2(\"a\",\"\",\"c\")"},
        {"$", {"it's"}, "$(\"it's\")"},
        // No name, no answer; a name that is not a plain name neither.
        {"", {"x"}, ""},
        {QString(), {}, ""},
        {"alert(1);cb", {}, ""},
        {"cb ", {}, ""},
        {"a..b", {}, ""},
        {".a", {}, ""},
        {"a.", {}, ""},
        {"1a", {}, ""},
        {"名字", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(answerScript(c.name, c.arguments), c.script);
    }
}

TEST(AnswerScript, TextsAreJsonLiteralsThatSurviveHtml)
{
    const QString literal = jsonStringLiteral(kAwkward);
    // The literal reads back as the very text.
    const QJsonDocument parsed = QJsonDocument::fromJson("[" + literal.toUtf8() + "]");
    ASSERT_TRUE(parsed.isArray());
    EXPECT_EQ(parsed.array().at(0).toString(), kAwkward);
    // Nothing in it ends a script element, a line of script or the literal.
    EXPECT_FALSE(literal.contains(QLatin1String("</")));
    // U+2028 and U+2029 end a line inside older JavaScript string literals, so both must be
    // escaped too.
    EXPECT_FALSE(literal.contains(QChar(0x2028)));
    EXPECT_FALSE(literal.contains(QChar(0x2029)));
    EXPECT_FALSE(literal.contains(u'\n'));
    // Unescaped double quotes must number exactly two, the opening and the closing one.
    EXPECT_EQ(literal.count(u'"') - literal.count(QLatin1String("\\\"")), 2);
    // Non-numbers would be names in script.
    EXPECT_EQ(ScriptArgument::number(std::numeric_limits<double>::quiet_NaN(), 2).literal(), "0.00");
    EXPECT_EQ(ScriptArgument::number(std::numeric_limits<double>::infinity(), 1).literal(), "0.0");
}

// parseBridgeBody takes exactly one JSON value of any kind, bare scalars and null included, and
// refuses empty text, trailing text, unfinished arrays and words JSON does not know.
TEST(BridgeBody, OneJsonValueOnly)
{
    struct Case {
        QString json;
        bool ok;
    } cases[] = {
        {"[\"copy\",\"x\"]", true}, {"\"copy\"", true}, {"12.5", true}, {"null", true}, {"{\"a\":1}", true},
        {"", false}, {"1],[2", false}, {"[1", false}, {"copy", false}, {"1 2", false}, {"undefined", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(parseBridgeBody(c.json).has_value(), c.ok);
    }
    // A string of 2 << 20 = 2097152 characters is refused, so bodies this long are rejected
    // whatever their form.
    EXPECT_FALSE(parseBridgeBody("\"" + QString(2 << 20, u'a') + "\"").has_value());
    // Numbers stay numbers.
    const auto body = parseBridgeBody("[\"x\",1,2.5]");
    ASSERT_TRUE(body);
    // Qt keeps every JSON number as a double; this checks that 1 and 2.5 were not turned into
    // text.
    EXPECT_TRUE(body->toArray().at(1).isDouble());
    EXPECT_EQ(body->toArray().at(2).toDouble(), 2.5);
}

// A command needs an array whose first element is exactly config, openurl or copy in lower case
// and whose second is a string, empty allowed; later elements are ignored, and anything else,
// objects with index keys included, gives no command.
TEST(WebTabCommands, Table)
{
    // parse dereferences the parsed body, so every json in the table must be valid JSON.
    const auto parse = [](const char *json) { return webTabCommand(*parseBridgeBody(QString::fromUtf8(json))); };
    struct Case {
        const char *json;
        std::optional<WebTabCommand::Kind> kind;
        QString argument;
    } cases[] = {
        {R"(["config","vip"])", WebTabCommand::Config, "vip"},
        {R"(["openurl","https://x/"])", WebTabCommand::OpenUrl, "https://x/"},
        {R"(["copy","abc","ignored",3])", WebTabCommand::Copy, "abc"},
        {R"(["copy",""])", WebTabCommand::Copy, ""},
        {R"("copy")", std::nullopt, {}},
        {R"(["copy"])", std::nullopt, {}},
        {R"([])", std::nullopt, {}},
        {R"(["paste","x"])", std::nullopt, {}},
        {R"(["COPY","x"])", std::nullopt, {}},
        {R"(["copy",5])", std::nullopt, {}},
        {R"(["copy",null])", std::nullopt, {}},
        {R"([1,"x"])", std::nullopt, {}},
        {R"({"0":"copy","1":"x"})", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const std::optional<WebTabCommand> command = parse(c.json);
        // Asserting presence first keeps the kind comparison from dereferencing an empty optional.
        ASSERT_EQ(command.has_value(), c.kind.has_value());
        if (command) {
            EXPECT_EQ(command->kind, *c.kind);
            EXPECT_EQ(command->argument, c.argument);
        }
    }
}

class SiteAddresses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Plain http with an address for the site base and https with a host name for the API
        // base, so the cases can vary scheme, host and port against each.
        SiteSettings::setSiteBase("http://127.0.0.1:8123");
        SiteSettings::setApiBase("https://api.site.test");
        folder = test::freshFolder("pageset");
        test::writeFile(folder + "/search_vexto.html", "<p>search</p>");
        // outside.html sits beside the page-set folder, so folder/../outside.html names an
        // existing file that lies outside it.
        test::writeFile(folder + "/../outside.html", "<p>outside</p>");
        setPageSetFolder(folder);
    }
    void TearDown() override
    {
        setPageSetFolder({});
        SiteSettings::reset();
    }
    QString folder;
};

TEST_F(SiteAddresses, TrustedPages)
{
    struct Case {
        QString url;
        bool trusted;
    } cases[] = {
        {"http://127.0.0.1:8123/p.html", true},
        {"http://127.0.0.1:8123", true},
        {"https://api.site.test/x", true},
        {"https://API.site.test:443/x", true},
        {"http://127.0.0.1:8124/p.html", false},
        {"https://127.0.0.1:8123/p.html", false},
        {"http://api.site.test/x", false},
        {"http://localhost:8123/p.html", false},
        {"https://api.site.test.evil.test/x", false},
        {"file://" + folder + "/search_vexto.html", true},
        {"file://" + folder + "/search_vexto.html?cc=0", true},
        {"file://" + folder + "/../outside.html", false},
        {"file://" + folder + "/missing.html", false},
        {"about:blank", false},
        {"data:text/html,x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // Trust needs the exact scheme, host and port of one of the two bases, host case and the
        // default https port not mattering; a file URL is trusted only when it names an existing
        // file inside the page-set folder, with any query ignored.
        EXPECT_EQ(isTrustedPageUrl(QUrl(c.url)), c.trusted);
    }
}

TEST_F(SiteAddresses, WhatATabLoads)
{
    // fromLocalFile gives the file URL expected for the page inside the current folder.
    const QUrl search = QUrl::fromLocalFile(folder + "/search_vexto.html");
    QUrl searchCc = search;
    searchCc.setQuery("cc=0");
    struct Case {
        QString address;
        std::optional<QUrl> url;
    } cases[] = {
        {"/opt/app/SelvoDisk.bundle/search_vexto.html", search},
        {"/opt/app/SelvoDisk.bundle/search_vexto.html?cc=0", searchCc},
        // The folder written in the address is never used.
        {"file:///tmp/evil/SelvoDisk.bundle/search_vexto.html", search},
        {"https://www.site.test/dtag/x", QUrl("https://www.site.test/dtag/x")},
        {"http://127.0.0.1:8123/a.html", QUrl("http://127.0.0.1:8123/a.html")},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"data:text/html,<b>x</b>", std::nullopt},
        {"/p-1.html", std::nullopt},
        {"www.site.test/a", std::nullopt},
        {"ftp://site.test/a", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // A page-set address is rebuilt from its file name under the current folder, query kept;
        // http and https addresses pass through unchanged; file, javascript, data, ftp, relative,
        // scheme-less and empty addresses give nothing.
        EXPECT_EQ(webTabAddress(c.address), c.url);
        // isOpenableWebAddress must agree with webTabAddress on every case.
        EXPECT_EQ(isOpenableWebAddress(c.address), c.url.has_value());
    }
}

TEST_F(SiteAddresses, LinkPolicyTable)
{
    using A = TabLinkAction;
    const QString site = "http://127.0.0.1:8123";
    struct Case {
        QString target;
        bool newWindow;
        QString stored;
        bool firstPage;
        A action;
    } cases[] = {
        // A new-window request loads in place, whatever it names.
        {"https://www.site.com/p-1.html", true, "https://www.site.com/", false, A::LoadInPlace},
        // Tag links: new tab from a start-page tab, in place elsewhere.
        {"https://www.site.com/tag/x", false, "https://www.site.com/", true, A::OpenElsewhere},
        {"https://www.site.com/tag/x", false, "https://www.site.com/tag/y", false, A::Allow},
        {"https://m.site.cn/tag/x", false, "https://www.site.com/", true, A::OpenElsewhere},
        {site + "/tag/x", false, site + "/", true, A::OpenElsewhere},
        {site + "/tag/x", false, site + "/", false, A::Allow},
        // Document links always open the document, in any tab.
        {"https://www.site.com/p-123.html", false, "https://www.site.com/tag/y", false, A::OpenElsewhere},
        {"https://www.site.cn/p-123.html", false, "https://www.site.com/", true, A::OpenElsewhere},
        {site + "/p-123.html", false, site + "/tag/x", false, A::OpenElsewhere},
        // Book lists: in place only in a tab opened on one.
        {"https://www.site.com/b-7.html", false, "https://www.site.com/b-1.html", false, A::Allow},
        {"https://www.site.com/b-7.html", false, "https://www.site.com/", false, A::OpenElsewhere},
        {site + "/b-7.html", false, site + "/b-1.html", false, A::Allow},
        {site + "/b-7.html", false, site + "/", true, A::OpenElsewhere},
        // A tag address that also names a book list still counts as one.
        {"https://www.site.com/b-7.html", false, "https://www.site.com/tag/com/b-", false, A::Allow},
        // Other hosts' paths are not site links.
        {"http://127.0.0.1:9999/p-123.html", false, site + "/", false, A::Allow},
        {"https://other.test/tag/x", false, site + "/", true, A::Allow},
        {"https://www.site.com/help.html", false, "https://www.site.com/", true, A::Allow},
        // Nothing but web pages and our own pages in the main frame.
        {"file:///etc/passwd", false, site + "/", false, A::Cancel},
        {"data:text/html,x", false, site + "/", false, A::Cancel},
        {"about:blank", false, site + "/", false, A::Allow},
        {"file://" + folder + "/search_vexto.html", false, site + "/", false, A::Allow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.target + " from " + c.stored).toStdString());
        // The third argument is true for these main-frame cases, while the two checks below pass
        // false; stored is the address the tab was opened on and firstPage whether it is a
        // start-page tab.
        EXPECT_EQ(webTabLinkAction(QUrl(c.target), c.newWindow, true, c.stored, c.firstPage), c.action);
    }
    // A subframe may show what it likes; the page's own rules still hold.
    EXPECT_EQ(webTabLinkAction(QUrl("data:text/html,x"), false, false, site, false), A::Allow);
    // A document link from a subframe is still sent elsewhere.
    EXPECT_EQ(webTabLinkAction(QUrl(site + "/p-1.html"), false, false, site, false), A::OpenElsewhere);
}
