#include "FolderClaim.h"

#include "SaveFailures.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace qn {
namespace {

// An owner record is a path and a few tagged lines.
constexpr qsizetype kOwnerRecordBound = 4096 + 512;

// The owner record's path, read through the folder's descriptor; empty
// when there is none (or it is not a regular file).
QByteArray ownerAt(int folder)
{
    const int fd = ::openat(folder, kFolderOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes(kOwnerRecordBound + 1, Qt::Uninitialized);
    qsizetype done = 0;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
    }
    ::close(fd);
    bytes.truncate(done);
    return ownerPathOfRecord(bytes);
}

// A document's folder is never entered through a link: one put at its
// name (the folder moved away, or another elsewhere) is not the document's.
// Folders on the way to it stay the user's choice.
int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Files are reached through the descriptor by the kernel's own name for
// it; without /proc mounted, by the path checked a moment ago.
bool procMounted()
{
    static const bool mounted = ::access("/proc/self/fd", X_OK) == 0;
    return mounted;
}

// Owner records this process brought up to date, by folder.
struct Renewal {
    quint64 device;
    quint64 inode;
    QByteArray from;
    QByteArray to;
};
std::mutex renewalsMutex;
std::vector<Renewal> &renewals()
{
    static auto *all = new std::vector<Renewal>;
    return *all;
}

// Whether the owner from, of the folder, became to through the renewals.
bool renewedTo(quint64 device, quint64 inode, QByteArray from, const QByteArray &to)
{
    std::lock_guard lock(renewalsMutex);
    for (size_t steps = 0; steps <= renewals().size(); ++steps) {
        if (from == to)
            return true;
        bool moved = false;
        for (const Renewal &r : renewals()) {
            if (r.device == device && r.inode == inode && r.from == from) {
                from = r.to;
                moved = true;
                break;
            }
        }
        if (!moved)
            return false;
    }
    return false;
}

} // namespace

void noteOwnerRenewed(const FolderClaim &before)
{
    if (!before.isSet())
        return;
    const FolderClaim after = claimFolder(before.path);
    if (after.device != before.device || after.inode != before.inode || after.owner == before.owner)
        return;
    std::lock_guard lock(renewalsMutex);
    renewals().push_back({before.device, before.inode, before.owner, after.owner});
}

bool sameFolder(const FolderClaim &a, const FolderClaim &b)
{
    return a.path == b.path && a.device == b.device && a.inode == b.inode &&
           (renewedTo(a.device, a.inode, a.owner, b.owner) || renewedTo(a.device, a.inode, b.owner, a.owner));
}

QByteArray ownerPathOfRecord(const QByteArray &record)
{
    // The path is absolute, so no tag starts with its slash.
    for (qsizetype at = 0; at < record.size();) {
        if (record[at] == '/')
            return record.mid(at);
        const qsizetype feed = record.indexOf('\n', at);
        if (feed < 0)
            break;
        at = feed + 1;
    }
    return {};
}

FolderClaim claimFolder(const QString &path)
{
    FolderClaim claim;
    if (path.isEmpty())
        return claim;
    const int fd = openFolder(path);
    if (fd < 0)
        return claim;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        claim.path = path;
        claim.device = quint64(st.st_dev);
        claim.inode = quint64(st.st_ino);
        claim.owner = ownerAt(fd);
    }
    ::close(fd);
    return claim;
}

ClaimedFolder::ClaimedFolder(const QString &path) : fd_(openFolder(path)), path_(path) {}

ClaimedFolder::ClaimedFolder(const FolderClaim &claim) : path_(claim.path)
{
    if (!claim.isSet())
        return;
    fd_ = openFolder(claim.path);
    if (fd_ < 0)
        return;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || quint64(st.st_dev) != claim.device || quint64(st.st_ino) != claim.inode ||
        !renewedTo(claim.device, claim.inode, claim.owner, ownerAt(fd_))) {
        ::close(fd_);
        fd_ = -1;
    }
}

ClaimedFolder::~ClaimedFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString ClaimedFolder::pathOf(const QString &name) const
{
    if (fd_ < 0 || !procMounted())
        return path_ + QLatin1Char('/') + name;
    return QStringLiteral("/proc/self/fd/%1/").arg(fd_) + name;
}

bool claimHolds(const FolderClaim &claim)
{
    return ClaimedFolder(claim).holds();
}

QString folderGoneReason()
{
    return QStringLiteral("文档的文件夹已被删除或已归另一个文件");
}

bool isLinkAt(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void tellFolderGone(const FolderClaim &claim)
{
    if (isLinkAt(claim.path)) {
        tellOnce(QStringLiteral("文档的文件夹“%1”已被换成链接，这份文档的页码、批注和缩略图不再保存。").arg(claim.path));
        return;
    }
    tellOnce(QStringLiteral("文档的文件夹“%1”已被删除或已归另一个文件，这份文档的页码、批注和缩略图不再保存。")
                 .arg(claim.path));
}

} // namespace qn
