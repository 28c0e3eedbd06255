/*
 * Google Test cases that pin down the behaviour of AccountTool and its helpers: reading network
 * interfaces from a sysfs-like tree, building and storing the device id in a plist file, and
 * keeping account values in the defaults store as site-codec text. A FakeSysfs folder stands in
 * for /sys through AccountTool::setSystemRoot. That root is static state, so the fixture resets it
 * after every test. The fixture also wipes every account key and the macInfor file before each
 * test, so no case sees values left by another.
 */
#include "AccountTool.h"
#include "AppPaths.h"
#include "Defaults.h"
#include "DocBase64.h"
#include "NetInterfaces.h"
#include "Plist.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <gtest/gtest.h>

using qn::AccountTool;
namespace Keys = qn::AccountKeys;

namespace {

// A folder laid out like /sys: class/net entries are links into devices/.
class FakeSysfs {
public:
    // Each instance takes a fresh folder, and class/net exists even before any interface is added,
    // so an empty instance still reads as a tree with no interfaces.
    FakeSysfs() : root_(qn::test::freshFolder("sysfs")) { QDir().mkpath(root_ + "/class/net"); }

    QString root() const { return root_; }

    // Writes the address and type files into the device folder, then links class/net/<name> to
    // that folder, as the kernel does. Virtual devices go under devices/virtual/net; all others go
    // under a PCI path. The type defaults to "1" (Ethernet). ASSERT_TRUE only ends this helper on
    // failure, not the calling test.
    void add(const QString &name, const QString &address, bool isVirtual = false, const QString &type = "1")
    {
        const QString device = isVirtual ? root_ + "/devices/virtual/net/" + name
                                         : root_ + "/devices/pci0000:00/0000:00:1f.6/net/" + name;
        qn::test::writeFile(device + "/address", address.toLatin1() + "\n");
        qn::test::writeFile(device + "/type", type.toLatin1() + "\n");
        ASSERT_TRUE(QFile::link(device, root_ + "/class/net/" + name));
    }

private:
    QString root_;
};

// Every key the tests touch, cleared in SetUp so that values never leak from one test into the
// next.
const QStringList kAllKeys = {
    Keys::kTokenID, Keys::kVipDaysNew, Keys::kMemberIdNew, Keys::kIfLoginNew, Keys::kDynamicFileVersion,
    Keys::kCloudDiskResourceVersion, Keys::kEnableCloudDriveStart, Keys::kCloudDiskSupportVersion,
    Keys::kIsPaidVip, Keys::kVipDays, Keys::kIsLogin, Keys::kUserId, Keys::kUploadMaxSize,
    Keys::kEnableCloudDrive, Keys::kScode, Keys::kHeadImageUrl, Keys::kNewVersion, Keys::kFirstRunDone,
};

class AccountToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString &k : kAllKeys)
            qn::Defaults::standard().removeObjectForKey(k);
        QFile::remove(AccountTool::macInforPath());
    }
    // setSystemRoot changes static state, so each test puts back the real /sys root to keep later
    // tests independent of the fake tree.
    void TearDown() override { AccountTool::setSystemRoot("/sys"); }

    // Reads the stored text as it is, without site-codec decoding, so a test can check both the
    // encoded form and whether a key is present at all.
    static std::optional<QString> raw(const QString &key) { return qn::Defaults::standard().stringForKey(key); }
    static void writeMacInfor(const QVariant &value)
    {
        ASSERT_TRUE(qn::plistWriteFile(AccountTool::macInforPath(), QVariantMap{{"mac_infor", value}}));
    }
};

// --- interfaces ----------------------------------------------------------

TEST_F(AccountToolTest, OnlyPhysicalEthernetInterfacesWithAnAddressAreListed)
{
    // Each entry is excluded for a different reason: loopback and docker0 are virtual, ib0 has
    // type 32 rather than 1, "broken" has only five groups, and "zero" is all zeros. Only en0 and
    // en1 remain.
    FakeSysfs sys;
    sys.add("lo", "00:00:00:00:00:00", true, "772");
    sys.add("docker0", "02:42:ac:11:00:02", true);
    sys.add("en1", "A4:5E:60:C2:11:0F");
    sys.add("en0", "a4:5e:60:c2:11:0e");
    sys.add("ib0", "80:00:00:48:fe:80", false, "32");
    sys.add("broken", "a4:5e:60:c2:11");
    sys.add("zero", "00:00:00:00:00:00");
    const QList<qn::NetInterface> list = qn::readPhysicalInterfaces(sys.root());
    // en1 was added before en0, yet en0 comes first, so the list is ordered by name. Each address
    // comes out lowercase without colons, e.g. "A4:5E:60:C2:11:0F" becomes "a45e60c2110f".
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, "en0");
    EXPECT_EQ(list[0].address, "a45e60c2110e");
    EXPECT_EQ(list[1].name, "en1");
    EXPECT_EQ(list[1].address, "a45e60c2110f");

    // A tree with no class/net folder gives an empty list rather than an error.
    EXPECT_TRUE(qn::readPhysicalInterfaces(qn::test::freshFolder("empty-sysfs")).isEmpty());
}

TEST_F(AccountToolTest, HardwareAddressFormsAreCheckedStrictly)
{
    struct Case {
        const char *text;
        std::optional<QString> expected;
    };
    // Only six colon-separated groups of exactly two hex digits are accepted, in any case, with a
    // trailing newline allowed. Wrong group counts, a non-hex digit, missing colons, one- or
    // three-digit groups and empty text all give nullopt.
    const Case cases[] = {
        {"AA:bb:0C:dd:EE:ff\n", QString("aabb0cddeeff")},
        {"aa:bb:cc:dd:ee", std::nullopt},
        {"aa:bb:cc:dd:ee:ff:00", std::nullopt},
        {"aa:bb:cc:dd:ee:fg", std::nullopt},
        {"aabbccddeeff", std::nullopt},
        {"a:bb:cc:dd:ee:fff", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qn::compactHardwareAddress(c.text), c.expected) << c.text;
}

// --- device id -------------------------------------------------------------

TEST_F(AccountToolTest, DeviceIdFixtures)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;          // nothing: no macInfor.plist
        QList<QPair<QString, QString>> nics;    // physical interfaces
        QString en0Virtual;                     // address of a virtual en0, if any
        QString expected;
    };
    // A stored id is kept only when it is "name|" plus 12 hex digits. Otherwise the id is rebuilt
    // from the last physical interface, e.g. 13 digits or three parts give "eth0|0a1b2c3d4e5f".
    // When there is no interface, invalid text such as "garbage" stays, and a missing or empty id
    // becomes "en0|(null)". A virtual en0 is still read when nothing physical exists.
    const Case cases[] = {
        {"13 hex digits are recomputed", QString("en0|0123456789abc"), {{"eth0", "0a:1b:2c:3d:4e:5f"}}, "",
         "eth0|0a1b2c3d4e5f"},
        {"a valid id is kept on other hardware", QString("en1|0123456789ab"), {{"eth0", "0a:1b:2c:3d:4e:5f"}}, "",
         "en1|0123456789ab"},
        {"a missing file is computed", std::nullopt, {{"eth0", "0a:1b:2c:3d:4e:5f"}}, "", "eth0|0a1b2c3d4e5f"},
        {"the last interface wins", std::nullopt, {{"en0", "00:11:22:33:44:55"}, {"en1", "66:77:88:99:aa:bb"}}, "",
         "en1|66778899aabb"},
        {"an invalid id without interfaces stays", QString("garbage"), {}, "", "garbage"},
        {"three parts are not valid", QString("en0|0123456789ab|x"), {{"eth0", "0a:1b:2c:3d:4e:5f"}}, "",
         "eth0|0a1b2c3d4e5f"},
        {"no interface at all", std::nullopt, {}, "", "en0|(null)"},
        {"an empty stored id counts as none", QString(""), {}, "", "en0|(null)"},
        {"en0 outside the physical list", std::nullopt, {}, "de:ad:be:ef:00:01", "en0|deadbeef0001"},
    };
    // The file and the fake tree are rebuilt for every case, so no case inherits the id saved by
    // the case before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(AccountTool::macInforPath());
        if (c.stored)
            writeMacInfor(*c.stored);
        FakeSysfs sys;
        for (const auto &nic : c.nics)
            sys.add(nic.first, nic.second);
        if (!c.en0Virtual.isEmpty())
            sys.add("en0", c.en0Virtual, true);
        AccountTool::setSystemRoot(sys.root());

        EXPECT_EQ(AccountTool::getMacinfor(), c.expected);
        // getMacinforFromFile matching right after getMacinfor shows that the computed id was
        // written to the file.
        EXPECT_EQ(AccountTool::getMacinforFromFile(), c.expected);
        // Asked again, the stored id is the answer (and stays when valid).
        EXPECT_EQ(AccountTool::getMacinfor(), c.expected);
    }
}

// Checks that a valid stored id leaves the file untouched even when the current hardware would
// give a different id. The file's modification time is set back and must stay exactly the same.
TEST_F(AccountToolTest, ValidIdIsNotRewritten)
{
    writeMacInfor(QString("en1|0123456789ab"));
    // Dated long ago: a rewrite, however soon, shows in the date.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        QFile file(AccountTool::macInforPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(before, QFileDevice::FileModificationTime));
    }
    FakeSysfs sys;
    sys.add("eth0", "0a:1b:2c:3d:4e:5f");
    AccountTool::setSystemRoot(sys.root());
    EXPECT_EQ(AccountTool::getMacinfor(), "en1|0123456789ab");
    EXPECT_EQ(QFileInfo(AccountTool::macInforPath()).lastModified(), before);
}

// Before anything is saved, reading gives "". Saving an empty id creates no file.
TEST_F(AccountToolTest, MacInforFileShape)
{
    EXPECT_EQ(AccountTool::getMacinforFromFile(), "");
    AccountTool::saveMacID("");
    EXPECT_FALSE(QFile::exists(AccountTool::macInforPath()));

    AccountTool::saveMacID("eth0|0a1b2c3d4e5f");
    // The plist is a one-entry map under "mac_infor" and lives directly in the cache folder.
    EXPECT_EQ(qn::plistReadFile(AccountTool::macInforPath(), qn::kSettingsPlistBound), QVariant(QVariantMap{{"mac_infor", "eth0|0a1b2c3d4e5f"}}));
    EXPECT_TRUE(QFileInfo(AccountTool::macInforPath()).path() == qn::cacheFolder());
    // The device identity is for this user's eyes only.
    const QFileDevice::Permissions perms = QFileInfo(AccountTool::macInforPath()).permissions();
    EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                          QFileDevice::WriteOther));

    // A file without a text under "mac_infor" holds no id.
    writeMacInfor(qint64(42));
    EXPECT_EQ(AccountTool::getMacinforFromFile(), "");
    qn::test::writeFile(AccountTool::macInforPath(), "not a plist");
    EXPECT_EQ(AccountTool::getMacinforFromFile(), "");
}

// --- token and stored values ---------------------------------------------

TEST_F(AccountToolTest, TokenIdIsNeverAbsent)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        QString expected;
    };
    // Every decoding failure gives an empty, non-null QString. This covers symbols outside the
    // table, a lone symbol from the encoded "ab", and bytes that are not UTF-8. A valid round trip
    // keeps multibyte text as well as "+", "/" and "=".
    const Case cases[] = {
        {"absent", std::nullopt, ""},
        {"empty", QString(""), ""},
        {"symbols outside the table", QString("+/+/"), ""},
        {"a lone last symbol", qn::DocBase64::base64StringFromText("ab").left(1), ""},
        {"bytes that are not UTF-8", qn::DocBase64::base64EncodedStringFrom(QByteArray("\xff\xfe\xfd", 3)), ""},
        {"valid", qn::DocBase64::base64StringFromText(QString::fromUtf8("令牌-abc+/=")),
         QString::fromUtf8("令牌-abc+/=")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            qn::Defaults::standard().setString(Keys::kTokenID, *c.stored);
        else
            qn::Defaults::standard().removeObjectForKey(Keys::kTokenID);
        const QString token = AccountTool::tokenID();
        EXPECT_FALSE(token.isNull());
        EXPECT_EQ(token, c.expected);
    }
}

// setAccountValue stores the site-codec form, so the raw value differs from the plain text, while
// accountValue decodes it back. An empty value is stored as an empty string, not removed.
TEST_F(AccountToolTest, ValuesAreStoredAsSiteCodecText)
{
    AccountTool::setAccountValue(Keys::kIsLogin, "1");
    AccountTool::setAccountValue(Keys::kHeadImageUrl, QString::fromUtf8("https://img.example/头像.png"));
    EXPECT_EQ(raw(Keys::kIsLogin), qn::DocBase64::base64StringFromText(QString("1")));
    EXPECT_NE(raw(Keys::kHeadImageUrl), QString::fromUtf8("https://img.example/头像.png"));
    EXPECT_EQ(AccountTool::accountValue(Keys::kHeadImageUrl), QString::fromUtf8("https://img.example/头像.png"));
    AccountTool::setAccountValue(Keys::kIsLogin, "");
    EXPECT_EQ(raw(Keys::kIsLogin), QString(""));
    EXPECT_EQ(AccountTool::accountValue(Keys::kIsLogin), "");
}

TEST_F(AccountToolTest, StartReplyTokenAndConfigToken)
{
    struct Case {
        const char *name;
        QJsonObject reply;
        QString token;
    };
    // The token in config_json replaces the reply's top-level token unless it is empty. When
    // config_json is a string instead of an object, it is ignored even though the string's content
    // might hold a token. With neither token present, the stored "old" token becomes "".
    const Case cases[] = {
        {"config token only", {{"result", 0}, {"config_json", QJsonObject{{"token", "cfg-token"}}}}, "cfg-token"},
        {"neither", {{"result", 0}, {"config_json", QJsonObject{{"iflogin", "0"}}}}, ""},
        {"reply token, empty config token", {{"token", "t1"}, {"config_json", QJsonObject{{"token", ""}}}}, "t1"},
        {"config token replaces the reply's", {{"token", "t1"}, {"config_json", QJsonObject{{"token", "t2"}}}}, "t2"},
        {"config_json that is not an object", {{"token", "t1"}, {"config_json", "eyJ0b2tlbiI6InQyIn0="}}, "t1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccountTool::setAccountValue(Keys::kTokenID, "old");
        AccountTool::storeStartReply(c.reply);
        EXPECT_EQ(AccountTool::tokenID(), c.token);
        // Whatever the case, the token key is still present afterwards, never removed.
        EXPECT_TRUE(raw(Keys::kTokenID).has_value());
    }
}

// The reply and its config_json both write values, each to its own keys. For example, reply
// vipdays 12 goes to kVipDaysNew and config vipdays 30 goes to kVipDays. Numeric m_id 77 becomes
// "77" in kMemberIdNew, while config "m-77" goes to kUserId.
TEST_F(AccountToolTest, StartReplyStoresEveryValueByItsRule)
{
    for (const QString &k : {Keys::kDynamicFileVersion, Keys::kCloudDiskResourceVersion, Keys::kScode,
                             Keys::kUploadMaxSize, Keys::kHeadImageUrl})
        AccountTool::setAccountValue(k, "kept");
    const QJsonObject config{
        {"token", "cfg"},       {"is_paid_vip", 1},   {"vipdays", 30},        {"iflogin", "1"},
        {"m_id", "m-77"},       {"upload_max_size", ""}, {"enable_cloud_drive", true},
        {"scode", ""},          {"headimgurl", QJsonValue::Null},
    };
    const QJsonObject reply{
        {"result", 0},           {"token", "t"},  {"vipdays", 12},        {"m_id", 77},
        {"iflogin", "1"},        {"dynamic_file_version", ""},           {"cloud_disk_resource_version", "2.1"},
        {"enable_cloud_drive", "1"}, {"cloud_disk_support_version", 3.5}, {"config_json", config},
    };
    AccountTool::storeStartReply(reply);
    // Numbers and booleans become text as textOfValue makes them: 3.5 becomes "3.5", true becomes
    // "1". Most keys skip empty or null values, but upload_max_size is written even when empty.
    const QList<QPair<QString, QString>> expected = {
        {Keys::kTokenID, "cfg"},
        {Keys::kVipDaysNew, "12"},
        {Keys::kMemberIdNew, "77"},
        {Keys::kIfLoginNew, "1"},
        {Keys::kDynamicFileVersion, "kept"},          // empty: not written
        {Keys::kCloudDiskResourceVersion, "2.1"},
        {Keys::kEnableCloudDriveStart, "1"},
        {Keys::kCloudDiskSupportVersion, "3.5"},
        {Keys::kIsPaidVip, "1"},
        {Keys::kVipDays, "30"},
        {Keys::kIsLogin, "1"},
        {Keys::kUserId, "m-77"},
        {Keys::kUploadMaxSize, ""},                   // empty, yet written
        {Keys::kEnableCloudDrive, "1"},
        {Keys::kScode, "kept"},                       // empty: not written
        {Keys::kHeadImageUrl, "kept"},                // null: not written
    };
    for (const auto &e : expected) {
        EXPECT_EQ(AccountTool::accountValue(e.first), e.second) << e.first.toStdString();
        // The raw check proves that every value, including the empty one, is stored in site-codec
        // form.
        EXPECT_EQ(raw(e.first), qn::DocBase64::base64StringFromText(e.second)) << e.first.toStdString();
    }
}

// An empty object carries no config_json. The token and the three *New keys are set to empty text,
// while kIsLogin and kDynamicFileVersion keep "before".
TEST_F(AccountToolTest, UnreadableStartReplyEmptiesOnlyTokenAndAccountTriple)
{
    for (const QString &k : {Keys::kTokenID, Keys::kVipDaysNew, Keys::kMemberIdNew, Keys::kIfLoginNew,
                             Keys::kIsLogin, Keys::kDynamicFileVersion})
        AccountTool::setAccountValue(k, "before");
    AccountTool::storeStartReply(QJsonObject());
    for (const QString &k : {Keys::kTokenID, Keys::kVipDaysNew, Keys::kMemberIdNew, Keys::kIfLoginNew}) {
        EXPECT_EQ(raw(k), QString("")) << k.toStdString();
    }
    EXPECT_EQ(AccountTool::accountValue(Keys::kIsLogin), "before");
    EXPECT_EQ(AccountTool::accountValue(Keys::kDynamicFileVersion), "before");
}

TEST_F(AccountToolTest, ConfigWithoutUploadLimitLeavesIt)
{
    AccountTool::setAccountValue(Keys::kUploadMaxSize, "200");
    // A config without upload_max_size still updates the other keys it carries but leaves the
    // upload limit alone. A numeric 500 is later stored as "500".
    AccountTool::storeConfig({{"iflogin", "0"}});
    EXPECT_EQ(AccountTool::accountValue(Keys::kUploadMaxSize), "200");
    EXPECT_EQ(AccountTool::accountValue(Keys::kIsLogin), "0");
    AccountTool::storeConfig({{"upload_max_size", 500}});
    EXPECT_EQ(AccountTool::accountValue(Keys::kUploadMaxSize), "500");
}

TEST_F(AccountToolTest, UpdateTextStoresLatestOrEmpty)
{
    AccountTool::storeUpdateText({{"Latest", "2.3.1"}});
    EXPECT_EQ(AccountTool::accountValue(Keys::kNewVersion), "2.3.1");
    // Without a "Latest" entry, the new-version key is written as empty text rather than kept.
    AccountTool::storeUpdateText({{"Other", "x"}});
    EXPECT_EQ(raw(Keys::kNewVersion), QString(""));
}

// The first call removes the token key entirely and records kFirstRunDone as a plain bool. A
// second call returns false and leaves a newer token alone.
TEST_F(AccountToolTest, FirstRunClearingHappensOnce)
{
    AccountTool::setAccountValue(Keys::kTokenID, "stale");
    EXPECT_TRUE(AccountTool::clearTokenOnFirstRun());
    EXPECT_FALSE(raw(Keys::kTokenID).has_value());
    EXPECT_EQ(AccountTool::tokenID(), "");
    // A plain boolean, not site-codec text.
    EXPECT_EQ(qn::Defaults::standard().objectForKey(Keys::kFirstRunDone).typeId(), QMetaType::Bool);
    EXPECT_TRUE(qn::Defaults::standard().boolForKey(Keys::kFirstRunDone));

    AccountTool::setAccountValue(Keys::kTokenID, "fresh");
    EXPECT_FALSE(AccountTool::clearTokenOnFirstRun());
    EXPECT_EQ(AccountTool::tokenID(), "fresh");
}

TEST_F(AccountToolTest, JsonObjectsOnly)
{
    // Absent input, invalid JSON and a top-level array all give nullopt. Only an object yields a
    // map, and nested objects come back as nested QVariantMaps with multibyte text intact.
    EXPECT_EQ(AccountTool::dictionaryWithJsonString(std::nullopt), std::nullopt);
    EXPECT_EQ(AccountTool::dictionaryWithJsonString(QString("not json")), std::nullopt);
    EXPECT_EQ(AccountTool::dictionaryWithJsonString(QString("[1,2]")), std::nullopt);
    const auto map = AccountTool::dictionaryWithJsonString(QString::fromUtf8(R"({"a":{"b":"中"}})"));
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->value("a").toMap().value("b").toString(), QString::fromUtf8("中"));
}

TEST_F(AccountToolTest, ValueTexts)
{
    struct Case {
        QJsonValue value;
        QString text;
    };
    // Whole numbers print without a decimal point and booleans print as "1" or "0". Null and
    // undefined give "". 1e20 prints as "1e+20", not as a long digit string.
    const Case cases[] = {
        {QJsonValue("abc"), "abc"},   {QJsonValue(30), "30"},   {QJsonValue(-2), "-2"},
        {QJsonValue(2.5), "2.5"},     {QJsonValue(true), "1"},  {QJsonValue(false), "0"},
        {QJsonValue(QJsonValue::Null), ""}, {QJsonValue(QJsonValue::Undefined), ""},
        {QJsonValue(1e20), "1e+20"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AccountTool::textOfValue(c.value), c.text) << c.text.toStdString();
}

} // namespace
