#include "NamedImages.h"

#include <QFile>
#include <QFileInfo>
#include <QPixmapCache>

namespace qn {
namespace {

QString resourcePath(const QString &name)
{
    const QString direct = QStringLiteral(":/images/") + name;
    if (QFile::exists(direct))
        return direct;
    const QString stem = QFileInfo(name).completeBaseName();
    for (const char *ext : {".svg", ".png"}) {
        const QString candidate = QStringLiteral(":/images/") + stem + QLatin1String(ext);
        if (QFile::exists(candidate))
            return candidate;
    }
    return {};
}

} // namespace

bool hasNamedImage(const QString &name)
{
    return !resourcePath(name).isEmpty();
}

QPixmap namedImage(const QString &name)
{
    QPixmap pixmap;
    const QString key = QStringLiteral("qn-named:") + name;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QString path = resourcePath(name);
    if (path.isEmpty() || !pixmap.load(path))
        return {};
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon namedIcon(const QString &name)
{
    const QString path = resourcePath(name);
    return path.isEmpty() ? QIcon() : QIcon(path);
}

} // namespace qn
