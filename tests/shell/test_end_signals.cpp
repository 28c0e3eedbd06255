// The signals that ask the reader to end (a session's end, a closed
// terminal, Ctrl+C) run its quit: a change still pending when one arrives
// lands, a half-printed file goes, and a second signal while quitting
// ends the process. Each case runs a reader of its own (end_signals_child)
// that holds its change pending until the signal waits.
#include "TestEnv.h"
#include "support_opening.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace t = qn::test;

namespace {

constexpr int kGuardMs = 300000;

// A child reader with a home of its own, read line by line.
class ChildReader {
public:
    ChildReader(const QString &home, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        for (const auto &[var, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                                       {"XDG_CACHE_HOME", "/.cache"}, {"XDG_RUNTIME_DIR", "/run"}}) {
            QDir().mkpath(home + sub);
            env.insert(var, home + sub);
        }
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QN_END_SIGNALS_CHILD), arguments);
    }
    ~ChildReader()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kGuardMs);
        }
    }

    // What follows `word ` on the next line that starts with it; none
    // when the child ended first.
    std::optional<QString> next(const QString &word)
    {
        std::optional<QString> found;
        t::waitUntil([&] {
            while (process.canReadLine()) {
                const QString line = QString::fromLocal8Bit(process.readLine()).chopped(1);
                if (line == word || line.startsWith(word + ' ')) {
                    found = line.mid(word.size() + 1);
                    return true;
                }
            }
            return process.state() == QProcess::NotRunning;
        }, kGuardMs);
        return found;
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    bool ended() { return process.state() == QProcess::NotRunning || process.waitForFinished(kGuardMs); }

    QProcess process;
};

} // namespace

TEST(EndSignals, EachSignalQuitsWithItsPendingChangeWrittenAndItsPrintRemoved)
{
    const QString dir = t::freshFolder("end-signals");
    const QString document = t::writeOpeningPdf(dir + "/report.pdf", 60);
    const struct {
        int signal;
        const char *scenario;
    } cases[] = {
        {SIGTERM, "page"}, {SIGHUP, "page"}, {SIGINT, "page"},
        {SIGTERM, "rectangle"}, {SIGHUP, "rectangle"}, {SIGINT, "rectangle"},
        {SIGTERM, "print"}, {SIGHUP, "print"}, {SIGINT, "print"},
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scenario << " " << strsignal(c.signal));
        const QString home = t::freshFolder(QStringLiteral("end-signals-home-%1").arg(++run));
        const QString printed = home + "/print.pdf";
        ChildReader child(home, {c.scenario, document, printed});
        const QString scenario = c.scenario;
        QString folder, store;
        if (scenario == "page") {
            folder = child.next("folder").value_or(QString());
        } else if (scenario == "rectangle") {
            // The child holds the rectangle's write after its read until
            // the window begins to close: it is pending at the signal.
            store = child.next("store").value_or(QString());
            ASSERT_FALSE(store.isEmpty());
            child.process.write("go\n");
        }
        const std::optional<QString> expected = child.next("expect");
        ASSERT_TRUE(expected);
        ASSERT_TRUE(child.next("pending"));
        child.signal(c.signal);
        ASSERT_TRUE(child.ended());
        EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.process.exitCode(), 0);
        if (scenario == "page") {
            EXPECT_EQ(t::readFile(folder + "/.page").trimmed(), expected->toLatin1());
        } else if (scenario == "rectangle") {
            const QByteArray bytes = t::readFile(store);
            EXPECT_TRUE(bytes.contains("[rectpostil]\nid = " + expected->toLatin1() + "\n")) << bytes.toStdString();
        } else {
            // The job stopped: nothing half-written beside the target, and
            // no target.
            EXPECT_FALSE(QFileInfo::exists(*expected));
            EXPECT_FALSE(QFileInfo::exists(printed));
        }
    }
}

// A quit that does not end (here one that waits forever) is ended by the
// next signal, as the signal ends a process by default.
TEST(EndSignals, ASecondSignalWhileQuittingEndsTheProcess)
{
    ChildReader child(t::freshFolder("end-signals-stuck"), {"stuck"});
    ASSERT_TRUE(child.next("pending"));
    child.signal(SIGTERM);
    ASSERT_TRUE(child.next("quitting"));
    child.signal(SIGTERM);
    ASSERT_TRUE(child.ended());
    EXPECT_EQ(child.process.exitStatus(), QProcess::CrashExit);
}
