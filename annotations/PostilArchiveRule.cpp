#include "PostilArchiveRule.h"

#include "AtomicFile.h"
#include "OwnFiles.h"
#include "MuPostilParserTool.h"
#include "PostilStoreFormat.h"
#include "PostilStoreWriter.h"

#include <QFile>
#include <QFileInfo>

namespace qn {

bool keepsExistingAnnotations(const QString &path)
{
    if (QFileInfo(path).fileName() != QLatin1String(MuPostilParserTool::kStoreFileName))
        return false;
    // What an open document of the folder saved a moment ago lands first
    // (every store's, whatever form of the path it was saved under).
    postil::waitForAllStoreWrites();
    QFile file;
    switch (openOwnFile(file, path)) {
    case OwnFileOpen::Opened:
        break;
    case OwnFileOpen::Absent:
    case OwnFileOpen::NotRegular: // holds no annotation, and is never opened
        return false;
    default:
        return true;
    }
    const QByteArray bytes = readUpToBound(file, postil::kMaxStoreBytes);
    if (file.error() != QFileDevice::NoError || bytes.size() > postil::kMaxStoreBytes)
        return true;
    // A store over the record bound is kept unread, like one over the size.
    const postil::StoreRead read = postil::readStore(bytes, path);
    return read.overBound || !read.sections.isEmpty();
}

} // namespace qn
