// Apart from the other helpers: <sys/mount.h> and <linux/fs.h> (the
// immutable flag) do not go together in one file.
#include "support_viewer.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace qn::test {

// Mounts a 1 MB tmpfs on the folder, making the folder first. When the mount is refused, as it is
// without the needed privilege, mounted_ stays false and the other members do nothing or return
// false.
MountedDisk::MountedDisk(const QString &folder) : folder_(QFile::encodeName(folder))
{
    QDir().mkpath(folder);
    mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                       "size=1m,mode=0755") == 0;
}

MountedDisk::~MountedDisk()
{
    // A lazy detach, so files still open inside do not stop the unmount.
    if (mounted_)
        ::umount2(folder_.constData(), MNT_DETACH);
}

bool MountedDisk::makeReadOnly()
{
    return mounted_ && ::mount(nullptr, folder_.constData(), nullptr,
                               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=1m,mode=0755") == 0;
}

bool MountedDisk::makeWritable()
{
    if (!mounted_ || ::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                             "size=1m,mode=0755") != 0)
        return false;
    const QByteArray filler = folder_ + "/filler";
    // A missing filler counts as success, so this also works when fill was never called.
    return ::unlink(filler.constData()) == 0 || errno == ENOENT;
}

bool MountedDisk::fill()
{
    if (!mounted_)
        return false;
    const QByteArray filler = folder_ + "/filler";
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    int error = 0;
    // Bounded: the disk holds 1 MB.
    for (int i = 0; i < 1024 && error == 0; ++i) {
        if (::write(fd, block.constData(), size_t(block.size())) < 0)
            error = errno;
    }
    ::close(fd);
    // 1024 blocks of 4096 bytes is 4 MiB, so a write fails before the loop ends; true only when
    // that failure was a full disk.
    return error == ENOSPC;
}

} // namespace qn::test
