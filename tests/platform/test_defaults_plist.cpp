#include "AppPaths.h"
#include "AtomicFile.h"
#include "CoalescedWriter.h"
#include "Defaults.h"
#include "FifoWatch.h"
#include "MainThread.h"
#include "Plist.h"
#include "SaveFailures.h"
#include "SettingsFile.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Every notice posted to the main thread so far has been delivered: a mark
// posted behind them has run.
bool afterPostedNotices()
{
    const auto marked = std::make_shared<bool>(false);
    qn::postToMain(nullptr, [marked] { *marked = true; });
    return qn::test::waitUntil([marked] { return *marked; });
}

} // namespace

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
    ASSERT_TRUE(first.flush());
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

// Only the first change after a quiet half second starts a write at once
// (which takes the page the burst has reached when it runs); the rest land
// in one later write, and the file then holds the last state.
TEST(Defaults, ABurstOfChangesIsWrittenOnceMoreAfterTheInterval)
{
    const QString path = qn::test::freshFolder("defaults") + "/defaults.plist";
    qn::Defaults store(path);
    for (int page = 1; page <= 500; ++page)
        store.setInteger("currentPage/doc", page);
    ASSERT_TRUE(qn::test::waitUntil([&] { return store.writesDone() >= 1; }));
    const qint64 first = qn::plistReadFile(path, qn::kSettingsPlistBound).toMap().value("currentPage/doc").toLongLong();
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 500);
    ASSERT_TRUE(qn::test::waitUntil([&] { return store.writesDone() >= 2; }));
    EXPECT_EQ(qn::plistReadFile(path, qn::kSettingsPlistBound).toMap().value("currentPage/doc").toLongLong(), 500);
    // Nothing was left to write: a flush now writes nothing more.
    ASSERT_TRUE(store.flush());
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
            store.setBool("firstLaunch", false);
        } else {
            ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
            EXPECT_EQ(store.writesDone(), 1) << "the quit waits for the write";
        }
        ASSERT_TRUE(qn::test::waitUntil([&] { return store.writesDone() >= 1; }));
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
    bool offMainThread = false;
    EXPECT_TRUE(afterPostedNotices()); // notices of earlier tests are delivered first
    qn::resetSaveFailures();
    qn::setSaveFailureSink([&](const QString &text) {
        told << text;
        offMainThread = offMainThread || !qn::isMainThread();
    });
    const QString folder = qn::test::freshFolder("defaults-told") + "/store";
    ASSERT_TRUE(qn::test::writeFile(folder, "not a folder"));
    qn::Defaults store(folder + "/defaults.plist");
    store.setString("token", "t1");
    EXPECT_FALSE(store.flush());
    store.setString("token", "t2");
    EXPECT_FALSE(store.flush());
    qn::test::waitUntil([&told] { return !told.isEmpty(); });
    EXPECT_TRUE(afterPostedNotices());
    EXPECT_EQ(told, QStringList({QStringLiteral("设置未能保存：文件夹的位置被一个文件占用")}));
    EXPECT_FALSE(offMainThread) << "failed on the writer's thread, told on the main thread";
    qn::setSaveFailureSink({});
    ASSERT_TRUE(QFile::remove(folder));
}

namespace {

// A long-time user's settings: the token, and one remembered page for each
// document ever read.
QByteArray longTimeSettings(int pages)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                     "\t<key>USER_CONFIG_TOKEN_ID</key>\n\t<string>token-of-long-ago</string>\n"
                     "\t<key>everLaunched</key>\n\t<true/>\n";
    for (int i = 0; i < pages; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(6, '0');
        xml += "\t<key>currentPage/" + n + "-a-document-read-long-ago.pdf</key>\n\t<integer>" +
               QByteArray::number(i % 400 + 1) + "</integer>\n";
    }
    return xml + "</dict>\n</plist>\n";
}

// Notices told through the once-per-cause path while it lives.
struct ToldTexts {
    QStringList texts;
    ToldTexts()
    {
        EXPECT_TRUE(afterPostedNotices()); // notices of earlier tests are delivered first
        qn::resetSaveFailures();
        qn::setSaveFailureSink([this](const QString &text) { texts << text; });
    }
    ~ToldTexts() { qn::setSaveFailureSink({}); }
    QStringList settle()
    {
        EXPECT_TRUE(afterPostedNotices());
        return texts;
    }
};

QStringList setAsideBeside(const QString &path)
{
    const QFileInfo info(path);
    return QDir(info.path()).entryList({info.fileName() + ".unreadable-*"}, QDir::Files);
}

} // namespace

// A file that has grown with years of use (2.9 MB, 40,000 remembered
// pages) is read, keeps its token across a launch, and is written whole.
TEST(Defaults, ALongTimeUsersSettingsSurviveALaunch)
{
    const QString path = qn::test::freshFolder("defaults-long") + "/defaults.plist";
    ASSERT_TRUE(qn::test::writeFile(path, longTimeSettings(40000)));
    ASSERT_GT(QFileInfo(path).size(), 2800000);
    ASSERT_GT(QFileInfo(path).size(), qn::kSettingsPlistBound);
    {
        qn::Defaults store(path);
        EXPECT_EQ(store.stringForKey("USER_CONFIG_TOKEN_ID"), QString("token-of-long-ago"));
        store.setBool("firstLaunch", false);
        store.setInteger("currentPage/new.pdf", 7);
        ASSERT_TRUE(store.flush());
    }
    EXPECT_GT(QFileInfo(path).size(), 2800000);
    qn::Defaults again(path);
    EXPECT_EQ(again.stringForKey("USER_CONFIG_TOKEN_ID"), QString("token-of-long-ago"));
    EXPECT_EQ(again.integerForKey("currentPage/039999-a-document-read-long-ago.pdf"), 400);
    EXPECT_EQ(again.integerForKey("currentPage/new.pdf"), 7);
    EXPECT_TRUE(setAsideBeside(path).isEmpty());
}

// Page turns of a long-time user: the change that starts a write and the
// one that follows it land in that order, flush() returns once the last is
// in the file, and nothing older lands after it.
TEST(Defaults, PageTurnsLandInOrderAndFlushWaitsForTheWrite)
{
    const QString path = qn::test::freshFolder("defaults-order") + "/defaults.plist";
    ASSERT_TRUE(qn::test::writeFile(path, longTimeSettings(40000)));
    qn::Defaults store(path);
    store.setInteger("currentPage/being-read.pdf", 1); // starts a write of the whole file
    store.setInteger("currentPage/being-read.pdf", 2);
    ASSERT_TRUE(store.flush());
    const auto onDisk = [&path] { return qn::plistReadFile(path, qn::kDefaultsPlistBound).toMap(); };
    QVariantMap written = onDisk();
    EXPECT_EQ(written.value("currentPage/being-read.pdf").toLongLong(), 2);
    EXPECT_EQ(written.value("USER_CONFIG_TOKEN_ID").toString(), "token-of-long-ago");
    EXPECT_EQ(written.size(), 40000 + 3);
    const int writes = store.writesDone();
    // Nothing was left to write: a flush now writes nothing more.
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(store.writesDone(), writes);
    EXPECT_EQ(onDisk().value("currentPage/being-read.pdf").toLongLong(), 2);
}

// A writer with a worker writes there, one write after another: a later
// write never lands before an earlier one, however slow the earlier, a
// write still waiting takes the newer data, and flush() returns once the
// newest data is written.
TEST(CoalescedWriter, WritesLandOnItsWorkerInOrderAndFlushWaitsForThem)
{
    std::mutex mutex;
    int current = 0;
    std::vector<int> landed;
    std::atomic<bool> started{false}, onMainThread{false};
    // The first write is held until the later changes are made.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    qn::CoalescedWriter writer(
        "test writer",
        [&] {
            onMainThread = onMainThread || qn::isMainThread();
            int value = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                value = current;
            }
            started = true;
            if (value == 1)
                released.wait_for(std::chrono::minutes(3));
            std::lock_guard<std::mutex> lock(mutex);
            landed.push_back(value);
            return true;
        },
        0);
    for (int value = 1; value <= 3; ++value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = value;
        }
        writer.markDirty();
        if (value == 1) {
            const bool underWay = qn::test::waitUntil([&] { return started.load(); });
            if (!underWay)
                release.set_value();
            ASSERT_TRUE(underWay);
        }
    }
    release.set_value();
    ASSERT_TRUE(writer.flush());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(landed, std::vector<int>({1, 3}));
    }
    EXPECT_EQ(writer.writesDone(), 2);
    EXPECT_FALSE(writer.isDirty());
    EXPECT_FALSE(onMainThread.load());
}

// A write that fails on the worker leaves the data pending: the next change
// or a flush writes it once writing works again.
TEST(CoalescedWriter, AFailedWriteOnTheWorkerStaysPending)
{
    for (const bool byChange : {true, false}) {
        SCOPED_TRACE(byChange ? "next change" : "flush");
        std::atomic<bool> failing{true};
        qn::CoalescedWriter writer("test writer", [&failing] { return !failing.load(); }, 0);
        writer.markDirty();
        EXPECT_FALSE(writer.flush());
        EXPECT_TRUE(writer.isDirty());
        failing = false;
        if (byChange) {
            writer.markDirty();
            ASSERT_TRUE(qn::test::waitUntil([&] { return writer.writesDone() >= 1; }));
            EXPECT_EQ(writer.writesDone(), 1);
        } else {
            EXPECT_TRUE(writer.flush());
            EXPECT_EQ(writer.writesDone(), 1);
        }
        EXPECT_FALSE(writer.isDirty());
    }
}

// Past its bound the store drops remembered pages, those of earlier runs
// first, so what it writes it always reads back: the other settings and
// the pages turned last stay.
TEST(Defaults, NoFileIsWrittenPastTheBoundItsReadApplies)
{
    const QString path = qn::test::freshFolder("defaults-bound") + "/defaults.plist";
    constexpr qint64 bound = 64 * 1024;
    ASSERT_TRUE(qn::test::writeFile(path, longTimeSettings(700)));
    ASSERT_LT(QFileInfo(path).size(), bound);
    {
        qn::Defaults store(path, bound);
        for (int i = 0; i < 400; ++i)
            store.setInteger(QString("currentPage/turned-in-this-run-%1.pdf").arg(i), i + 1);
        ASSERT_TRUE(store.flush());
        EXPECT_FALSE(store.hasKey("currentPage/000000-a-document-read-long-ago.pdf"));
    }
    EXPECT_LE(QFileInfo(path).size(), bound);
    qn::Defaults again(path, bound);
    EXPECT_EQ(again.stringForKey("USER_CONFIG_TOKEN_ID"), QString("token-of-long-ago"));
    EXPECT_TRUE(again.boolForKey("everLaunched"));
    EXPECT_EQ(again.integerForKey("currentPage/turned-in-this-run-399.pdf"), 400);
    EXPECT_TRUE(setAsideBeside(path).isEmpty());
}

// A settings file that cannot be read is set aside beside itself as it
// was, told once, and the store goes on with defaults; it is never written
// over. A file of 200,000 keys (17 MB, seconds to parse) is refused by its
// size before parsing.
TEST(Defaults, AnUnreadableSettingsFileIsSetAsideAndTold)
{
    QByteArray huge = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (int i = 0; i < 200000; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(7, '0');
        huge += "\t<key>quillnest-setting-" + n + "</key>\n\t<string>value " + n + "</string>\n";
    }
    huge += "</dict>\n</plist>\n";
    const QByteArray whole = longTimeSettings(3);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"over its bound", huge},
        {"not a plist", "USER_CONFIG_TOKEN_ID=abc\n"},
        {"cut short", whole.left(whole.size() / 2)},
        {"damaged binary", QByteArray("bplist00\xd1\x01\x02", 11) + QByteArray(40, '\xff')},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = qn::test::freshFolder("defaults-unreadable") + "/defaults.plist";
        ASSERT_TRUE(qn::test::writeFile(path, c.bytes));
        ToldTexts told;
        {
            qn::Defaults store(path);
            // The file over its bound is a sound list: refused by its size,
            // none of it is read.
            EXPECT_FALSE(store.hasKey("quillnest-setting-0000000"));
            EXPECT_FALSE(store.hasKey("USER_CONFIG_TOKEN_ID"));
            store.setBool("everLaunched", true);
            ASSERT_TRUE(store.flush());
        }
        const QStringList aside = setAsideBeside(path);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(qn::test::readFile(QFileInfo(path).path() + "/" + aside[0]), c.bytes) << "kept as it was";
        EXPECT_TRUE(qn::Defaults(path).boolForKey("everLaunched"));
        EXPECT_EQ(told.settle(), QStringList{QStringLiteral("设置文件“defaults.plist”无法读取，已另存为“%1”，现使用默认设置。")
                                                  .arg(aside[0])});
    }
}

// A write that still fails at quit is told to no one then: the next launch
// says the last settings were not saved, once, and only while it is so.
TEST(Defaults, ASettingsWriteFailedAtQuitIsToldAtTheNextLaunch)
{
    const QString path = qn::test::freshFolder("defaults-quit") + "/defaults.plist";
    {
        qn::Defaults store(path);
        ASSERT_TRUE(QDir().mkpath(path)); // the file's place taken by a folder after the read
        store.setString("token", "t1");
        ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        EXPECT_EQ(store.writesDone(), 0);
    }
    ASSERT_TRUE(QDir(path).removeRecursively());
    {
        ToldTexts told;
        qn::Defaults store(path);
        EXPECT_EQ(told.settle(), QStringList{QStringLiteral("上次退出时设置未能保存：文件的位置被一个文件夹占用")});
        store.setString("token", "t2");
        ASSERT_TRUE(store.flush());
    }
    ToldTexts told;
    qn::Defaults store(path);
    EXPECT_EQ(store.stringForKey("token"), QString("t2"));
    EXPECT_TRUE(told.settle().isEmpty());
    EXPECT_TRUE(setAsideBeside(path).isEmpty());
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


// What is told while launching, before the window takes notices, is shown
// once it does, and only once.
TEST(SaveFailures, ANoticeToldBeforeTheSinkIsShownWhenItIsSet)
{
    EXPECT_TRUE(afterPostedNotices());
    qn::resetSaveFailures();
    qn::setSaveFailureSink({});
    qn::tellOnce(QStringLiteral("设置文件“a.plist”无法读取"));
    EXPECT_TRUE(afterPostedNotices());
    QStringList told;
    qn::setSaveFailureSink([&told](const QString &text) { told << text; });
    EXPECT_EQ(told, QStringList{QStringLiteral("设置文件“a.plist”无法读取")});
    qn::tellOnce(QStringLiteral("设置文件“a.plist”无法读取"));
    EXPECT_TRUE(afterPostedNotices());
    EXPECT_EQ(told.size(), 1);
    qn::setSaveFailureSink({});
}

namespace {

QStringList anythingSetAsideBeside(const QString &path)
{
    const QFileInfo info(path);
    return QDir(info.path()).entryList({info.fileName() + ".unreadable-*"}, QDir::Files | QDir::System);
}

} // namespace

// Something other than a regular file in the place of a settings file (a
// FIFO, whose open for reading would wait for a writer) is never read:
// the settings file and the marker of an unsaved quit alike are set aside
// unopened and told, and the store goes on.
TEST(Defaults, AFifoInASettingsFilesPlaceNeverHoldsTheRead)
{
    const struct {
        const char *fifo;
        bool setAside;
    } cases[] = {
        {"defaults.plist", true},
        {"defaults.plist.unsaved", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fifo);
        const QString folder = qn::test::freshFolder("defaults-fifo");
        const QString path = folder + "/defaults.plist";
        const QString fifo = folder + "/" + c.fifo;
        ASSERT_TRUE(qn::test::makeFifo(fifo));
        ToldTexts told;
        std::unique_ptr<qn::Defaults> store;
        EXPECT_TRUE(qn::test::returnsWithin(180000, {fifo}, [&] { store = std::make_unique<qn::Defaults>(path); }));
        store->setBool("everLaunched", true);
        ASSERT_TRUE(store->flush());
        store.reset();
        EXPECT_TRUE(qn::Defaults(path).boolForKey("everLaunched"));
        const QStringList aside = anythingSetAsideBeside(fifo);
        if (c.setAside) {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_TRUE(qn::test::isFifo(folder + "/" + aside[0])) << "renamed, not replaced";
            EXPECT_EQ(told.settle(), QStringList{QStringLiteral("“%1”不是普通文件（管道），已另存为“%2”，现使用新文件。")
                                                      .arg(fifo, aside[0])});
        } else {
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_TRUE(told.settle().isEmpty());
        }
    }
}

TEST(Plist, AFifoReadsAsAbsentWithoutWaiting)
{
    const QString fifo = qn::test::freshFolder("plist-fifo") + "/pageSize.plist";
    ASSERT_TRUE(qn::test::makeFifo(fifo));
    QVariant read = QVariant(1);
    EXPECT_TRUE(qn::test::returnsWithin(180000, {fifo}, [&] { read = qn::plistReadFile(fifo, qn::kSettingsPlistBound); }));
    EXPECT_FALSE(read.isValid());
    // Set aside unopened, as anything but a regular file of the reader's own.
    EXPECT_FALSE(QFileInfo::exists(fifo));
    EXPECT_EQ(anythingSetAsideBeside(fifo).size(), 1);
}

// Two readers of one damaged file: the second to set it aside finds it
// gone, the first having moved it. Gone, it is simply absent: nothing is
// told, and the file is written again as soon as there is a change.
TEST(SettingsFile, AFileGoneBeforeItCouldBeSetAsideIsAbsent)
{
    const QString folder = qn::test::freshFolder("settings-gone");
    const QString path = folder + "/setupInfo.plist";
    // A plist that is no dictionary, long enough to parse that the other
    // reader moves it between this one's read and its setting aside.
    QByteArray array = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
    for (int i = 0; i < 400000; ++i)
        array += "\t<integer>1</integer>\n";
    array += "</array>\n</plist>\n";
    ASSERT_TRUE(qn::test::writeFile(path, array));
    const qint64 bound = 4 * array.size();

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_ACCESS), 0);
    const QString moved = folder + "/moved-by-the-other-reader.plist";
    bool movedFirst = false;
    std::thread other([&] {
        char event[4096];
        if (::read(watch, event, sizeof event) > 0)
            movedFirst = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(moved).constData()) == 0;
    });
    ToldTexts told;
    const QVariantMap read = qn::readSettingsFile(path, bound);
    other.join();
    ::close(watch);
    ASSERT_TRUE(movedFirst);
    EXPECT_TRUE(read.isEmpty());
    EXPECT_TRUE(told.settle().isEmpty());
    EXPECT_TRUE(setAsideBeside(path).isEmpty());
    EXPECT_TRUE(qn::writeSettingsFile(path, QVariantMap{{"k", "v"}}, bound)) << std::strerror(errno);
    EXPECT_EQ(qn::readSettingsFile(path, bound).value("k").toString(), QStringLiteral("v"));
    EXPECT_EQ(qn::test::readFile(moved), array) << "the other reader's copy is untouched";
}

// A write killed midway leaves its temporary file beside the settings
// file (up to the file's bound): the next write removes those of ours that
// no write is under way on, and nothing else.
TEST(SettingsFile, StaleTemporariesGoAtTheNextWrite)
{
    const struct {
        const char *name;
        bool fresh;
        bool removed;
    } cases[] = {
        {"defaults.plist.aB3xZ9", false, true},
        {"defaults.plist.000000", false, true},
        {"defaults.plist.aB3xZ", false, false},    // five characters
        {"defaults.plist.aB3xZ90", false, false},  // seven
        {"defaults.plist.bak", false, false},
        {"defaults.plist.unreadable-20240101-120000", false, false},
        {"screenInfo.plist.aB3xZ9", false, false}, // another file's
        {"defaults.plist.fresh1", true, false},    // may be a write under way
    };
    const QByteArray partial(1 << 20, 'p');
    // Every settings file's writes go through the same writer: the
    // defaults store's on its worker, the others' directly.
    const struct {
        const char *name;
        std::function<bool(const QString &)> write;
    } writers[] = {
        {"defaults store",
         [](const QString &path) {
             qn::Defaults store(path);
             store.setBool("everLaunched", true);
             return store.flush();
         }},
        {"settings file", [](const QString &path) { return qn::writeSettingsFile(path, QVariantMap{{"k", "v"}}); }},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        const QString folder = qn::test::freshFolder("settings-stale");
        for (const auto &c : cases) {
            const QString file = folder + "/" + c.name;
            ASSERT_TRUE(qn::test::writeFile(file, partial));
            if (!c.fresh) {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-10 * qn::kStaleTemporaryAgeSeconds),
                                          QFileDevice::FileModificationTime));
            }
        }
        ASSERT_TRUE(w.write(folder + "/defaults.plist"));
        for (const auto &c : cases)
            EXPECT_EQ(QFile::exists(folder + "/" + c.name), !c.removed) << c.name;
    }
}
