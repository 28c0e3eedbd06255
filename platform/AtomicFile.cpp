#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/random.h>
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

// The six characters of a temporary's name, as mkstemp's.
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

// The folder part of a path as spelled ("." for none) and its last
// component.
std::pair<QByteArray, QByteArray> splitPath(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {QByteArray("."), path};
    return {slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

int openFolderOf(const QByteArray &folder)
{
    int fd;
    do {
        fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 0666 less the umask, read without changing it (other threads may be
// making files).
mode_t systemFileMode()
{
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint read = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(read);
                break;
            }
        }
    }
    return 0666 & ~mask;
}

// Six characters no one can guess, of those mkstemp uses.
QByteArray randomSuffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got < sizeof bytes) { // no random source: the clock and a count
        static std::atomic<unsigned> count{0};
        quint64 mix = quint64(::time(nullptr)) * 6364136223846793005ULL + quint64(::getpid()) + ++count * 1442695040888963407ULL;
        for (unsigned char &b : bytes) {
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    QByteArray suffix(6, Qt::Uninitialized);
    for (int i = 0; i < 6; ++i)
        suffix[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    return suffix;
}

// Writes through an AtomicFile for path, renamed over the target once
// whole (and synced, when asked).
template <typename Fill>
bool writeThroughTemporary(const QString &path, int mode, bool synced, struct stat *written,
                           const AtomicStepHook &step, Fill fill)
{
    AtomicFile file;
    if (!file.create(path, mode))
        return false;
    int error = 0;
    if (!fill(file.handle(), error)) {
        file.discard();
        errno = error;
        return false;
    }
    return file.commit(synced, written, step);
}

} // namespace

// Dropped on a failure's way out, it leaves errno telling that failure.
AtomicFile::~AtomicFile()
{
    const int error = errno;
    discard();
    if (folder_ >= 0)
        ::close(folder_);
    errno = error;
}

bool AtomicFile::create(const QString &path, int mode, LinkAtTarget links, const QByteArray &tag)
{
    discard();
    if (folder_ >= 0)
        ::close(folder_);
    folder_ = -1;
    QByteArray spelled = QFile::encodeName(path);
    struct stat st;
    bool exists = false;
    // A link followed is looked at again where it leads, as the system
    // would: a chain of them ends at a file, a name free, or ELOOP.
    for (int hops = 0;; ++hops) {
        auto [folder, name] = splitPath(spelled);
        if (name.isEmpty() || name == "." || name == "..") {
            errno = EISDIR;
            return false;
        }
        if (folder_ >= 0)
            ::close(folder_);
        folder_ = openFolderOf(folder);
        if (folder_ < 0)
            return false;
        target_ = spelled;
        name_ = name;
        if (::fstatat(folder_, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return false;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (links == LinkAtTarget::Refused || hops >= 40) {
            errno = ELOOP;
            return false;
        }
        QByteArray leads(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(folder_, name.constData(), leads.data(), size_t(leads.size()));
        if (n < 0)
            return false;
        leads.truncate(n);
        spelled = leads.startsWith('/') ? leads : folder + '/' + leads;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    const mode_t kept = exists && S_ISREG(st.st_mode) ? (st.st_mode & 07777)
                        : mode == kSystemFileMode   ? systemFileMode()
                                                    : mode_t(mode);
    // Named ours only once made: a name that failed is another's file or
    // none, and nothing removes it.
    QByteArray temp;
    for (int tries = 0; tries < 100; ++tries) {
        temp = name_ + '.' + tag + randomSuffix();
        // Never readable by others before its mode is set, whatever the
        // umask.
        fd_ = ::openat(folder_, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 || errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        return false;
    temp_ = temp;
    spelledTemp_ = target_.left(target_.lastIndexOf('/') + 1) + temp_;
    {
        std::lock_guard lock(temporariesMutex);
        temporariesInUse().insert(spelledTemp_);
    }
    if (::fchmod(fd_, kept) != 0) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    return true;
}

bool AtomicFile::commit(bool synced, struct stat *written, const AtomicStepHook &step)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    int error = 0;
    bool ok = true;
    if (synced && ::fsync(fd_) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && step)
        step(AtomicStep::Synced);
    // The file as written, before the rename puts it where another writer
    // may replace it at once.
    if (ok && written && ::fstat(fd_, written) != 0) {
        error = errno;
        ok = false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && step)
        step(AtomicStep::BeforeRename);
    if (ok && ::renameat(folder_, temp_.constData(), folder_, name_.constData()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok)
        ::unlinkat(folder_, temp_.constData(), 0);
    std::lock_guard lock(temporariesMutex);
    temporariesInUse().erase(spelledTemp_);
    temp_.clear();
    errno = error;
    return ok;
}

bool AtomicFile::commitFile(const QString &from)
{
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        errno = fd_ < 0 ? EBADF : errno;
        return false;
    }
    const QByteArray source = QFile::encodeName(from);
    const int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return false;
    struct stat sourceStatus;
    int error = 0;
    bool done = false;
    if (::fstat(in, &sourceStatus) != 0 || !S_ISREG(sourceStatus.st_mode)) {
        error = errno ? errno : EINVAL;
    } else if (::fsync(in) != 0 || ::fchmod(in, st.st_mode & 07777) != 0) {
        error = errno;
    } else if (::renameat(AT_FDCWD, source.constData(), folder_, name_.constData()) == 0) {
        done = true;
    } else if (errno != EXDEV) {
        error = errno;
    } else if (!copyFromStart(in, fd_, sourceStatus.st_size, error)) {
        // error set
    } else if (commit()) {
        ::unlink(source.constData());
        ::close(in);
        return true;
    } else {
        error = errno;
    }
    ::close(in);
    discard();
    errno = error;
    return done;
}

void AtomicFile::discard()
{
    const int error = errno;
    const auto keepError = qScopeGuard([error] { errno = error; });
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (temp_.isEmpty())
        return;
    ::unlinkat(folder_, temp_.constData(), 0);
    std::lock_guard lock(temporariesMutex);
    temporariesInUse().erase(spelledTemp_);
    temp_.clear();
}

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
