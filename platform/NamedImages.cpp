/*
 * Finds artwork in the :/images/ resources by name and hands it out as pixmaps or icons.
 * warmNamedImages decodes images on any thread into a store kept under a mutex. namedImage looks
 * first in QPixmapCache, then takes a warmed image out of the store, and only then loads the file
 * itself. It caches the result under a prefixed key.
 */
#include "NamedImages.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>

#include <mutex>

namespace qn {
namespace {

QString resourcePath(const QString &name)
{
    // The exact name comes first, else the same stem as .svg, then .png. So "icon_close.png" drawn
    // as SVG is found as icon_close.svg; the result is empty when none exists.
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

// Images decoded ahead on other threads, each taken once by namedImage().
struct WarmedImages {
    std::mutex mutex;
    QHash<QString, QImage> images;
};

WarmedImages &warmed()
{
    static WarmedImages store;
    return store;
}

QImage takeWarmedImage(const QString &name)
{
    WarmedImages &store = warmed();
    const std::lock_guard<std::mutex> lock(store.mutex);
    // take removes the entry, so a warmed image is converted once and later requests come from the
    // pixmap cache.
    return store.images.take(name);
}

} // namespace

void warmNamedImages(const QStringList &names)
{
    for (const QString &name : names) {
        const QString path = resourcePath(name);
        if (path.isEmpty())
            continue;
        QImage image = QImageReader(path).read();
        if (image.isNull())
            continue;
        // The format a pixmap keeps, so taking it costs no conversion.
        if (image.hasAlphaChannel())
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
        WarmedImages &store = warmed();
        const std::lock_guard<std::mutex> lock(store.mutex);
        store.images.insert(name, std::move(image));
    }
}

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
    // A null image means it was never warmed or was already taken; the file is then loaded here.
    QImage image = takeWarmedImage(name);
    if (!image.isNull()) {
        pixmap = QPixmap::fromImage(std::move(image));
    } else {
        const QString path = resourcePath(name);
        if (path.isEmpty() || !pixmap.load(path))
            return {};
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon namedIcon(const QString &name)
{
    const QString path = resourcePath(name);
    return path.isEmpty() ? QIcon() : QIcon(path);
}

} // namespace qn
