#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;
struct stat;

namespace qn {

// The points where a stall of the disk (or of the process) holds a write:
// the temporary file synced, and closed right before the rename.
enum class AtomicStep { Synced, BeforeRename };
using AtomicStepHook = std::function<void(AtomicStep)>;

// How a write treats a symbolic link at its target's name.
enum class LinkAtTarget {
    // The reader's own files: nothing is written over it or through it
    // (ELOOP); their reads set it aside.
    Refused,
    // A file the user chose: the file the link leads to is replaced, in its
    // own folder, and the link stays.
    Followed,
};

// The mode of a new file as the system makes it: 0666 less the umask.
inline constexpr int kSystemFileMode = -1;

// A file written beside its target under a name no one can guess, made
// exclusively and never through a link (O_EXCL, O_NOFOLLOW, relative to
// the folder's descriptor), and renamed over the target only once whole.
// A file it replaces keeps its mode; a new one gets the mode asked for
// (set before any byte is written). Dropped uncommitted, it removes its
// temporary file.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Makes the temporary file for path, named "<file>.<tag><6 random
    // characters>"; false with errno set when it cannot be made.
    bool create(const QString &path, int mode = 0644, LinkAtTarget links = LinkAtTarget::Refused,
                const QByteArray &tag = {});
    // The temporary file's descriptor, open for writing; -1 before create.
    int handle() const { return fd_; }
    // Syncs (when asked), closes and renames the temporary over the
    // target; false with errno set, the target untouched, on any failure.
    bool commit(bool synced = true, struct stat *written = nullptr, const AtomicStepHook &step = {});
    // Commits the finished file at from (a file of this process's own
    // making) in place of the temporary: renamed over the target with the
    // temporary's mode when it lies on the target's file system, else
    // copied in; from is gone once this succeeds.
    bool commitFile(const QString &from);
    // Closes and removes the temporary file; errno stays as it was, so a
    // failure's cause outlives the cleanup (as it does the destructor's).
    void discard();
    // The file the commit replaces: the target, or the file a followed
    // link leads to.
    const QByteArray &target() const { return target_; }

private:
    int folder_ = -1;
    int fd_ = -1;
    QByteArray target_; // the folder as spelled, a slash, the name
    QByteArray name_;
    QByteArray temp_;
    QByteArray spelledTemp_;
};

// Writes bytes to path through an AtomicFile, so readers see the old or
// the new file, never a part. A link at path is refused.
// Returns false and leaves an existing file untouched on any failure,
// errno then telling why. The bytes reach the disk before the rename
// unless synced is false: a file the next run can do without (it only
// falls back to what it did before the file was written) spares the
// caller the wait, and a killed process still leaves the old or the new
// file. written, when given, receives the new file's status as it was
// written (before the rename: another writer may replace it right after).
// step, when given, is called at the AtomicSteps.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode = 0644, bool synced = true,
                         struct stat *written = nullptr, const AtomicStepHook &step = {});

// writeFileAtomically of the first size bytes of the open file source
// followed by tail: the old bytes are copied by the kernel (never read
// into this process), so an append costs the process what it adds.
bool appendFileAtomically(const QString &path, int source, qint64 size, const QByteArray &tail, int mode = 0644,
                          struct stat *written = nullptr, const AtomicStepHook &step = {});

// Removes what writeFileAtomically left beside path when the process
// writing it was killed midway: regular files of ours named path, a dot
// and the six random characters of its temporary's name, unchanged for
// kStaleTemporaryAgeSeconds (a write under way in another process keeps
// its file fresh) and not being written by this process. Returns how many
// it removed.
inline constexpr int kStaleTemporaryAgeSeconds = 60;
int removeStaleTemporaries(const QString &path);

// Reads an open file to its end, but never more than bound + 1 bytes: a
// result longer than bound tells a file over it (or one that grew past it
// since it was measured). Allocates for the file's size, not the bound.
QByteArray readUpToBound(QFile &file, qint64 bound);

} // namespace qn
