// A drive download's partial, proven before it is continued: the time to
// hash a recorded prefix again (HSOwnedFile::claim, on its own queue, off
// the main thread) beside `sha256sum` of the same file, and what a record
// costs the main thread while the transfer writes (a snapshot of the
// running digest, taken while another thread appends 64 KiB chunks).
#include "HSDownloadManager.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::printf("claim: hash the recorded prefix again (median of 5, warm cache)\n");
    std::printf("%10s %12s %14s %8s\n", "bytes", "claim ms", "sha256sum ms", "ratio");
    for (const qint64 size : {qint64(3000000), qint64(100) * 1000 * 1000}) {
        const QString path = dir.filePath(QStringLiteral("partial-%1.bin").arg(size));
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != size)
            return 1;
        out.close();
        const QString digest =
            qn::HSOwnedFile::digestText(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        std::vector<double> ours, reference;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            qn::HSOwnedFile::Verdict verdict;
            const auto file = qn::HSOwnedFile::claim(path, size, digest, &verdict);
            ours.push_back(t.nsecsElapsed() / 1e6);
            if (!file || verdict != qn::HSOwnedFile::Verdict::Own)
                return 2;
            file->close();
            t.start();
            QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sha256sum '%1' >/dev/null").arg(path)});
            reference.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("%10lld %12.1f %14.1f %8.2f\n", static_cast<long long>(size), median(ours), median(reference),
                    median(ours) / median(reference));
    }

    // The main thread's share of a record: a snapshot while the transfer's
    // thread appends.
    qn::HSOwnedFile file;
    if (!file.create(dir.filePath(QStringLiteral("growing.bin"))))
        return 1;
    const QByteArray chunk(64 * 1024, 'x');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 1600 && !stop; ++i)
            file.append(chunk);
    });
    std::vector<double> snaps;
    while (snaps.size() < 2000) {
        QElapsedTimer t;
        t.start();
        const auto held = file.snapshot();
        snaps.push_back(t.nsecsElapsed() / 1e6);
        if (held.size >= 1600LL * chunk.size())
            break;
    }
    stop = true;
    writer.join();
    std::sort(snaps.begin(), snaps.end());
    std::printf("record snapshot during 64 KiB appends: median %.3f ms, worst %.3f ms of %zu (budget 16 ms)\n",
                snaps[snaps.size() / 2], snaps.back(), snaps.size());
    return 0;
}
