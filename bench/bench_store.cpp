// Main-thread time of an annotation store's saves at its sizes: a store of
// n underlines (spread over 1,000 pages, as a long-read book gathers them)
// is opened as a document opens it, then takes a first deletion (timed
// once), underlines added one by one, and deletions of the last record and
// of one in the middle. Each save is timed beside the atomic write of
// the same bytes alone (the floor of any save that keeps the file whole).
// The figures are wall time on the main thread (what a frame waits) and
// its processor time; the write itself runs on the store's worker, and
// the time until the change is in the file is printed beside them.
#include "AppPaths.h"
#include "AtomicFile.h"
#include "MuPostilParserTool.h"
#include "PostilStoreFormat.h"
#include "bench_figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

QByteArray underline(qint64 id, int page)
{
    return "[underline]\nid = " + QByteArray::number(id) + "\npage = " + QByteArray::number(page) +
           "\nrect = 72.000000 " + QByteArray::number(100 + id % 600) +
           ".500000 380.250000 14.000000\ncolor = #FF6565\nwidth = 1.0\nopacity = 1.0\n"
           "maxrect = 72.000000 " + QByteArray::number(100 + id % 600) +
           ".500000 380.250000 14.000000\npostiltext = \nselectcontent = a line of the book's text, as selected\n"
           "points = 0 0\n\n";
}

qn::PostilSection newUnderline(qint64 id)
{
    auto s = qn::MuPostilSectionModel::initContentWithDic();
    s->sectionName = QStringLiteral("underline");
    const QString rect = QStringLiteral("72 200.5 380.25 14");
    s->dictionary.insert(QStringLiteral("id"), QString::number(id));
    s->dictionary.insert(QStringLiteral("page"), QString::number(id % 1000));
    s->dictionary.insert(QStringLiteral("rect"), rect);
    s->dictionary.insert(QStringLiteral("maxrect"), rect);
    s->dictionary.insert(QStringLiteral("color"), QStringLiteral("#FF6565"));
    s->dictionary.insert(QStringLiteral("selectcontent"), QStringLiteral("a newly underlined line"));
    return s;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <typename F>
Timing timedOnMain(F &&run)
{
    const double cpu = threadCpuSeconds();
    const double wall = bench::timed(run);
    return {wall, threadCpuSeconds() - cpu};
}

void printSizeRow(const char *label, const bench::Pair &wall, const bench::Figures &cpu, const bench::Figures &landed)
{
    bench::printRow(label, wall);
    std::printf("%-28s %10.2f %10s %10.2f   main-thread processor time\n", "", cpu.min * 1e3, "", cpu.median * 1e3);
    std::printf("%-28s %10.2f %10s %10.2f   until in the file (the worker's write)\n", "", landed.min * 1e3, "",
                landed.median * 1e3);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // bench_store [runs] [records ...]
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::min(atoi(argv[i]), int(qn::postil::kMaxStoreRecords) - 2 * runs - 4));
    if (sizes.empty()) // the bound, less the records the runs add
        sizes = {1000, 10000, 50000, int(qn::postil::kMaxStoreRecords) - 2 * runs - 4};

    std::printf("annotation store saves, %d of each; reference: the atomic write of the same bytes alone\n", runs);
    bench::printHeader("store (records)");
    for (int n : sizes) {
        const QString key = QStringLiteral("bench-store-%1").arg(n);
        const QString path = qn::MuPostilParserTool::storePathForKey(key);
        QDir().mkpath(QFileInfo(path).path());
        QByteArray bytes;
        for (int i = 0; i < n; ++i)
            bytes += underline(1700000000000LL + i, i % 1000);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
        f.close();
        qn::PostilManager m = qn::MuPostilParserTool::adoptStore(key, QStringLiteral("local"),
                                                                 qn::MuPostilParserTool::readStoreAt(path));
        if (!m->storeWritable || m->sections.size() != n + 1) {
            std::printf("store of %d records not read whole\n", n);
            return 1;
        }
        // The first deletion after opening (a record in the middle), once:
        // the writer has read nothing but the opening's bytes.
        Timing firstDeletion;
        double firstLanded = 0;
        {
            bool done = false;
            firstDeletion = timedOnMain(
                [&] { done = qn::MuPostilParserTool::delectSection(m->sections[m->sections.size() / 2], m); });
            firstLanded = firstDeletion.wall + bench::timed([&] { done = qn::MuPostilParserTool::flush(m) && done; });
            if (!done) {
                std::printf("the first deletion failed: %s\n", qPrintable(m->lastFailure));
                return 1;
            }
        }
        const QString floorPath = path + QStringLiteral(".floor");
        qint64 nextId = 1800000000000LL;
        bool ok = true;
        // Each save timed on the main thread, and until its write is in
        // the file, beside the atomic write of the store's bytes alone.
        struct Saves {
            bench::Pair wall;
            std::vector<double> cpu, landed;
        };
        auto timeSaves = [&](const std::function<bool()> &save) {
            Saves saves;
            saves.wall = bench::interleave(
                runs,
                [&] {
                    const Timing t = timedOnMain([&] { ok = save() && ok; });
                    saves.cpu.push_back(t.cpu);
                    saves.landed.push_back(t.wall + bench::timed([&] { ok = qn::MuPostilParserTool::flush(m) && ok; }));
                    return t.wall;
                },
                [&] {
                    const QByteArray now = QByteArray(QFileInfo(path).size(), 'x');
                    return bench::timed([&] { qn::writeFileAtomically(floorPath, now); });
                });
            return saves;
        };
        const Saves adds = timeSaves([&] { return qn::MuPostilParserTool::addSection(newUnderline(nextId++), m, false); });
        const Saves deletes = timeSaves([&] { return qn::MuPostilParserTool::delectSection(m->sections.last(), m); });
        const Saves middles = timeSaves(
            [&] { return qn::MuPostilParserTool::delectSection(m->sections[m->sections.size() / 3], m); });
        if (!ok) {
            std::printf("a save failed: %s\n", qPrintable(m->lastFailure));
            return 1;
        }
        char label[64];
        std::snprintf(label, sizeof label, "%d: add one", n);
        printSizeRow(label, adds.wall, bench::figuresOf(adds.cpu), bench::figuresOf(adds.landed));
        std::snprintf(label, sizeof label, "%d: delete one", n);
        printSizeRow(label, deletes.wall, bench::figuresOf(deletes.cpu), bench::figuresOf(deletes.landed));
        std::snprintf(label, sizeof label, "%d: delete in the middle", n);
        printSizeRow(label, middles.wall, bench::figuresOf(middles.cpu), bench::figuresOf(middles.landed));
        std::printf("%-28s %10.2f ms main thread, %.2f ms until in the file: the first deletion after opening\n", "",
                    firstDeletion.wall * 1e3, firstLanded * 1e3);
        std::printf("%-28s %.1f MB on disk\n", "", QFileInfo(path).size() / 1e6);
        m.reset();
        QFile::remove(floorPath);
        QDir(QFileInfo(path).path()).removeRecursively();
    }
    return 0;
}
