#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data()); // 0600 from the start
    if (fd < 0)
        return false;
    int error = 0;
    auto failed = [&error] {
        error = errno;
        return false;
    };
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 || failed();
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n < 0 ? failed() : false;
            if (n == 0)
                error = ENOSPC;
            break;
        }
        p += n;
        left -= n;
    }
    if (ok)
        ok = fsync(fd) == 0 || failed();
    if (::close(fd) != 0 && ok)
        ok = failed();
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0 || failed();
    if (!ok) {
        ::unlink(temp.constData());
        errno = error;
    }
    return ok;
}

QByteArray readUpToBound(QFile &file, qint64 bound)
{
    return file.read(std::min(file.size(), bound) + 1);
}

} // namespace qn
