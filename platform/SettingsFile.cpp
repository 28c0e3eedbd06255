#include "SettingsFile.h"

#include "AtomicFile.h"
#include "OwnFiles.h"
#include "SaveFailures.h"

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

// Whether this run has yet to look for what a killed write of path left:
// such leftovers come from an earlier run, so the folder is read once a
// run ("screenInfo.plist" shares its folder with every document's).
bool firstSweepOf(const QString &path)
{
    static auto *swept = new Held;
    std::lock_guard<std::mutex> lock(swept->mutex);
    if (swept->paths.contains(path))
        return false;
    swept->paths.insert(path);
    return true;
}

} // namespace

QVariantMap readSettingsFile(const QString &path, qint64 bound)
{
    {
        QFile file;
        // Anything but a regular file in the place (a link, a folder, a
        // FIFO) is set aside unopened and told by the rule of the reader's
        // own files, and reads as absent.
        switch (openReaderFile(file, path)) {
        case OwnFileOpen::Absent:
            setHeld(path, false);
            return {};
        case OwnFileOpen::Directory:
        case OwnFileOpen::NotRegular:
            // One that could not be set aside: never written over.
            setHeld(path, true);
            return {};
        case OwnFileOpen::Opened: {
            const QVariant root = plistReadFile(file, bound);
            if (root.typeId() == QMetaType::QVariantMap) {
                setHeld(path, false);
                return root.toMap();
            }
            break;
        }
        case OwnFileOpen::Failed:
            break;
        }
    }
    const QString name = QFileInfo(path).fileName();
    QString aside;
    switch (setOwnFileAside(path, aside)) {
    case OwnFileAside::Gone:
        setHeld(path, false);
        return {};
    case OwnFileAside::Stuck:
        setHeld(path, true);
        qCWarning(lcSettings, "%s cannot be read nor set aside; it is not written this run", qPrintable(path));
        tellOnce(QStringLiteral("设置文件“%1”无法读取，也无法另存，本次更改的设置不会保存。").arg(name));
        return {};
    case OwnFileAside::Moved:
        break;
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
    // What a write killed midway left beside the file goes before it can
    // pile up (each may be as large as the bound).
    if (firstSweepOf(path))
        removeStaleTemporaries(path);
    const QByteArray xml = plistToXml(values);
    if (xml.size() > bound) {
        errno = EFBIG;
        return false;
    }
    return writeFileAtomically(path, xml, mode);
}

} // namespace qn
