#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;
struct stat;

namespace qn {

// Writes bytes to path through a temporary file in the same folder that is
// renamed over the target, so readers see the old or the new file, never a
// part. The file is created with mode (before any byte is written).
// Returns false and leaves an existing file untouched on any failure,
// errno then telling why. The bytes reach the disk before the rename
// unless synced is false: a file the next run can do without (it only
// falls back to what it did before the file was written) spares the
// caller the wait, and a killed process still leaves the old or the new
// file. written, when given, receives the new file's status as it was
// written (before the rename: another writer may replace it right after).
// step, when given, is called at the points where a stall of the disk (or
// of the process) holds the write: the temporary file synced, and closed
// right before the rename.
enum class AtomicStep { Synced, BeforeRename };
using AtomicStepHook = std::function<void(AtomicStep)>;
bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode = 0644, bool synced = true,
                         struct stat *written = nullptr, const AtomicStepHook &step = {});

// writeFileAtomically of the first size bytes of the open file source
// followed by tail: the old bytes are copied by the kernel (never read
// into this process), so an append costs the process what it adds.
bool appendFileAtomically(const QString &path, int source, qint64 size, const QByteArray &tail, int mode = 0644,
                          struct stat *written = nullptr, const AtomicStepHook &step = {});

// Removes what writeFileAtomically left beside path when the process
// writing it was killed midway: regular files of ours named path, a dot
// and the six characters mkstemp puts there, unchanged for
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
