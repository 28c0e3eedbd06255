// Hostile document information: every refused reply writes nothing at all,
// neither through the queued build nor through either operation alone.
#include "EngineGlobals.h"
#include "FiledMessage.h"
#include "Plist.h"
#include "TestEnv.h"
#include "support_cachefolder.h"
#include "writer_docinfo.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using qn::FiledMessage;
using qn::fx::DocInfo;

namespace {

// The document code shared by every case: the cache folder is derived from it, and the build is
// asked for this code, so a reply naming 12346 fails only by mismatch.
const QString kCode = QStringLiteral("12345");

// Each edit indexes into this value (pages[2], heads[1]), so it must hold at least three pages and
// two heads; the last build in the refusal test checks that it is accepted unchanged.
DocInfo baseline()
{
    return qn::fx::simpleDocInfo(kCode, QStringLiteral("https://pieces.example"), {2, 1});
}

// The document's element text, for XML cases that are not DocInfo-shaped.
QString rootWith(const QString &inner)
{
    // Each of p_code, p_ebthost, p_swf and p_pagecount appears once and the inner text follows
    // p_pagecount, so an inner p_code or p_swf makes a second one. That is how the "given twice"
    // and "as a list" cases arise. The p_code text equals kCode.
    return "<root><p_code>12345</p_code><p_ebthost>http://h.example</p_ebthost><p_swf>s</p_swf>"
           "<p_pagecount>1</p_pagecount>" +
           inner + "</root>";
}

// A complete page 1 with all five children, so a case that breaks only a head or a second page
// still has one well-formed page beside it.
const QString kPage = QStringLiteral("<p n=\"1\"><e>1</e><p>1</p><w>5</w><h>6</h><l>7</l></p>");

} // namespace

// A document is refused if any single value is bad, and the file tree under the temporary home
// must be byte-for-byte the same afterwards, so a build that fails halfway counts as a failure
// too.
TEST(FiledMessageHostile, RefusedInformationWritesNothing)
{
    using Edit = std::function<void(DocInfo &)>;
    // A case either edits the baseline or, when edit is empty, supplies the whole XML text.
    // byOperations is false only for the other-document p_code, because reading the information
    // alone has no code to compare against.
    const struct {
        const char *name;
        Edit edit;        // applied to the baseline, or
        QString xml;      // a whole information text
        bool byOperations; // also refused by each operation alone
    } cases[] = {
        {"page count not a number", [](DocInfo &d) { d.pageCount = "three"; }, {}, true},
        {"negative page count", [](DocInfo &d) { d.pageCount = "-1"; }, {}, true},
        {"page count beyond 32 bits", [](DocInfo &d) { d.pageCount = "4294967296"; }, {}, true},
        {"page number with a blank", [](DocInfo &d) { d.pages[2].n = "3 "; }, {}, true},
        {"quote in a length", [](DocInfo &d) { d.pages[0].l = "7\" dir=\"../../x"; }, {}, true},
        {"quote in a head length", [](DocInfo &d) { d.heads[0].length = "1\" hdir=\"/etc/passwd"; }, {}, true},
        {"markup in a width", [](DocInfo &d) { d.pages[1].w = "5\"/><page dir=\"x"; }, {}, true},
        {"apostrophe in a height", [](DocInfo &d) { d.pages[1].h = "6'"; }, {}, true},
        {"ampersand in a piece number", [](DocInfo &d) { d.pages[0].p = "1&amp;2"; }, {}, true},
        {"line break in e", [](DocInfo &d) { d.pages[0].e = "1\n2"; }, {}, true},
        {"leading zero in a page number", [](DocInfo &d) { d.pages[0].n = "01"; }, {}, true},
        {"page number with a fraction", [](DocInfo &d) { d.pages[0].n = "1.5"; }, {}, true},
        {"../ as a page number", [](DocInfo &d) { d.pages[0].n = "../1"; }, {}, true},
        {"../ as a head number", [](DocInfo &d) { d.heads[1].n = "../2"; }, {}, true},
        {"absolute head number", [](DocInfo &d) { d.heads[0].n = "/tmp"; }, {}, true},
        {"heads out of order", [](DocInfo &d) { std::swap(d.heads[0], d.heads[1]); }, {}, true},
        {"heads not from 1", [](DocInfo &d) { d.heads[0].n = "0"; d.heads[1].n = "1"; }, {}, true},
        {"a head number skipped", [](DocInfo &d) { d.heads[1].n = "3"; }, {}, true},
        {"single head without length",
         [](DocInfo &d) {
             // With one head left and its length removed, the refusal comes from the missing
             // length and not from the head count.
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

    // The folder is emptied before the loop so the first snapshot holds no document files and the
    // final existence checks see only what the baseline build wrote.
    const QString folder = FiledMessage::documentFolder(kCode);
    QDir(folder).removeRecursively();
    // Every snapshot is taken under this root, so a write anywhere beneath it, not only in the
    // document folder, breaks the equality check.
    const QString home = qn::test::tempHome();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString xml = c.xml;
        // An edit takes precedence: the edited baseline is rendered to XML, and c.xml is used only
        // when there is no edit.
        if (c.edit) {
            DocInfo d = baseline();
            c.edit(d);
            xml = qn::fx::docInfoXml(d);
        }
        // A non-empty map shows the hostile text got past the XML parser, so the refusal below
        // comes from the information checks and not from a parse error.
        const QVariantMap info = qn::test::parsedInfo(xml);
        ASSERT_FALSE(info.isEmpty());
        const auto before = qn::test::treeOf(home);

        // The queued build gets the correct code, so for every case except the mismatch it is the
        // content that must be rejected.
        EXPECT_FALSE(qn::test::buildAndWait(info, kCode, folder));
        if (c.byOperations) {
            QString why;
            // A refusal must come with a reason; an empty reason string counts as a failure even
            // when no value is returned.
            EXPECT_FALSE(qn::readDocInformation(info, &why).has_value());
            EXPECT_FALSE(why.isEmpty());
            // Both flags start as true, so if the queued lambda never ran the two EXPECT_FALSE
            // checks fail instead of passing silently.
            bool index = true, source = true;
            // Both operations run inside the engine queue's sync call on fresh instances, so
            // neither can depend on state left by the other or by the build.
            qn::sharedEngineQueue().sync([&] {
                index = FiledMessage().downloadMessage(info);
                source = FiledMessage().httpHeaderArray(info, folder);
            });
            EXPECT_FALSE(index);
            EXPECT_FALSE(source);
        }
        // Comparing whole trees catches partial output, such as an index written before the source
        // file is refused.
        EXPECT_EQ(qn::test::treeOf(home), before);
    }

    // The baseline itself is accepted, so each case fails for its own edit.
    ASSERT_TRUE(qn::test::buildAndWait(qn::test::parsedInfo(baseline()), kCode, folder));
    // Only these two files are checked; together they show the accepted baseline reaches both
    // operations' outputs.
    EXPECT_TRUE(QFileInfo::exists(folder + "/doc.ybs"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/httpSource.plist"));
    QDir(folder).removeRecursively();
}

// The page count is accepted up to 2147483647 and refused at 2147483648, so its limit is the
// signed 32-bit range, not the unsigned one.
TEST(FiledMessageHostile, NumbersAndHostsAtTheirLimits)
{
    const struct {
        const char *name;
        std::function<void(DocInfo &)> edit;
        bool ok;
    } cases[] = {
        {"largest 32-bit length", [](DocInfo &d) { d.pages[0].l = "2147483647"; }, true},
        {"largest 32-bit page count", [](DocInfo &d) { d.pageCount = "2147483647"; }, true},
        {"page count one past it", [](DocInfo &d) { d.pageCount = "2147483648"; }, false},
        {"zero width", [](DocInfo &d) { d.pages[0].w = "0"; }, true},
        {"page count zero", [](DocInfo &d) { d.pageCount = "0"; }, true},
        {"https host with port and path", [](DocInfo &d) { d.ebtHost = "https://p.example:8443/ebt"; }, true},
        {"upper-case scheme", [](DocInfo &d) { d.ebtHost = "HTTP://p.example"; }, true},
        {"non-ASCII digits in p_code", [](DocInfo &d) { d.code = QString::fromUtf8("١٢٣٤٥"); }, false},
        {"quote in the piece id (only ever encoded)", [](DocInfo &d) { d.swf = "a\"b/../c"; }, true},
    };
    // Each case edits a fresh baseline so that only one value differs from the accepted document.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DocInfo d = baseline();
        c.edit(d);
        QString why;
        const auto doc = qn::readDocInformation(qn::test::parsedInfo(d), &why);
        // On a mismatch the reason is printed, so an unexpected refusal shows which check fired.
        EXPECT_EQ(doc.has_value(), c.ok) << why.toStdString();
    }
}

// Values that name no file are taken as text: the site writes widths with
// fractions and numbers with leading zeros, and such a document opens.
TEST(FiledMessageLenient, ValuesThatNameNoFileAreCopiedAsText)
{
    // The lengths here include 2147483648, which is refused as a page count in the previous test
    // but accepted here because a page length is only copied as text.
    const struct {
        const char *name;
        std::function<void(DocInfo &)> edit;
    } cases[] = {
        {"fractional width", [](DocInfo &d) { d.pages[0].w = "600.5"; }},
        {"height with leading zeros", [](DocInfo &d) { d.pages[1].h = "0014"; }},
        {"e with a leading zero", [](DocInfo &d) { d.pages[0].e = "01"; }},
        {"length with a leading zero", [](DocInfo &d) { d.pages[2].l = "05"; }},
        {"piece number in hex", [](DocInfo &d) { d.pages[0].p = "0x1f"; }},
        {"negative height", [](DocInfo &d) { d.pages[1].h = "-842"; }},
        {"empty length", [](DocInfo &d) { d.pages[2].l = ""; }},
        {"length beyond 32 bits", [](DocInfo &d) { d.pages[0].l = "2147483648"; }},
    };
    // Only reading is checked here; the next test follows such values into the written files.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DocInfo d = baseline();
        c.edit(d);
        QString why;
        EXPECT_TRUE(qn::readDocInformation(qn::test::parsedInfo(d), &why).has_value()) << why.toStdString();
    }
}

// A page's head is found by comparing its e text with the head's n text, while the boundaries read
// e as a number, so "02" and a missing e give different results in the two places.
TEST(FiledMessageLenient, TextValuesReachTheFilesAsGivenAndAPageWithoutEMatchesNoHead)
{
    // Two heads; page 2 names its head "02", page 3 has no "e".
    const QString xml = rootWith(
        "<p_struct><h n=\"1\">100</h><h n=\"2\">200</h>"
        "<p n=\"1\"><e>1</e><p>07</p><w>600.5</w><h>0014</h><l>05</l></p>"
        "<p n=\"2\"><e>02</e><p>2</p><w>600</w><h>800</h><l>9</l></p>"
        "<p n=\"3\"><p>3</p><w>600</w><h>800</h><l>9</l></p>"
        "</p_struct>");
    // The XML comes from rootWith, so p_code is 12345 and the folder below is the one for kCode.
    const QVariantMap info = qn::test::parsedInfo(xml);
    const QString folder = FiledMessage::documentFolder(kCode);
    QDir(folder).removeRecursively();
    // The build is expected to succeed even though these values would not pass a numeric check.
    ASSERT_TRUE(qn::test::buildAndWait(info, kCode, folder));

    QFile index(folder + "/doc.ybs");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QByteArray text = index.readAll();
    // The width is written exactly as given; it is neither rounded nor normalised to 600.
    EXPECT_TRUE(text.contains("w=\"600.5\"")) << text.constData();
    EXPECT_TRUE(text.contains("h=\"0014\""));
    EXPECT_TRUE(text.contains("l=\"05\""));
    // Index matching is by text: "02" is not head 2, and no "e" matches nothing.
    EXPECT_TRUE(text.contains("<subdoc hdir=\"1/h.ebt\" size=\"100\" pn=\"1\" >"));
    EXPECT_TRUE(text.contains("<subdoc hdir=\"2/h.ebt\" size=\"200\" pn=\"0\" >"));

    // The list holds only "05", from page 1, the one page whose e matched a head by text. The
    // leading zero is kept.
    const QVariantMap lengths = qn::plistReadFile(folder + "/length.plist", qn::kSettingsPlistBound).toMap();
    EXPECT_EQ(lengths.value("pageFileLengthArray").toList(), QVariantList{QString("05")});
    const QVariantMap source = qn::plistReadFile(folder + "/httpSource.plist", qn::kSettingsPlistBound).toMap();
    // Boundaries read "e" as a number: page 2 starts head 2, page 3 (no "e", 0) another.
    EXPECT_EQ(source.value("ebtNumber").toList(), (QVariantList{QString("2"), QString("3"), QString("2")}));
    // There is one size entry per page, three in all, whether or not the page matched a head.
    const QVariantList sizes = qn::plistReadFile(folder + "/pageSize.plist", qn::kSettingsPlistBound).toList();
    ASSERT_EQ(sizes.size(), 3);
    // Sizes are copied as strings, so "0014" keeps its zeros where a number would read 14.
    EXPECT_EQ(sizes[0].toMap().value("width").toString(), QString("600.5"));
    EXPECT_EQ(sizes[0].toMap().value("height").toString(), QString("0014"));
    EXPECT_EQ(source.value("page").toList().size(), 3);
    // The folder is removed so later tests that derive it from kCode start empty.
    QDir(folder).removeRecursively();
}
