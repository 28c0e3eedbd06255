#pragma once

#include <QString>
#include <functional>

namespace qn {

// The application's way in to ".xdf" archives: packing a document's cache
// folder when it is saved as ".xdf", unpacking an archive when one is
// opened. Both run synchronously on the calling thread.
class XDFRef {
public:
    XDFRef() = delete;

    // Packs the folder (the one holding "doc.ybs" and "docSrc.xml") into
    // target. On failure an existing target is left as it was.
    static bool PackXdfArchiveWithDir(const QString &dir, const QString &target);

    // Unpacks the archive into a folder inside targetPath (the cache
    // folder) and calls back once, before returning, with that folder's
    // name, or with "" when the archive was refused.
    static bool LoadXdfArchiveWithArchivePath(const QString &archivePath, const QString &targetPath,
                                              const std::function<void(const QString &)> &back);

    // The name of the folder the archive unpacks into, read from its
    // checked header and member table without unpacking; "" when the
    // archive would be refused for its header or its folder name.
    static QString FolderNameOfXdfArchive(const QString &archivePath);
};

} // namespace qn
