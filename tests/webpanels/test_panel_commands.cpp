// The membership and update panels' command tables, and the download
// address and name rules; no web engine needed.
#include "AccountTool.h"
#include "PanelCommands.h"
#include "PanelDownload.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace qn;

namespace {

QJsonValue body(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

// A command as a short text: the kind, then its steps or its text.
QString describe(const std::optional<PanelCommand> &c)
{
    if (!c)
        return QStringLiteral("-");
    static const char *kinds[] = {"setToken", "vip", "tokenWrong", "close", "download", "cancelDownload",
                                  "copy", "startUpdate", "cancelUpdate", "openLocal", "openDirectory"};
    QString out = QLatin1String(kinds[c->kind]);
    static const char *steps[] = {"token", "flag", "mid", "check"};
    for (const AccountStep &s : c->steps)
        out += u' ' + QLatin1String(steps[s.what]) + (s.value.isEmpty() ? QString() : u'=' + s.value);
    if (!c->flagKey.isEmpty())
        out += QStringLiteral(" @") + c->flagKey;
    if (!c->text.isEmpty())
        out += QStringLiteral(" :") + c->text;
    return out;
}

const QString kIsLogin = QStringLiteral(" @USER_CONFIG_IS_LOGIN");
const QString kIfLogin = QStringLiteral(" @new_account_system_iflogin");

} // namespace

TEST(PanelCommandTable, RowsInOrderForBothPanels)
{
    struct Case {
        const char *body;
        bool openFileSet;
        QString membership;
        QString update;
    } cases[] = {
        // A bare token: the word anywhere, exactly two elements.
        {R"(["setToken","T1"])", false, "setToken token=T1 check", "setToken token=T1"},
        {R"(["T1","setToken"])", false, "setToken token=setToken check", "setToken token=setToken"},
        // Word first, four elements; the flag's key differs.
        {R"(["setToken","T1",1,"M9"])", false, "setToken token=T1 flag=1 mid=M9" + kIsLogin,
         "setToken token=T1 flag=1 mid=M9" + kIfLogin},
        // Word third; member id first, token last.
        {R"(["M9",0,"setToken","T2"])", false, "setToken mid=M9 flag=0 token=T2" + kIfLogin,
         "setToken mid=M9 flag=0 token=T2" + kIfLogin},
        // Three elements, or five, never set a token.
        {R"(["setToken","T1",1])", false, "-", "-"},
        {R"(["setToken","T1",1,"M9","x"])", false, "-", "-"},
        // Fewer than two elements: nothing at all.
        {R"(["copy"])", false, "-", "-"},
        {R"(["close"])", false, "-", "-"},
        {R"([])", false, "-", "-"},
        {R"({"0":"close","1":0})", false, "-", "-"},
        {R"("close")", false, "-", "-"},
        // Membership days as their decimal text.
        {R"(["vip",30])", false, "vip :30", "vip :30"},
        {R"(["vip",{"d":1}])", false, "-", "-"},
        // tokenWrong: codes 1 to 3 renew; others do nothing.
        {R"(["tokenWrong",2])", false, "tokenWrong", "tokenWrong"},
        {R"(["x","tokenWrong"])", false, "-", "-"},
        {R"(["tokenWrong",4])", false, "-", "-"},
        {R"(["tokenWrong",0])", false, "-", "-"},
        // close: code 0 closes; the word only first on the update panel.
        {R"(["close",0])", false, "close", "close"},
        {R"(["close",1])", false, "-", "-"},
        {R"([0,"close"])", false, "-", "-"},
        {R"(["close","2"])", false, "-", "-"},
        {R"(["close","0"])", false, "close", "close"},
        {R"(["page",0,"close"])", false, "close", "-"},
        // download: the first text holding "http", wherever it stands; the
        // update panel wants the word first and takes element 1 as it is.
        {R"(["download","a.pdf","http://h/f.pdf","http://h/g.pdf"])", false, "download :http://h/f.pdf",
         "download :a.pdf"},
        {R"(["page","download","http://h/f.pdf"])", false, "download :http://h/f.pdf", "-"},
        {R"(["download","no address"])", false, "-", "download :no address"},
        // A word matched anywhere wins over a later row's first word.
        {R"(["copy","vip"])", false, "vip :vip", "vip :vip"},
        // Words that must stand first, with at least two elements.
        {R"(["cancelDownload",""])", false, "cancelDownload", "cancelDownload"},
        {R"(["copy","text"])", false, "copy :text", "copy :text"},
        {R"(["startUpdate",1])", false, "startUpdate", "startUpdate"},
        {R"(["cancelUpdate",1])", false, "cancelUpdate", "cancelUpdate"},
        {R"([1,"startUpdate"])", false, "-", "-"},
        // The open commands only when the owner set its open-file callback.
        {R"(["openLocal",1])", true, "openLocal", "openLocal"},
        {R"(["openDirectory",1])", true, "openDirectory", "openDirectory"},
        {R"(["openLocal",1])", false, "-", "-"},
        {R"(["unknown","x"])", true, "-", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(describe(panelCommand(PanelKind::Membership, body(c.body), c.openFileSet)), c.membership);
        EXPECT_EQ(describe(panelCommand(PanelKind::Update, body(c.body), c.openFileSet)), c.update);
    }
}

TEST(PanelCommandTable, LegacyForm)
{
    struct Case {
        const char *arguments;
        QString membership;
        QString update;
    } cases[] = {
        {R"(["setToken","T1",1,"M9"])", "setToken token=T1 check flag=1 mid=M9" + kIfLogin,
         "setToken token=T1 flag=1 mid=M9" + kIfLogin},
        // Absent arguments are skipped.
        {R"(["setToken","T1"])", "setToken token=T1 check" + kIfLogin, "setToken token=T1" + kIfLogin},
        {R"(["setToken",null,0])", "setToken flag=0" + kIfLogin, "setToken flag=0" + kIfLogin},
        {R"(["M9",1,"setToken","T2"])", "setToken token=T2 flag=1 mid=M9" + kIfLogin,
         "setToken token=T2 flag=1 mid=M9" + kIfLogin},
        {R"(["vip","30"])", "vip :30", "vip :30"},
        {R"(["close"])", "close", "close"},
        {R"(["close",0])", "close", "close"},
        {R"(["close",1])", "-", "-"},
        {R"(["download","http://h/f.pdf"])", "download :http://h/f.pdf", "download :http://h/f.pdf"},
        {R"(["download"])", "-", "-"},
        {R"(["copy","text"])", "copy :text", "copy :text"},
        {R"(["startUpdate"])", "startUpdate", "startUpdate"},
        {R"(["cancelUpdate"])", "cancelUpdate", "cancelUpdate"},
        {R"(["openLocal"])", "openLocal", "openLocal"},
        {R"(["openDirectory"])", "openDirectory", "openDirectory"},
        // The legacy form has no tokenWrong.
        {R"(["tokenWrong",2])", "-", "-"},
        {R"([])", "-", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const QJsonArray arguments = body(c.arguments).toArray();
        EXPECT_EQ(describe(legacyPanelCommand(PanelKind::Membership, arguments)), c.membership);
        EXPECT_EQ(describe(legacyPanelCommand(PanelKind::Update, arguments)), c.update);
    }
}

TEST(PanelDownloadRules, AddressEncoding)
{
    struct Case {
        QString address;
        QString encoded;
        bool downloadable;
    } cases[] = {
        {"http://h/a b.pdf", "http://h/a%20b.pdf", true},
        {"https://h/f.pdf?x=1&y=2#t", "https://h/f.pdf?x=1&y=2%23t", true},
        {QStringLiteral("http://h/文档.xdf"), "http://h/%E6%96%87%E6%A1%A3.xdf", true},
        // An escape already there stays; a lone "%" is encoded.
        {"http://h/a%20b.pdf", "http://h/a%20b.pdf", true},
        {"http://h/100%.pdf", "http://h/100%25.pdf", true},
        {"http://h/a%2", "http://h/a%252", true},
        {"ftp://h/f.pdf", "ftp://h/f.pdf", false},
        {"file:///etc/passwd", "file:///etc/passwd", false},
        {"javascript:alert(1)", "javascript:alert(1)", false},
        {"http:///nohost", "http:///nohost", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(encodedDownloadAddress(c.address), c.encoded);
        EXPECT_EQ(isDownloadableAddress(encodedDownloadAddress(c.address)), c.downloadable);
    }
}

TEST(PanelDownloadRules, SuggestedName)
{
    struct Case {
        QString title, format, address, name;
    } cases[] = {
        {"Report", "PDF", "http://h/x.pdf", "Report.pdf"},
        {"Report", "xdf", "http://h/x", "Report.xdf"},
        {"Report", "", "http://h/x.pdf", "Report"},
        // Neither: the address's last component, else "download".
        {"", "", "http://h/dir/a%20b.pdf?x=1", "a b.pdf"},
        {"", "", "http://h/", "download"},
        {"", "", "http://h", "download"},
        {"", "xdf", "http://h/f.XDF", "f.XDF"},
        {"", "xdf", "http://h/get", "get.xdf"},
        {"", "pdf", "http://h/", "download.pdf"},
        // Always one file name.
        {"a/b\\c", "pdf", "http://h/", "a_b_c.pdf"},
        {"..", "", "http://h/%2E%2E", "download"},
        {"", "", "http://h/x%2Fy", "y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.title + "|" + c.format + "|" + c.address).toStdString());
        EXPECT_EQ(suggestedDownloadName(c.title, c.format, c.address), c.name);
    }
}
