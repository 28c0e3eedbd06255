#include "AppPaths.h"
#include "Defaults.h"
#include "Plist.h"
#include "SaveFailures.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QCoreApplication>
#include <QTest>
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
    first.flush();
    second.reload();
    EXPECT_FALSE(second.hasKey("k"));
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only the first change after a quiet half second writes at once; the rest
// land in one later write, and the file then holds the last state.
TEST(Defaults, ABurstOfChangesIsWrittenOnceMoreAfterTheInterval)
{
    const QString path = qn::test::freshFolder("defaults") + "/defaults.plist";
    qn::Defaults store(path);
    for (int page = 1; page <= 500; ++page)
        store.setInteger("currentPage/doc", page);
    EXPECT_EQ(store.writesDone(), 1);
    EXPECT_EQ(qn::plistReadFile(path, qn::kSettingsPlistBound).toMap().value("currentPage/doc").toLongLong(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(store.writesDone(), 2, 2000);
    EXPECT_EQ(qn::plistReadFile(path, qn::kSettingsPlistBound).toMap().value("currentPage/doc").toLongLong(), 500);
    QTest::qWait(700);
    EXPECT_EQ(store.writesDone(), 2);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write that fails (here: the folder is a file, which stops root too)
// keeps the change pending; it reaches the file with the next change once
// writing works, and at the latest when the store is flushed at quit.
TEST(Defaults, AFailedWriteIsRetriedByTheNextChangeAndAtQuit)
{
    const QString folder = qn::test::freshFolder("defaults") + "/store";
    const QString path = folder + "/defaults.plist";
    struct Case {
        const char *name;
        bool nextChange; // retried by a change, else by the quit flush
    };
    for (const Case &c : {Case{"next change", true}, Case{"quit", false}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder);
        ASSERT_TRUE(qn::test::writeFile(folder, "not a folder"));
        qn::Defaults store(path);
        store.setString("token", "t1");
        EXPECT_EQ(store.writesDone(), 0);
        EXPECT_FALSE(store.flush());
        EXPECT_EQ(store.stringForKey("token"), QString("t1"));

        ASSERT_TRUE(QFile::remove(folder));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.nextChange) {
            QTest::qWait(550); // past the interval, so the change writes at once
            store.setBool("firstLaunch", false);
        } else {
            ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        }
        EXPECT_EQ(store.writesDone(), 1);
        const QVariantMap onDisk = qn::plistReadFile(path, qn::kSettingsPlistBound).toMap();
        EXPECT_EQ(onDisk.value("token").toString(), "t1");
        EXPECT_EQ(onDisk.contains("firstLaunch"), c.nextChange);
        QDir(folder).removeRecursively();
    }
}

// A setting that cannot be written is told to the user, once for its cause
// however often the write is tried again.
TEST(Defaults, AFailedWriteIsToldOnce)
{
    QStringList told;
    qn::test::waitUntil([] { return false; }, 50); // notices of earlier tests are delivered first
    qn::resetSaveFailures();
    qn::setSaveFailureSink([&told](const QString &text) { told << text; });
    const QString folder = qn::test::freshFolder("defaults-told") + "/store";
    ASSERT_TRUE(qn::test::writeFile(folder, "not a folder"));
    qn::Defaults store(folder + "/defaults.plist");
    store.setString("token", "t1");
    EXPECT_FALSE(store.flush());
    store.setString("token", "t2");
    EXPECT_FALSE(store.flush());
    qn::test::waitUntil([&told] { return !told.isEmpty(); }, 1000);
    qn::test::waitUntil([] { return false; }, 50);
    EXPECT_EQ(told, QStringList({QStringLiteral("设置未能保存：文件夹的位置被一个文件占用")}));
    qn::setSaveFailureSink({});
    ASSERT_TRUE(QFile::remove(folder));
}

// The settings are small: a file of 200,000 keys (17 MB), which took
// seconds to parse at every launch, is refused by its size before parsing
// and reads as absent, as a damaged one does; a file of many settings
// within the bound still reads.
TEST(Defaults, ASettingsFileOverItsBoundReadsAsAbsent)
{
    const QString dir = qn::test::freshFolder("defaults-large");
    for (const int keys : {200000, 5000}) {
        SCOPED_TRACE(keys);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        for (int i = 0; i < keys; ++i) {
            const QByteArray n = QByteArray::number(i).rightJustified(7, '0');
            xml += "\t<key>quillnest-setting-" + n + "</key>\n\t<string>value " + n + "</string>\n";
        }
        xml += "</dict>\n</plist>\n";
        const QString path = dir + QString("/defaults-%1.plist").arg(keys);
        ASSERT_TRUE(qn::test::writeFile(path, xml));
        QElapsedTimer timer;
        timer.start();
        qn::Defaults store(path);
        const qint64 elapsed = timer.elapsed();
        const bool within = QFileInfo(path).size() <= qn::kSettingsPlistBound;
        EXPECT_EQ(within, keys == 5000);
        EXPECT_EQ(store.stringForKey("quillnest-setting-0000001").has_value(), within);
        if (!within) {
            EXPECT_LT(elapsed, 500);
        }
    }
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
    const QVariant back = qn::plistReadFile(path, qn::kSettingsPlistBound);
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
    EXPECT_EQ(qn::plistReadFile(path, qn::kSettingsPlistBound).toMap()["v"].toLongLong(), 1);
    EXPECT_FALSE(qn::plistReadFile(dir + "/absent.plist", qn::kSettingsPlistBound).isValid());
}
