// Main-thread time of a local file's document key (which folder of the
// cache folder holds its page, annotations and thumbnail), in a cache
// folder of 5,000 documents of which 50 folders share the opened file's
// name, each recording its own file. Beside it, the parts every opening
// pays anyway: the file's canonical path, and its content identity read
// alone (two 64 KiB reads and a digest), one read of the cache folder's
// names, and a record written with the wait for the disk. Warm page
// cache; figures in milliseconds, wall clock and the thread's processor
// time.
#include "AtomicFile.h"
#include "OpenChecks.h"
#include "SQLTool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include <dirent.h>
#include <sqlite3.h>

namespace {

QByteArray bytesOf(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct Figures {
    double median = 0;
    double worst = 0;
    double cpuMedian = 0; // the thread's own processor time: what a busy machine adds is not in it
};

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Each run timed alone; prepare (untimed) runs before each.
Figures timeRuns(int runs, const std::function<void(int)> &prepare, const std::function<void(int)> &run)
{
    std::vector<double> ms, cpu;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare(i);
        QElapsedTimer clock;
        const double cpuBefore = threadCpuMs();
        clock.start();
        run(i);
        ms.push_back(clock.nsecsElapsed() / 1e6);
        cpu.push_back(threadCpuMs() - cpuBefore);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    return {ms[ms.size() / 2], ms.back(), cpu[cpu.size() / 2]};
}

void print(const char *what, const Figures &f)
{
    std::printf("%-62s median %6.3f  worst %6.3f  cpu median %6.3f\n", what, f.median, f.worst, f.cpuMedian);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString cache = dir.path() + "/cache";
    const QString files = dir.path() + "/files";
    constexpr int kDocuments = 5000;
    constexpr int kSameName = 50;
    constexpr qsizetype kFileBytes = 3 * 1024 * 1024;

    // 4,950 folders of other names, each with its record and a store.
    for (int i = 0; i < kDocuments - kSameName; ++i) {
        const QString folder = cache + QString("/book-%1").arg(i, 5, 10, QChar('0'));
        write(folder + "/.owner", "content 1000 abc\nfile 1 2\n/home/someone/book.pdf");
        write(folder + "/docSrc.xml.xdm", "[underline]\nid = 1\npage = 0\n");
    }
    // 50 files named report.pdf, each opened once: 50 folders of that name.
    QStringList reports;
    for (int i = 0; i < kSameName; ++i) {
        const QString path = files + QString("/%1/report.pdf").arg(i);
        write(path, bytesOf(kFileBytes, quint32(i + 1)));
        reports << path;
        qn::localDocumentKey(path, cache, {});
    }
    const int folders = int(QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    std::printf("cache folder: %d document folders, %d of them report.pdf's; files of %lld bytes\n", folders,
                kSameName, qlonglong(kFileBytes));

    constexpr int kRuns = 200;
    print("reference: the file's canonical path",
          timeRuns(kRuns, {}, [&](int i) { qn::canonicalPathForm(reports[i % kSameName]); }));
    print("reference: one read of the cache folder's names", timeRuns(kRuns, {}, [&](int) {
              if (DIR *d = ::opendir(QFile::encodeName(cache).constData())) {
                  while (::readdir(d)) {
                  }
                  ::closedir(d);
              }
          }));
    print("reference: the content identity alone (2 x 64 KiB, SHA-256)", timeRuns(kRuns, {}, [&](int i) {
              QFile file(reports[i % kSameName]);
              file.open(QIODevice::ReadOnly);
              QByteArray edges = file.read(64 * 1024);
              file.seek(file.size() - 64 * 1024);
              edges += file.read(64 * 1024);
              QCryptographicHash::hash(edges, QCryptographicHash::Sha256);
          }));

    print("reference: a record written (atomic, with its fsync)", timeRuns(kRuns, {}, [&](int i) {
              qn::writeFileAtomically(cache + "/book-00001/.owner",
                                      "content 1000 abc\nfile 1 2\n/home/someone/book-" + QByteArray::number(i));
          }));

    print("key: a file its folder records (the 50th of its name)",
          timeRuns(kRuns, {}, [&](int) { qn::localDocumentKey(reports.last(), cache, {}); }));

    // A file moved back and forth between two places: each opening takes
    // its folder over from the place it left.
    const QString here = reports[kSameName / 2];
    const QString there = files + "/moved/report.pdf";
    QDir().mkpath(files + "/moved");
    print("key: a moved file, taking its folder over", timeRuns(kRuns, [&](int i) {
              QFile::rename(i % 2 ? there : here, i % 2 ? here : there);
          },
                                                                  [&](int i) {
                                                                      qn::localDocumentKey(i % 2 ? here : there,
                                                                                           cache, {});
                                                                  }));

    // Files of the name never opened: each scans the 50 (more each time)
    // and makes its own folder.
    constexpr int kNew = 50;
    QStringList fresh;
    for (int i = 0; i < kNew; ++i) {
        fresh << files + QString("/new-%1/report.pdf").arg(i);
        write(fresh.last(), bytesOf(kFileBytes, quint32(1000 + i)));
    }
    print("key: a new file of the name, a clean folder made (50 to 100)",
          timeRuns(kNew, {}, [&](int i) { qn::localDocumentKey(fresh[i], cache, {}); }));

    // The most a lookup reads: 50 folders recording one content, each file
    // rewritten where it was as a new file of the same bytes, and a 51st
    // copy opened: every one of them is read to tell whether its file is
    // still there.
    const QString copies = dir.path() + "/copies";
    const QByteArray one = bytesOf(kFileBytes, 7777);
    for (int i = 0; i < kSameName; ++i) {
        const QString path = copies + QString("/%1/notes.pdf").arg(i);
        write(path, one);
        qn::localDocumentKey(path, cache, {});
        write(path + ".new", one);
        QFile::remove(path);
        QFile::rename(path + ".new", path);
    }
    QStringList copiesElsewhere;
    for (int i = 0; i < kRuns; ++i) {
        copiesElsewhere << copies + QString("/other-%1/notes.pdf").arg(i);
        write(copiesElsewhere.last(), one);
    }
    print("key: a copy of one content 50 folders record, each file read",
          timeRuns(10, {}, [&](int i) { qn::localDocumentKey(copiesElsewhere[i], cache, {}); }));

    // What each opening read before any key was decided, and now reads only
    // where a folder of the name predates records: every history row.
    const QString historyFolder = dir.path() + "/history";
    qn::SQLTool history(historyFolder);
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(historyFolder + "/reader.sqlite").constData(), &db) == SQLITE_OK) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kDocuments; ++i) {
            const QByteArray row = "INSERT INTO reader_history (fileId, type, fileName, fileCachePath, fileRealPath, "
                                   "currentPage, createTime) VALUES ('" +
                                   QByteArray::number(1600000000 + i) + "', 'local', 'book', '" +
                                   QFile::encodeName(cache) + "/book-" + QByteArray::number(i) +
                                   "', '/home/someone/books/" + QByteArray::number(i) + "/book.pdf', 3, '" +
                                   QByteArray::number(1600000000 + i) + "')";
            sqlite3_exec(db, row.constData(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    print("reference: every history row read (5,000), as before each key",
          timeRuns(20, {}, [&](int) { history.searchHistoryFileModel(); }));
    return 0;
}
