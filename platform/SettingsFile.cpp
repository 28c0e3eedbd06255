#include "SettingsFile.h"

#include "AtomicFile.h"
#include "SaveFailures.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <cerrno>
#include <mutex>

namespace qn {
namespace {

Q_LOGGING_CATEGORY(lcSettings, "quillnest.settings")

// Unreadable files that could not be set aside: written over, they would
// be lost.
struct Held {
    std::mutex mutex;
    QSet<QString> paths;
};

Held &held()
{
    static auto *h = new Held;
    return *h;
}

void setHeld(const QString &path, bool on)
{
    Held &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (on)
        h.paths.insert(path);
    else
        h.paths.remove(path);
}

// A free name beside the file, with the time, as the damaged store's.
QString setAside(const QString &path)
{
    const QString stem =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        const QString aside = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        // Never replaces an existing file.
        if (QFile::rename(path, aside))
            return aside;
        if (!QFileInfo::exists(aside))
            break;
    }
    return QString();
}

} // namespace

QVariantMap readSettingsFile(const QString &path, qint64 bound)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    const QVariant root = info.isFile() ? plistReadFile(path, bound) : QVariant();
    if (root.typeId() == QMetaType::QVariantMap) {
        setHeld(path, false);
        return root.toMap();
    }
    // A folder in the file's place is a failed write's business, not a
    // damaged file; it is told when a write fails.
    if (info.isDir())
        return {};
    const QString name = info.fileName();
    const QString aside = setAside(path);
    if (aside.isEmpty()) {
        setHeld(path, true);
        qCWarning(lcSettings, "%s cannot be read nor set aside; it is not written this run", qPrintable(path));
        tellOnce(QStringLiteral("设置文件“%1”无法读取，也无法另存，本次更改的设置不会保存。").arg(name));
        return {};
    }
    setHeld(path, false);
    qCWarning(lcSettings, "%s cannot be read; kept as %s, defaults used", qPrintable(path), qPrintable(aside));
    tellOnce(QStringLiteral("设置文件“%1”无法读取，已另存为“%2”，现使用默认设置。")
                 .arg(name, QFileInfo(aside).fileName()));
    return {};
}

bool writeSettingsFile(const QString &path, const QVariantMap &values, qint64 bound, int mode)
{
    {
        Held &h = held();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (h.paths.contains(path)) {
            errno = EEXIST;
            return false;
        }
    }
    const QByteArray xml = plistToXml(values);
    if (xml.size() > bound) {
        errno = EFBIG;
        return false;
    }
    return writeFileAtomically(path, xml, mode);
}

} // namespace qn
