// Hostile document information: every refused reply writes nothing at all,
// neither through the queued build nor through either operation alone.
#include "EngineGlobals.h"
#include "FiledMessage.h"
#include "TestEnv.h"
#include "support_cachefolder.h"
#include "writer_docinfo.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>

using qn::FiledMessage;
using qn::fx::DocInfo;

namespace {

const QString kCode = QStringLiteral("12345");

DocInfo baseline()
{
    return qn::fx::simpleDocInfo(kCode, QStringLiteral("https://pieces.example"), {2, 1});
}

// The document's element text, for XML cases that are not DocInfo-shaped.
QString rootWith(const QString &inner)
{
    return "<root><p_code>12345</p_code><p_ebthost>http://h.example</p_ebthost><p_swf>s</p_swf>"
           "<p_pagecount>1</p_pagecount>" +
           inner + "</root>";
}

const QString kPage = QStringLiteral("<p n=\"1\"><e>1</e><p>1</p><w>5</w><h>6</h><l>7</l></p>");

} // namespace

TEST(FiledMessageHostile, RefusedInformationWritesNothing)
{
    using Edit = std::function<void(DocInfo &)>;
    const struct {
        const char *name;
        Edit edit;        // applied to the baseline, or
        QString xml;      // a whole information text
        bool byOperations; // also refused by each operation alone
    } cases[] = {
        {"page count not a number", [](DocInfo &d) { d.pageCount = "three"; }, {}, true},
        {"negative page count", [](DocInfo &d) { d.pageCount = "-1"; }, {}, true},
        {"page count beyond 32 bits", [](DocInfo &d) { d.pageCount = "4294967296"; }, {}, true},
        {"fractional width", [](DocInfo &d) { d.pages[0].w = "595.5"; }, {}, true},
        {"negative height", [](DocInfo &d) { d.pages[1].h = "-842"; }, {}, true},
        {"empty length", [](DocInfo &d) { d.pages[2].l = ""; }, {}, true},
        {"page number with a blank", [](DocInfo &d) { d.pages[2].n = "3 "; }, {}, true},
        {"leading zero in e", [](DocInfo &d) { d.pages[0].e = "01"; }, {}, true},
        {"piece number in hex", [](DocInfo &d) { d.pages[0].p = "0x1f"; }, {}, true},
        {"quote in a length", [](DocInfo &d) { d.pages[0].l = "7\" dir=\"../../x"; }, {}, true},
        {"quote in a head length", [](DocInfo &d) { d.heads[0].length = "1\" hdir=\"/etc/passwd"; }, {}, true},
        {"markup in a width", [](DocInfo &d) { d.pages[1].w = "5\"/><page dir=\"x"; }, {}, true},
        {"../ as a page number", [](DocInfo &d) { d.pages[0].n = "../1"; }, {}, true},
        {"../ as a head number", [](DocInfo &d) { d.heads[1].n = "../2"; }, {}, true},
        {"absolute head number", [](DocInfo &d) { d.heads[0].n = "/tmp"; }, {}, true},
        {"heads out of order", [](DocInfo &d) { std::swap(d.heads[0], d.heads[1]); }, {}, true},
        {"heads not from 1", [](DocInfo &d) { d.heads[0].n = "0"; d.heads[1].n = "1"; }, {}, true},
        {"a head number skipped", [](DocInfo &d) { d.heads[1].n = "3"; }, {}, true},
        {"single head without length",
         [](DocInfo &d) {
             d.heads.removeLast();
             d.heads[0].length.reset();
         },
         {},
         true},
        {"p_code of another document", [](DocInfo &d) { d.code = "12346"; }, {}, false},
        {"p_code escaping the cache folder", [](DocInfo &d) { d.code = "../12345"; }, {}, true},
        {"p_code with a separator", [](DocInfo &d) { d.code = "12/345"; }, {}, true},
        {"file: host", [](DocInfo &d) { d.ebtHost = "file:///etc"; }, {}, true},
        {"ftp host", [](DocInfo &d) { d.ebtHost = "ftp://pieces.example"; }, {}, true},
        {"script host", [](DocInfo &d) { d.ebtHost = "javascript:alert(1)"; }, {}, true},
        {"host without a host", [](DocInfo &d) { d.ebtHost = "http://"; }, {}, true},
        {"relative host", [](DocInfo &d) { d.ebtHost = "pieces.example"; }, {}, true},
        {"host with a query", [](DocInfo &d) { d.ebtHost = "http://pieces.example/?x="; }, {}, true},
        // Type confusion: each node checked before it is read.
        {"p_code given twice", {}, rootWith("<p_code>12345</p_code>" "<p_struct><h n=\"1\">9</h>" + kPage + "</p_struct>"), true},
        {"p_code as an element", {}, "<root><p_code n=\"1\">12345</p_code><p_ebthost>http://h.example</p_ebthost>"
                                     "<p_swf>s</p_swf><p_pagecount>1</p_pagecount></root>", true},
        {"no p_code", {}, "<root><p_ebthost>http://h.example</p_ebthost><p_swf>s</p_swf><p_pagecount>1</p_pagecount></root>", true},
        {"no piece host", {}, "<root><p_code>12345</p_code><p_swf>s</p_swf><p_pagecount>1</p_pagecount></root>", true},
        {"no p_swf", {}, "<root><p_code>12345</p_code><p_ebthost>http://h.example</p_ebthost><p_pagecount>1</p_pagecount></root>", true},
        {"p_swf as a list", {}, rootWith("<p_swf>t</p_swf>"), true},
        {"structure as text", {}, rootWith("<p_struct>h</p_struct>"), true},
        {"structure twice", {}, rootWith("<p_struct><h n=\"1\">9</h></p_struct><p_struct/>"), true},
        {"head without attributes", {}, rootWith("<p_struct><h>900</h>" + kPage + "</p_struct>"), true},
        {"a head of a list as text", {}, rootWith("<p_struct><h n=\"1\">9</h><h>9</h>" + kPage + "</p_struct>"), true},
        {"head length in a child element", {}, rootWith("<p_struct><h n=\"1\"><l>9</l></h>" + kPage + "</p_struct>"), true},
        {"page as text", {}, rootWith("<p_struct><h n=\"1\">9</h><p>1</p></p_struct>"), true},
        {"a page of a list as text", {}, rootWith("<p_struct><h n=\"1\">9</h>" + kPage + "<p>2</p></p_struct>"), true},
        {"width as an element", {}, rootWith("<p_struct><h n=\"1\">9</h><p n=\"1\"><e>1</e><p>1</p><w u=\"pt\">5</w><h>6</h><l>7</l></p></p_struct>"), true},
        {"e given twice", {}, rootWith("<p_struct><h n=\"1\">9</h><p n=\"1\"><e>1</e><e>1</e><p>1</p><w>5</w><h>6</h><l>7</l></p></p_struct>"), true},
        {"page without a length", {}, rootWith("<p_struct><h n=\"1\">9</h><p n=\"1\"><e>1</e><p>1</p><w>5</w><h>6</h></p></p_struct>"), true},
        {"page without a number", {}, rootWith("<p_struct><h n=\"1\">9</h><p><e>1</e><p>1</p><w>5</w><h>6</h><l>7</l></p></p_struct>"), true},
    };

    const QString folder = FiledMessage::documentFolder(kCode);
    QDir(folder).removeRecursively();
    const QString home = qn::test::tempHome();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString xml = c.xml;
        if (c.edit) {
            DocInfo d = baseline();
            c.edit(d);
            xml = qn::fx::docInfoXml(d);
        }
        const QVariantMap info = qn::test::parsedInfo(xml);
        ASSERT_FALSE(info.isEmpty());
        const auto before = qn::test::treeOf(home);

        EXPECT_FALSE(qn::test::buildAndWait(info, kCode, folder));
        if (c.byOperations) {
            QString why;
            EXPECT_FALSE(qn::readDocInformation(info, &why).has_value());
            EXPECT_FALSE(why.isEmpty());
            bool index = true, source = true;
            qn::sharedEngineQueue().sync([&] {
                index = FiledMessage().downloadMessage(info);
                source = FiledMessage().httpHeaderArray(info, folder);
            });
            EXPECT_FALSE(index);
            EXPECT_FALSE(source);
        }
        EXPECT_EQ(qn::test::treeOf(home), before);
    }

    // The baseline itself is accepted, so each case fails for its own edit.
    ASSERT_TRUE(qn::test::buildAndWait(qn::test::parsedInfo(baseline()), kCode, folder));
    EXPECT_TRUE(QFileInfo::exists(folder + "/doc.ybs"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/httpSource.plist"));
    QDir(folder).removeRecursively();
}

TEST(FiledMessageHostile, NumbersAndHostsAtTheirLimits)
{
    const struct {
        const char *name;
        std::function<void(DocInfo &)> edit;
        bool ok;
    } cases[] = {
        {"largest 32-bit length", [](DocInfo &d) { d.pages[0].l = "2147483647"; }, true},
        {"one past it", [](DocInfo &d) { d.pages[0].l = "2147483648"; }, false},
        {"zero width", [](DocInfo &d) { d.pages[0].w = "0"; }, true},
        {"page count zero", [](DocInfo &d) { d.pageCount = "0"; }, true},
        {"https host with port and path", [](DocInfo &d) { d.ebtHost = "https://p.example:8443/ebt"; }, true},
        {"upper-case scheme", [](DocInfo &d) { d.ebtHost = "HTTP://p.example"; }, true},
        {"non-ASCII digits in p_code", [](DocInfo &d) { d.code = QString::fromUtf8("١٢٣٤٥"); }, false},
        {"quote in the piece id (only ever encoded)", [](DocInfo &d) { d.swf = "a\"b/../c"; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DocInfo d = baseline();
        c.edit(d);
        QString why;
        const auto doc = qn::readDocInformation(qn::test::parsedInfo(d), &why);
        EXPECT_EQ(doc.has_value(), c.ok) << why.toStdString();
    }
}
