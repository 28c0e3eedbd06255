#include "AnnotationStoreFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace qn {

namespace {

// The store's reader takes a line of at most this many bytes with its line
// feed; a longer one ends its reading.
constexpr qint64 kStoreLineMax = 10239;

} // namespace

bool annotationStoreHasSections(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine(kStoreLineMax + 1);
        if (raw.isEmpty())
            return false;
        // Too long, or a last line without its line feed: the reader stops.
        if (!raw.endsWith('\n'))
            return false;
        const QByteArray line = raw.trimmed();
        if (line.size() >= 2 && line.startsWith('[') && line.endsWith(']'))
            return true;
    }
    return false;
}

bool keepsExistingAnnotations(const QString &path)
{
    return QFileInfo(path).fileName() == kAnnotationStoreName && annotationStoreHasSections(path);
}

} // namespace qn
