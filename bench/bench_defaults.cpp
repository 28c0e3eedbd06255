// Main-thread time of the settings store's writes while paging: a long-time
// user's defaults (a token and 40,000 remembered pages, some 3 MB) take a
// page turn every 33 ms (a key held down) for a few seconds; the figures
// are the main thread's processor time per file write and the longest gap
// between two page turns, beside an idle run of the same loop.
#include "Defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Processor time of the calling thread alone, in milliseconds: time it spends waiting, or that
// other threads spend, is not counted, so it measures only the main thread's own work.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Keys are numbered to six digits so each of the pages is distinct, and values cycle through 1 to
// 400; for example, i = 7 gives "currentPage/000007-a-book-read-long-ago.pdf" with the integer 8.
QByteArray longTimeSettings(int pages)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                     "\t<key>USER_CONFIG_TOKEN_ID</key>\n\t<string>token-of-long-ago</string>\n";
    for (int i = 0; i < pages; ++i)
        xml += "\t<key>currentPage/" + QByteArray::number(i).rightJustified(6, '0') +
               "-a-book-read-long-ago.pdf</key>\n\t<integer>" + QByteArray::number(i % 400 + 1) +
               "</integer>\n";
    return xml + "</dict>\n</plist>\n";
}

struct Run {
    double cpuMs = 0;   // main thread, whole run
    double worstGapMs = 0; // longest time between two page turns
    double changeCpuMs = 0; // main thread in the changes themselves
    double worstChangeCpuMs = 0;
    int turns = 0;
    int writes = 0;
};

// Runs the event loop for the given seconds while a 33 ms timer turns a page on each tick; with a
// null store nothing is written, which makes it the idle reference for the same loop.
Run page(QCoreApplication &app, qn::Defaults *store, int seconds)
{
    Run run;
    QElapsedTimer clock, sinceTurn;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(33);
    const int writesBefore = store ? store->writesDone() : 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        // The first tick has no earlier turn, so gaps are measured only from the second turn on.
        if (sinceTurn.isValid())
            run.worstGapMs = std::max(run.worstGapMs, sinceTurn.nsecsElapsed() / 1e6);
        sinceTurn.start();
        ++run.turns;
        if (store) {
            const double before = threadCpuMs();
            store->setInteger(QStringLiteral("currentPage/the-document-being-read.pdf"), run.turns);
            const double spent = threadCpuMs() - before;
            run.changeCpuMs += spent;
            run.worstChangeCpuMs = std::max(run.worstChangeCpuMs, spent);
        }
        // The quit is checked after the turn is made, so the last turn is still counted; 8 seconds
        // gives about 8000 / 33, or roughly 242 turns.
        if (clock.elapsed() >= seconds * 1000)
            app.quit();
    });
    const double cpu = threadCpuMs();
    clock.start();
    ticks.start();
    app.exec();
    run.cpuMs = threadCpuMs() - cpu;
    // Writes are counted as the rise in writesDone over this run, not the store's total.
    run.writes = store ? store->writesDone() - writesBefore : 0;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.plist");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(longTimeSettings(40000)) < 0)
        return 1;
    file.close();
    std::printf("defaults.plist: %.2f MB, 40,000 remembered pages\n", QFileInfo(path).size() / 1e6);

    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    const Run idle = page(app, nullptr, seconds);
    // The store is made only after the idle run, so nothing of it is in the idle figures.
    qn::Defaults store(path);
    const Run paging = page(app, &store, seconds);
    QElapsedTimer flush;
    flush.start();
    const bool flushed = store.flush();
    const double flushMs = flush.nsecsElapsed() / 1e6;

    std::printf("idle loop:  %d turns, main thread %.1f ms, worst gap %.1f ms\n", idle.turns, idle.cpuMs,
                idle.worstGapMs);
    std::printf("paging:     %d turns, %d writes, main thread %.1f ms, worst gap %.1f ms\n", paging.turns,
                paging.writes, paging.cpuMs, paging.worstGapMs);
    std::printf("the changes: main thread %.1f ms in all, %.2f ms the slowest\n", paging.changeCpuMs,
                paging.worstChangeCpuMs);
    if (paging.writes > 0)
        std::printf("main thread per write: %.2f ms (idle loop's share taken off)\n",
                    (paging.cpuMs - idle.cpuMs * paging.turns / std::max(1, idle.turns)) / paging.writes);
    std::printf("flush at the end: %.1f ms (%s)\n", flushMs, flushed ? "written" : "FAILED");
    qn::Defaults again(path);
    // Each turn set the key to run.turns, so the last value written must equal paging.turns, and
    // the token must survive from the file built at the start.
    const bool kept = again.stringForKey(QStringLiteral("USER_CONFIG_TOKEN_ID")) == QStringLiteral("token-of-long-ago") &&
                      again.integerForKey(QStringLiteral("currentPage/the-document-being-read.pdf")) == paging.turns;
    std::printf("read back: token and last page %s\n", kept ? "kept" : "LOST");
    return kept ? 0 : 1;
}
