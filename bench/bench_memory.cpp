// Memory given back after closing: the process's resident size with no
// document (after a small warm-up document has been shown and closed, as
// in a reader that has shown one before), then with a document tab open and
// paged through (pages rendered for a screen of scale 2), then after the
// tab has closed and its engine objects have been dropped. The target is
// the closed size within 10 MB of the size with no document; the size at
// first start, before any document, is printed beside it, and so are the
// private memory and what the engine's allocations hold.
//
//   bench_memory [FILE] [--pages N] [--tabs N] [--beside] [--smaps DIR]
//
// With no FILE, a generated 300-page PDF is used. --tabs opens that many
// tabs of the file at once before closing them all. --beside keeps the
// warm-up document open in a tab of its own throughout, so the tabs of the
// file close while another document stays open.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "Locale.h"
#include "MuDocumentController.h"
#include "MuPageRender.h"
#include "Plist.h"
#include "ScreenScale.h"
#include "bench_documents.h"
#include "pdf_fixture.h"
#include "qn_engine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {


// Resident memory in MiB: all of it, or only the anonymous part (heap and
// other private memory, leaving out mapped files such as the program's and
// libraries' code and built-in fonts, which stay resident once touched).
double residentMiB(const char *field = "VmRSS:")
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long kib = 0;
        if (key == field && status >> kib)
            return double(kib) / 1024.0;
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

double anonymousMiB()
{
    return residentMiB("RssAnon:");
}

// Private memory in MiB: the pages only this process maps, clean or dirty,
// of files as well as anonymous (a library's pages read once stay so).
double privateMiB()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    long kib = 0;
    while (std::getline(rollup, line)) {
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            kib += std::atol(line.c_str() + line.find(':') + 1);
    }
    return double(kib) / 1024.0;
}

// Copies the process's memory map with each mapping's resident size, so
// where the closed size went can be told apart (--smaps DIR).
void keepSmaps(const QString &dir, const char *name)
{
    if (dir.isEmpty())
        return;
    std::ifstream in("/proc/self/smaps");
    std::ofstream out((dir + "/" + name).toStdString());
    out << in.rdbuf();
}

// What the engine's allocations hold, every context's together, in MiB.
double engineMiB()
{
    size_t held = 0;
    qn::sharedEngineQueue().sync([&] { held = qn_engine_memory_all_in_use(qn::sharedEngineContext()); });
    return double(held) / 1048576.0;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        qn::drainEngineWork();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    spin(200);
    qn::drainEngineWork();
}

} // namespace

// A process's proportional set size, in MiB (0 when it cannot be read).
double proportionalMiB(int pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// This process's worker children.
std::vector<int> workerPids()
{
    std::vector<int> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close > 0 && line.contains("(quillnest-worke") && line.mid(close + 2).split(' ').value(1).toInt() == getpid())
            pids.push_back(pid);
    }
    return pids;
}

double workersMiB()
{
    double sum = 0;
    for (int pid : workerPids())
        sum += proportionalMiB(pid);
    return sum;
}

int workerCount()
{
    return int(workerPids().size());
}

int main(int argc, char **argv)
{
    const bool workers = bench::useWorkers(argc, argv);
    std::printf("documents: %s\n", workers ? "in worker processes" : "in process");
    bench::DocumentApp app(argv);
    const QTemporaryDir &home = app.home;
    qn::setSharedScreenScale(2.0f);

    QString path;
    QString smapsDir;
    int pages = 100, tabs = 1;
    bool beside = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--beside")) {
            beside = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            pages = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--tabs") && i + 1 < argc)
            tabs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--smaps") && i + 1 < argc)
            smapsDir = QString::fromLocal8Bit(argv[++i]);
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    if (path.isEmpty()) {
        path = home.filePath("pages.pdf");
        if (!bench::writeTextPdf(path.toStdString(), 300))
            return 1;
    }

    QWidget window;
    window.resize(900, 840);
    window.show();
    settle();
    const double cold = residentMiB(), coldAnon = anonymousMiB();
    keepSmaps(smapsDir, "smaps-cold");

    double peak = cold;
    // The reader and its documents' worker processes together, each page
    // counted once (shared pages divided among the processes that map them).
    double allWithTabs = 0;
    int workersWithTabs = 0;
    // Opens `count` tabs of `file`, pages each through `pageLimit` pages,
    // and closes them all.
    auto openPageClose = [&](const QString &file, int count, int pageLimit, bool keep = false) {
        std::vector<qn::MuDocumentController *> open;
        for (int t = 0; t < count; ++t) {
            auto *c = qn::MuDocumentController::initWithType_filename_path("local", "bench", file, nullptr);
            QWidget *view = c->view();
            view->setParent(&window);
            view->setGeometry(0, 0, 900, 840);
            view->show();
            // The opening turn runs on the engine queue.
            while (c->isOpening())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            c->boundsDidChangeNotification();
            const int last = std::min(pageLimit, c->layout.pageCount) - 1;
            while (c->current < last) {
                c->gotoNextScreenPage();
                spin(30);
                peak = std::max(peak, residentMiB());
            }
            spin(300);
            peak = std::max(peak, residentMiB());
            open.push_back(c);
        }
        const double withTabs = residentMiB();
        allWithTabs = std::max(allWithTabs, proportionalMiB(getpid()) + workersMiB());
        workersWithTabs = std::max(workersWithTabs, workerCount());
        if (keep)
            return withTabs;
        for (qn::MuDocumentController *c : open)
            delete c;
        settle();
        return withTabs;
    };

    // The reader's no-document size is that of a process that has shown a
    // document before: a small generated one is opened, paged and closed
    // first, so code pages and the interface's fonts first touched by any
    // document tab do not count against this one.
    const QString warmUp = home.filePath("warm-up.pdf");
    if (!bench::writeTextPdf(warmUp.toStdString(), 3))
        return 1;
    openPageClose(warmUp, 1, 3);
    // Left open beside the file's tabs, when asked: the sessions' last
    // document never goes.
    if (beside)
        openPageClose(warmUp, 1, 3, true);
    settle();
    const double empty = residentMiB(), emptyAnon = anonymousMiB(), emptyPrivate = privateMiB(), emptyEngine = engineMiB();
    keepSmaps(smapsDir, "smaps-empty");

    peak = empty;
    const double withTabs = openPageClose(path, tabs, pages);
    const double closed = residentMiB(), closedAnon = anonymousMiB(), closedPrivate = privateMiB(), closedEngine = engineMiB();
    keepSmaps(smapsDir, "smaps-closed");

    std::printf("memory, %s, %d tab(s) paged through %d pages at screen scale 2%s\n", path.toLocal8Bit().constData(),
                tabs, pages, beside ? ", another document open beside them throughout" : "");
    std::printf("resident: first start %.1f MiB, no document %.1f MiB, peak %.1f MiB, tabs open %.1f MiB, all closed "
                "%.1f MiB\n",
                cold, empty, peak, withTabs, closed);
    std::printf("in all, reader and its %d worker processes, proportional: tabs open %.1f MiB (goal for 100 small "
                "tabs <= 1 GB)\n",
                workersWithTabs, allWithTabs);
    std::printf("anonymous: first start %.1f MiB, no document %.1f MiB, all closed %.1f MiB\n", coldAnon, emptyAnon,
                closedAnon);
    std::printf("private: no document %.1f MiB, all closed %.1f MiB\n", emptyPrivate, closedPrivate);
    std::printf("engine allocations: no document %.2f MiB, all closed %.2f MiB\n", emptyEngine, closedEngine);
    std::printf("closed - no document: %.1f MiB resident, %.1f MiB private, %.1f MiB anonymous (target <= 10 MB); "
                "closed - first start: %.1f MiB resident; live documents %d, page pixmaps %d\n",
                closed - empty, closedPrivate - emptyPrivate, closedAnon - emptyAnon, closed - cold,
                qn::DocumentSession::liveDocuments(),
                qn::livePageEngineObjects().pixmaps);
    return 0;
}
