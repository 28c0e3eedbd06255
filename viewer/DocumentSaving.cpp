/*
 * Copies a local file, or packs a folder into an xdf archive, at a chosen target, reading a cancel
 * flag between blocks and reporting progress. copyFile opens the source and hands it to
 * copyDevice, which streams blocks into a QSaveFile and commits only when the byte count matches
 * and no cancel came. Job runs any such work on one shared serial queue, posts whole-percent
 * progress and the outcome to the main thread, and shares State with those closures.
 */
#include "DocumentSaving.h"

#include "MainThread.h"
#include "OwnFiles.h"
#include "SerialQueue.h"
#include "XDFRef.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qn {
namespace {

// 1 << 20 is 1,048,576 bytes; one buffer of this size is allocated per copy.
constexpr qint64 kCopyBlock = 1 << 20;

DocumentSaving::Outcome failed(const QString &why)
{
    return {DocumentSaving::Outcome::Failed, QStringLiteral("文档未能保存：%1").arg(why)};
}

DocumentSaving::Outcome cancelled()
{
    return {DocumentSaving::Outcome::Cancelled, {}};
}

// Saves run one after the other, off the main thread and off the engine's.
SerialQueue &savingQueue()
{
    static SerialQueue queue("document-saving");
    return queue;
}

} // namespace

DocumentSaving::Outcome DocumentSaving::copyFile(const QString &source, const QString &target,
                                                 const std::atomic<bool> &cancelled, const Progress &progress)
{
    QFile in;
    // Directories and other non-regular files share one message; any other open result reports the
    // current errno text.
    switch (openOwnFile(in, source)) {
    case OwnFileOpen::Opened:
        break;
    case OwnFileOpen::Directory:
    case OwnFileOpen::NotRegular:
        return failed(QStringLiteral("不是普通文件"));
    default:
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    }
    return copyDevice(in, in.size(), target, cancelled, progress);
}

DocumentSaving::Outcome DocumentSaving::copyDevice(QIODevice &source, qint64 size, const QString &target,
                                                   const std::atomic<bool> &isCancelled, const Progress &progress)
{
    // QSaveFile writes beside the target and renames at commit; dropped
    // uncommitted, it removes its temporary file.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return failed(out.errorString());
    std::vector<char> block(kCopyBlock);
    qint64 copied = 0;
    for (;;) {
        // Checked before each read, so a cancel takes effect within one block.
        if (isCancelled.load())
            return cancelled();
        const qint64 n = source.read(block.data(), kCopyBlock);
        if (n < 0)
            return failed(source.errorString());
        if (n == 0)
            break;
        if (out.write(block.data(), n) != n)
            return failed(out.errorString());
        copied += n;
        if (progress && size > 0)
            progress(double(copied) / double(size));
    }
    // A size of -1 skips this check; a 3 MiB source that ends after 2 MiB fails with "2097152 /
    // 3145728 bytes".
    if (size >= 0 && copied != size)
        return failed(QStringLiteral("%1 / %2 bytes").arg(copied).arg(size));
    // Checked again after the last block so a late cancel still leaves the target untouched; once
    // committed, the save counts as done.
    if (isCancelled.load())
        return cancelled();
    if (!out.commit())
        return failed(out.errorString());
    return {Outcome::Saved, {}};
}

DocumentSaving::Outcome DocumentSaving::packFolder(const QString &folder, const QString &target,
                                                   const std::atomic<bool> &isCancelled, const Progress &progress)
{
    int code = 0;
    if (XDFRef::PackXdfArchiveWithDir(folder, target, &isCancelled, progress, &code))
        return {Outcome::Saved, {}};
    if (isCancelled.load())
        return cancelled();
    // A code of 0 carries no system error, so the generic "xdf" reason is used.
    return failed(code ? qt_error_string(code) : QStringLiteral("xdf"));
}

struct DocumentSaving::Job::State {
    Work work;
    QObjectGuard owner;
    Progress progress;
    std::function<void(const Outcome &)> done;
    // Set by cancel() on the caller's thread and read by the work on the saving queue.
    std::atomic<bool> cancelled{false};
    // Set on the main thread just before done runs; it also makes running() false.
    std::atomic<bool> finished{false};
};

DocumentSaving::Job::Job(Work work, QObject *owner, Progress progress, std::function<void(const Outcome &)> done)
    : state_(std::make_shared<State>())
{
    state_->work = std::move(work);
    state_->owner = QObjectGuard(owner);
    state_->progress = std::move(progress);
    state_->done = std::move(done);
    // The queued task holds its own reference, so State outlives a Job destroyed mid-save.
    std::shared_ptr<State> state = state_;
    savingQueue().async([state] {
        // Whole percents only, so a large save does not flood the main thread.
        int shown = -1;
        const Progress report = [&shown, state](double fraction) {
            // Truncates, so 0.507 and 0.509 both give 50 and only the first is posted.
            const int percent = int(fraction * 100);
            if (percent == shown || !state->progress)
                return;
            shown = percent;
            postToMain(state->owner, [state, fraction] {
                // A progress post that arrives after done has run is dropped.
                if (!state->finished.load())
                    state->progress(fraction);
            });
        };
        const Outcome outcome = state->work(state->cancelled, report);
        postToMain(state->owner, [state, outcome] {
            // Stored before done runs, so running() is already false inside done.
            state->finished.store(true);
            if (state->done)
                state->done(outcome);
        });
    });
}

void DocumentSaving::Job::cancel()
{
    state_->cancelled.store(true);
}

bool DocumentSaving::Job::running() const
{
    return !state_->finished.load();
}

} // namespace qn
