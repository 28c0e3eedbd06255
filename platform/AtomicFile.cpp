#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {
namespace {

// The temporary files this process is writing, so that removing stale
// ones never takes one from a write under way on another thread.
std::mutex temporariesMutex;
std::set<QByteArray> &temporariesInUse()
{
    static auto *inUse = new std::set<QByteArray>;
    return *inUse;
}

class TemporaryInUse {
public:
    explicit TemporaryInUse(const QByteArray &name) : name_(name)
    {
        std::lock_guard lock(temporariesMutex);
        temporariesInUse().insert(name_);
    }
    ~TemporaryInUse()
    {
        std::lock_guard lock(temporariesMutex);
        temporariesInUse().erase(name_);
    }
    TemporaryInUse(const TemporaryInUse &) = delete;
    TemporaryInUse &operator=(const TemporaryInUse &) = delete;

private:
    QByteArray name_;
};

// The six characters mkstemp puts in place of "XXXXXX".
bool isTemporarySuffix(QByteArrayView suffix)
{
    return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

bool writeAll(int fd, const char *p, qsizetype left, int &error)
{
    while (left > 0) {
        ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Copies size bytes of source from its start to target, in the kernel
// where the file systems allow it.
bool copyFromStart(int source, int target, qint64 size, int &error)
{
    loff_t in = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(source, &in, target, nullptr, size_t(size - in), 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) { // the source ended early: it shrank since it was measured
            error = EIO;
            return false;
        }
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            error = errno;
            return false;
        }
        // Across file systems or without the call: through a buffer.
        char buffer[1 << 16];
        while (in < size) {
            const ssize_t got = ::pread(source, buffer, size_t(std::min<qint64>(sizeof buffer, size - in)), in);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                error = got < 0 ? errno : EIO;
                return false;
            }
            if (!writeAll(target, buffer, got, error))
                return false;
            in += got;
        }
    }
    return true;
}

// Writes through a temporary file beside path, renamed over it once whole
// (and synced, when asked).
template <typename Fill>
bool writeThroughTemporary(const QString &path, int mode, bool synced, struct stat *written,
                           const AtomicStepHook &step, Fill fill)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data()); // 0600 from the start
    if (fd < 0)
        return false;
    const TemporaryInUse inUse(temp);
    int error = 0;
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 || ((error = errno), false);
    if (ok)
        ok = fill(fd, error);
    if (ok && synced && fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && step)
        step(AtomicStep::Synced);
    // The file as written, before the rename puts it where another writer
    // may replace it at once.
    if (ok && written && ::fstat(fd, written) != 0) {
        error = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && step)
        step(AtomicStep::BeforeRename);
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        errno = error;
    }
    return ok;
}

} // namespace

bool appendFileAtomically(const QString &path, int source, qint64 size, const QByteArray &tail, int mode,
                          struct stat *written, const AtomicStepHook &step)
{
    return writeThroughTemporary(path, mode, true, written, step, [&](int fd, int &error) {
        return copyFromStart(source, fd, size, error) && writeAll(fd, tail.constData(), tail.size(), error);
    });
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode, bool synced, struct stat *written,
                         const AtomicStepHook &step)
{
    return writeThroughTemporary(path, mode, synced, written, step, [&](int fd, int &error) {
        return writeAll(fd, bytes.constData(), bytes.size(), error);
    });
}

int removeStaleTemporaries(const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : target.left(slash));
    const QByteArray prefix = target.mid(slash + 1) + '.';
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (!name.startsWith(prefix) || !isTemporarySuffix(name.sliced(prefix.size())))
            continue;
        // Spelled as the writer spells its temporary file.
        const QByteArray full = target + '.' + name.sliced(prefix.size()).toByteArray();
        struct stat st;
        if (::lstat(full.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            now - st.st_mtime < kStaleTemporaryAgeSeconds)
            continue;
        std::lock_guard lock(temporariesMutex);
        if (temporariesInUse().count(full) == 0 && ::unlink(full.constData()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

QByteArray readUpToBound(QFile &file, qint64 bound)
{
    return file.read(std::min(file.size(), bound) + 1);
}

} // namespace qn
