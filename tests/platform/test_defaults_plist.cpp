#include "AppPaths.h"
#include "Defaults.h"
#include "Plist.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(Defaults, RoundTripsTypedValuesAcrossARestart)
{
    const QString path = qn::test::freshFolder("defaults") + "/defaults.plist";
    {
        qn::Defaults store(path);
        store.setString("USER_CONFIG_TOKEN_ID", QString::fromUtf8("令牌-abc"));
        store.setString("empty", "");
        store.setBool("everLaunched", true);
        store.setBool("firstLaunch", false);
        store.setInteger("big", 9007199254740993LL);
        store.setInteger("negative", -42);
    }
    qn::Defaults again(path);
    EXPECT_EQ(again.stringForKey("USER_CONFIG_TOKEN_ID"), QString::fromUtf8("令牌-abc"));
    ASSERT_TRUE(again.stringForKey("empty").has_value());
    EXPECT_EQ(*again.stringForKey("empty"), QString());
    EXPECT_FALSE(again.stringForKey("missing").has_value());
    EXPECT_TRUE(again.boolForKey("everLaunched"));
    EXPECT_TRUE(again.hasKey("firstLaunch"));
    EXPECT_FALSE(again.boolForKey("firstLaunch"));
    EXPECT_EQ(again.integerForKey("big"), 9007199254740993LL);
    EXPECT_EQ(again.integerForKey("negative"), -42);
    EXPECT_EQ(again.integerForKey("missing"), 0);
}

TEST(Defaults, FileIsOwnerOnlyAndSeenByASecondStore)
{
    const QString path = qn::test::freshFolder("defaults") + "/defaults.plist";
    qn::Defaults first(path);
    qn::Defaults second(path);
    first.setString("k", "v1");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    second.reload();
    EXPECT_EQ(second.stringForKey("k"), QString("v1"));

    first.removeObjectForKey("k");
    second.reload();
    EXPECT_FALSE(second.hasKey("k"));
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Defaults, StandardStoreLivesInTheConfigFolder)
{
    EXPECT_EQ(qn::Defaults::standard().path(), qn::configFolder() + "/defaults.plist");
    EXPECT_TRUE(qn::configFolder().startsWith(qn::test::tempHome()));
}

TEST(Plist, WritesXmlAndReadsBackEveryType)
{
    const QString path = qn::test::freshFolder("plist") + "/screenInfo.plist";
    QVariantMap inner{{"n", QVariant::fromValue<qint64>(-7)}};
    QVariantMap root{
        {"text", QString::fromUtf8("首页")},
        {"flag", true},
        {"count", QVariant::fromValue<qint64>(1234567890123LL)},
        {"real", 2.5},
        {"data", QByteArray("\x00\x01\xff", 3)},
        {"list", QVariantList{QString("a"), QVariant::fromValue<qint64>(2)}},
        {"dict", inner},
        {"when", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)},
    };
    ASSERT_TRUE(qn::plistWriteFile(path, root));
    const QByteArray bytes = qn::test::readFile(path);
    EXPECT_TRUE(bytes.startsWith("<?xml")) << bytes.left(40).constData();
    const QVariant back = qn::plistReadFile(path);
    ASSERT_EQ(back.typeId(), QMetaType::QVariantMap);
    const QVariantMap m = back.toMap();
    EXPECT_EQ(m["text"].toString(), QString::fromUtf8("首页"));
    EXPECT_EQ(m["flag"].toBool(), true);
    EXPECT_EQ(m["count"].toLongLong(), 1234567890123LL);
    EXPECT_DOUBLE_EQ(m["real"].toDouble(), 2.5);
    EXPECT_EQ(m["data"].toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(m["list"].toList().size(), 2);
    EXPECT_EQ(m["dict"].toMap()["n"].toLongLong(), -7);
    EXPECT_EQ(m["when"].toDateTime().toSecsSinceEpoch(), 1700000000);
}

TEST(Plist, FailedWriteLeavesTheOldFile)
{
    const QString dir = qn::test::freshFolder("plist-ro");
    const QString path = dir + "/a.plist";
    ASSERT_TRUE(qn::plistWriteFile(path, QVariantMap{{"v", 1}}));
    // A target inside a missing folder cannot be written.
    EXPECT_FALSE(qn::plistWriteFile(dir + "/missing/b.plist", QVariantMap{{"v", 2}}));
    EXPECT_EQ(qn::plistReadFile(path).toMap()["v"].toLongLong(), 1);
    EXPECT_FALSE(qn::plistReadFile(dir + "/absent.plist").isValid());
}
