#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QIODevice;
class QObject;

namespace qn {

// Writing a document where the user chose: a copy of a local file, or the
// ".xdf" archive of an online document's folder. Both write a temporary
// file beside the target and rename it over the target only when every
// byte is written, so a failed or cancelled save leaves an existing file as
// it was and no part of a file behind.
class DocumentSaving {
public:
    struct Outcome {
        enum Kind { Saved, Failed, Cancelled };
        Kind kind = Failed;
        QString reason; // why it failed, for the user
    };
    using Progress = std::function<void(double fraction)>;

    // On the calling thread. The flag is read between blocks; progress
    // (may be empty) is told the fraction done.
    static Outcome copyFile(const QString &source, const QString &target, const std::atomic<bool> &cancelled,
                            const Progress &progress);
    // The same from an open device of `size` bytes (-1: unknown).
    static Outcome copyDevice(QIODevice &source, qint64 size, const QString &target,
                              const std::atomic<bool> &cancelled, const Progress &progress);
    static Outcome packFolder(const QString &folder, const QString &target, const std::atomic<bool> &cancelled,
                              const Progress &progress);

    // One save running on the saving thread. progress and done run on the
    // main thread while owner lives; done runs exactly once unless the
    // owner is gone. cancel() stops the work at its next block; done then
    // reports Cancelled, or Saved when the target was already in place.
    class Job {
    public:
        using Work = std::function<Outcome(const std::atomic<bool> &cancelled, const Progress &progress)>;
        Job(Work work, QObject *owner, Progress progress, std::function<void(const Outcome &)> done);
        void cancel();
        bool running() const;

        struct State;

    private:
        std::shared_ptr<State> state_;
    };
};

} // namespace qn
