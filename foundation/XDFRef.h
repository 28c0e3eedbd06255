#pragma once

#include <QString>

#include <atomic>
#include <functional>

class QObject;

namespace qn {

// The application's way in to ".xdf" archives: packing a document's cache
// folder when it is saved as ".xdf", unpacking an archive when one is
// opened.
class XDFRef {
public:
    XDFRef() = delete;

    // Asked, on the unpacking thread, about each file already standing in
    // the document folder that the archive would replace (its path);
    // answering true keeps the file. Empty keeps none.
    using KeepRule = std::function<bool(const QString &path)>;

    // Packs the folder (the one holding "doc.ybs" and "docSrc.xml") into
    // target. On failure an existing target is left as it was.
    static bool PackXdfArchiveWithDir(const QString &dir, const QString &target);

    // The same with the caller's rules, on the calling thread: cancelled
    // (may be null) is read before each member and a set flag abandons the
    // pack; progress (may be empty) is told the fraction of members packed
    // after each one. On failure *errorCode (may be null) receives the
    // errno of the system call that failed, 0 when it was no system call.
    static bool PackXdfArchiveWithDir(const QString &dir, const QString &target, const std::atomic<bool> *cancelled,
                                      const std::function<void(double)> &progress, int *errorCode);

    // Unpacks the archive into a folder inside targetPath (the cache
    // folder) on the calling thread and calls back once, before
    // returning, with that folder's name, or with "" when the archive was
    // refused. A refused archive leaves the folder as it was.
    static bool LoadXdfArchiveWithArchivePath(const QString &archivePath, const QString &targetPath,
                                              const std::function<void(const QString &)> &back,
                                              const KeepRule &keep = {});

    // The same on the unpacking thread, one archive at a time. progress
    // (fraction done, 0 to 1) and back (once) run on the main thread, and
    // not at all once context is gone.
    static void LoadXdfArchiveInBackground(const QString &archivePath, const QString &targetPath, KeepRule keep,
                                           QObject *context, std::function<void(double)> progress,
                                           std::function<void(const QString &)> back);

    // The name of the folder the archive unpacks into, read from its
    // checked header and member table without unpacking; "" when the
    // archive would be refused for its header or its folder name.
    static QString FolderNameOfXdfArchive(const QString &archivePath);
};

} // namespace qn
