#include "PostilArchiveRule.h"

#include "AtomicFile.h"
#include "MuPostilParserTool.h"
#include "PostilStoreFormat.h"

#include <QFile>
#include <QFileInfo>

namespace qn {

bool keepsExistingAnnotations(const QString &path)
{
    if (QFileInfo(path).fileName() != QLatin1String(MuPostilParserTool::kStoreFileName))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.exists();
    const QByteArray bytes = readUpToBound(file, postil::kMaxStoreBytes);
    if (file.error() != QFileDevice::NoError || bytes.size() > postil::kMaxStoreBytes)
        return true;
    // A store over the record bound is kept unread, like one over the size.
    const postil::StoreRead read = postil::readStore(bytes, path);
    return read.overBound || !read.sections.isEmpty();
}

} // namespace qn
