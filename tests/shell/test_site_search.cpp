// The values behind the header's search: suggestion rows from replies, the
// address rules, the Esc table and the keyboard's row moves.
#include "DocBase64.h"
#include "KeyHandling.h"
#include "SiteSearch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using qn::SearchAddress;
using qn::SearchListMode;

namespace {

// The configured site for these tests; an empty QString is passed where no site is set.
const QString kSite = QStringLiteral("https://docs.example.org");

QByteArray documentsJson(int count)
{
    // Builds a compact JSON array of count document objects numbered from 1; for i = 1 the object
    // has title "doc 1", pagecount "1" and p_code "1001".
    QJsonArray array;
    for (int i = 1; i <= count; ++i)
        array.append(QJsonObject{{"title", QStringLiteral("doc %1").arg(i)},
                                 {"docformat", "pdf"},
                                 {"pagecount", QString::number(i)},
                                 {"p_code", QString::number(1000 + i)}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

SearchAddress open(const QString &address)
{
    // Shortcuts for the expected results; nothing and noSite carry an empty address.
    return {SearchAddress::Open, address};
}
const SearchAddress nothing{SearchAddress::Nothing, {}};
const SearchAddress noSite{SearchAddress::NoSite, {}};

std::string describe(const SearchAddress &a)
{
    // Turns a result into one string, so a failing row prints its kind and address together; the
    // kind is used as an index into these names.
    const char *kinds[] = {"open", "nothing", "no site"};
    return std::string(kinds[a.kind]) + ":" + a.address.toStdString();
}

} // namespace

TEST(SiteSearch, ARowShowsTitleAndPageCountWithTheIconOfItsFormat)
{
    // From the rows, the format is lower-cased before the icon is chosen. pdf, doc, ppt, xls and
    // zip have their own icons, while docx and an empty format get the unknown icon. A missing
    // page count leaves the brackets with no number.
    const struct {
        QVariantMap element;
        const char *name, *format, *image, *code;
    } cases[] = {
        {{{"title", "Rivers"}, {"docformat", "PDF"}, {"pagecount", "12"}, {"p_code", "77"}},
         "Rivers (12页)", "pdf", "doc_action_pdf.png", "77"},
        {{{"title", "a"}, {"docformat", "docx"}, {"pagecount", "1"}}, "a (1页)", "docx", "doc_action_unknown.png", ""},
        {{{"title", "b"}, {"docformat", "doc"}}, "b (页)", "doc", "doc_action_doc.png", ""},
        {{{"title", "c"}, {"docformat", "Ppt"}}, "c (页)", "ppt", "doc_action_ppt.png", ""},
        {{{"title", "d"}, {"docformat", "XLS"}}, "d (页)", "xls", "doc_action_xls.png", ""},
        {{{"title", "e"}, {"docformat", "zip"}}, "e (页)", "zip", "doc_action_zip.png", ""},
        {{{"title", "f"}, {"docformat", ""}}, "f (页)", "", "doc_action_unknown.png", ""},
        // Numbers read as their text; nulls and containers as "".
        {{{"title", 42}, {"pagecount", 7.0}, {"p_code", qint64(9007199254740993)}},
         "42 (7页)", "", "doc_action_unknown.png", "9007199254740993"},
        {{{"title", QVariant::fromValue(nullptr)}, {"pagecount", QVariantList{1}}}, " (页)", "", "doc_action_unknown.png",
         ""},
        // Markup stays text.
        {{{"title", "<b>x</b>"}, {"pagecount", "3"}}, "<b>x</b> (3页)", "", "doc_action_unknown.png", ""},
    };
    for (const auto &c : cases) {
        const SearchListMode row = SearchListMode::initContentWithDic(c.element);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row.name, QString::fromUtf8(c.name));
        EXPECT_EQ(row.docfomat, QString::fromUtf8(c.format));
        EXPECT_EQ(row.imagename, QString::fromUtf8(c.image));
        EXPECT_EQ(row.p_code, QString::fromUtf8(c.code));
    }
    // The typed-text row shows the text as its name, with the search icon.
    const SearchListMode typed = SearchListMode::typedTextRow("river");
    EXPECT_EQ(typed.name, "river");
    EXPECT_EQ(typed.imagename, "icon_search_normal.png");
}

TEST(SiteSearch, RepliesGiveAtMostNineDocumentsAndAnythingElseNone)
{
    // From the rows, only a top-level JSON array yields documents, and at most nine of them. An
    // object, a string, broken or cut-off JSON and an empty body all yield none.
    const struct {
        const char *name;
        QByteArray body;
        qsizetype documents;
    } cases[] = {
        {"twelve", documentsJson(12), 9},
        {"ten thousand", documentsJson(10000), 9},
        {"nine", documentsJson(9), 9},
        {"three", documentsJson(3), 3},
        {"empty array", "[]", 0},
        {"object", R"({"result":0,"data":[{"title":"x"}]})", 0},
        {"not JSON", "<html>busy</html>", 0},
        {"cut short", documentsJson(3).chopped(5), 0},
        {"empty body", "", 0},
        {"string", R"("abc")", 0},
        // Elements that are no objects name no document and take no place.
        {"mixed", R"([1,"x",null,{"title":"a","p_code":"5"},[],{"title":"b","p_code":"6"}])", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qn::suggestedDocuments(c.body).size(), c.documents);
    }
    // The nine rows are the array's first nine in order: doc 1 first and doc 9, with p_code 1009,
    // last.
    const QList<SearchListMode> rows = qn::suggestedDocuments(documentsJson(12));
    EXPECT_EQ(rows.first().name, QStringLiteral("doc 1 (1页)"));
    EXPECT_EQ(rows.last().p_code, QStringLiteral("1009"));
}

TEST(SiteSearch, AddressRulesOfTheHeaderAndTheWindow)
{
    // The link is the scheme prefix followed by the Base64 of an address, made with the same
    // DocBase64 helper the code decodes with.
    const QString link = QStringLiteral("pelkin://") +
                         qn::DocBase64::base64StringFromText(QStringLiteral("https://www.site.com/p-31.html"));
    // From the rows, fixed-host patterns open as typed even without a site. A configured site's
    // p-<digits>.html opens regardless of scheme and host case, while a missing or non-digit
    // number falls back to a tag search. Plain text needs the site.
    const struct {
        QString text;
        QString site;
        SearchAddress header, window;
    } cases[] = {
        {"https://www.site.com/p-123.html", kSite, open("https://www.site.com/p-123.html"),
         open("https://www.site.com/p-123.html")},
        {"m.site.cn/p-5", kSite, open("m.site.cn/p-5"), open("m.site.cn/p-5")},
        // Fixed patterns need no site; the configured one does.
        {"www.site.com/pdf", QString(), open("www.site.com/pdf"), open("www.site.com/pdf")},
        {kSite + "/p-42.html", kSite, open(kSite + "/p-42.html"), open(kSite + "/p-42.html")},
        {"HTTPS://DOCS.example.org/p-42.html", kSite, open("HTTPS://DOCS.example.org/p-42.html"),
         open("HTTPS://DOCS.example.org/p-42.html")},
        {kSite + "/p-4x.html", kSite, open(kSite + "/dtag/https://docs.example.org/p-4x.html"),
         open(kSite + "/dtag/https://docs.example.org/p-4x.html")},
        {kSite + "/p-.html", kSite, open(kSite + "/dtag/https://docs.example.org/p-.html"),
         open(kSite + "/dtag/https://docs.example.org/p-.html")},
        // A link opens its decoded address in the header; chosen as row 0
        // it is searched for like any text.
        {link, kSite, open("https://www.site.com/p-31.html"), open(kSite + "/dtag/" + link)},
        {"pelkin://@@@", kSite, nothing, open(kSite + "/dtag/pelkin://@@@")},
        {"pelkin://", kSite, nothing, open(kSite + "/dtag/pelkin://")},
        {"rivers", kSite, open(kSite + "/dtag/rivers"), open(kSite + "/dtag/rivers")},
        {"rivers", QString(), noSite, noSite},
        {link, QString(), open("https://www.site.com/p-31.html"), noSite},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(describe(qn::headerAddressForText(c.text, c.site)), describe(c.header));
        EXPECT_EQ(describe(qn::windowAddressForText(c.text, c.site)), describe(c.window));
    }
}

TEST(SiteSearch, TagSearchEscapesWhatIsNoUrlCharacter)
{
    const struct {
        const char *text, *escaped;
    } cases[] = {
        {"a b", "a%20b"},
        {"河流", "%E6%B2%B3%E6%B5%81"},
        {"史 记", "%E5%8F%B2%20%E8%AE%B0"},
        {"a/b?c#d", "a/b?c#d"},
        {"!$&'()*+,-./:;=?@_~%#[]", "!$&'()*+,-./:;=?@_~%#[]"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"tab\there", "tab%09here"},
        {"AZaz09", "AZaz09"},
    };
    // From the rows, characters allowed in URLs pass unchanged, "%", "#" and "?" included.
    // Non-ASCII text is percent-encoded as UTF-8 bytes, and spaces, tabs, quotes, angle brackets,
    // backslash, caret, backtick, braces and the bar are encoded.
    for (const auto &c : cases)
        EXPECT_EQ(qn::tagSearchAddress(kSite, QString::fromUtf8(c.text)), kSite + "/dtag/" + c.escaped) << c.text;
}

TEST(SiteSearch, ARowOpensTheTypedTextOrItsDocumentPage)
{
    QList<SearchListMode> rows{SearchListMode::typedTextRow("rivers")};
    // Row 0 is the typed text; rows 1 to 6 carry these codes in order.
    for (const char *code : {"1002", "12/../3", "1e3", "", " 12", "１２"}) {
        SearchListMode row;
        row.p_code = QString::fromUtf8(code);
        rows.append(row);
    }
    const struct {
        qsizetype row;
        QString site;
        SearchAddress address;
    } cases[] = {
        {0, kSite, open(kSite + "/dtag/rivers")},
        {1, kSite, open(kSite + "/p-1002.html")},
        {2, kSite, nothing},
        {3, kSite, nothing},
        {4, kSite, nothing},
        {5, kSite, nothing},
        {6, kSite, nothing},
        {7, kSite, nothing},
        {-1, kSite, nothing},
        {0, QString(), noSite},
        {1, QString(), noSite},
    };
    for (const auto &c : cases)
        EXPECT_EQ(describe(qn::rowAddress(rows, c.row, c.site)), describe(c.address)) << c.row;
}

TEST(KeyHandling, EscapeTable)
{
    using qn::EscapeAction;
    // From the rows, a key outside the main window always belongs to the focused window. Otherwise
    // full screen is left first, even with a child window shown, then a child window closes the
    // membership panel, and only then is the window minimised.
    const struct {
        bool inMain, fullScreen, child;
        EscapeAction action;
    } cases[] = {
        // A dialog, menu or pop-up with the keyboard takes its own Esc.
        {false, false, false, EscapeAction::OwnedByFocusedWindow},
        {false, true, true, EscapeAction::OwnedByFocusedWindow},
        {true, true, false, EscapeAction::LeaveFullScreen},
        {true, true, true, EscapeAction::LeaveFullScreen},
        {true, false, true, EscapeAction::CloseMembershipPanel},
        {true, false, false, EscapeAction::MinimiseMainWindow},
    };
    for (const auto &c : cases) {
        // A fresh context per row keeps earlier rows' fields out of later ones.
        qn::EscapeContext context;
        context.keyInMainWindow = c.inMain;
        context.fullScreen = c.fullScreen;
        context.childWindowShown = c.child;
        EXPECT_EQ(qn::escapeAction(context), c.action) << c.inMain << c.fullScreen << c.child;
    }
}

TEST(KeyHandling, ArrowsKeepTheHighlightedRowWithinTheRows)
{
    // Down moves one row but never past count - 1: {9, 10} stays at 9, and a row already beyond
    // the count, 5 of 3, stays put. Up moves one row but stops at 0 instead of wrapping the
    // unsigned value.
    const struct {
        quint64 row;
        qsizetype count;
        quint64 down, up;
    } cases[] = {
        {0, 10, 1, 0}, {1, 10, 2, 0}, {9, 10, 9, 8}, {0, 1, 0, 0}, {0, 0, 0, 0}, {5, 3, 5, 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn::rowAfterDown(c.row, c.count), c.down) << c.row << "/" << c.count;
        EXPECT_EQ(qn::rowAfterUp(c.row), c.up) << c.row;
    }
    // Enter and Return both map to Return; any other key, Tab here, maps to Other.
    EXPECT_EQ(qn::mainWindowKey(Qt::Key_Enter), qn::MainWindowKey::Return);
    EXPECT_EQ(qn::mainWindowKey(Qt::Key_Return), qn::MainWindowKey::Return);
    EXPECT_EQ(qn::mainWindowKey(Qt::Key_Tab), qn::MainWindowKey::Other);
}
