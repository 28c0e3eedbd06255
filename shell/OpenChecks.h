#pragma once

#include "FileModels.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace qn {

// The rules the main window's openers apply to what they are given.

// "pdf", "xdf", "xps", "oxps", "cbz", "epub": the extensions a file opens
// with, compared in lower case by the caller.
bool isOpenableExtension(const QString &lowerExtension);

// How the file opener takes a path: nothing there, an extension it does not
// open, an ".xdf" archive (unpacked first), or a document it opens itself.
enum class LocalFileKind { Missing, Unsupported, Archive, Document };
LocalFileKind localFileKind(const QString &path);

// The open panel's filter: every openable extension, matched without
// regard to case.
QString openPanelNameFilter();

// A path in the form two paths to the same file share: links resolved,
// "." and ".." gone. A path to nothing is made absolute and cleaned. A
// file whose canonical name is not UTF-8 has our link to it as its form.
QString canonicalPathForm(const QString &path);

// The key of the local file opened by openedPath: the name of its folder
// in cacheFolder (annotations, first-page image) and of its remembered
// page. Only the folders a file of its name is given are looked at: the
// bare name and "<name>-<16 hex>" (a digest of a path), with "-<n>" when
// that was taken. Every folder made records its file
// (kLocalFolderOwnerFile): the canonical path, the content identity (size,
// digest of both ends) and the file's node. A file opens the folder that
// records its path, while it holds the recorded content or is the recorded
// file changed in place. Else it takes over a folder of its content whose
// file is gone (nothing at the recorded path, or another file). Else a
// folder made before folders recorded anything serves it: one of its own
// digest key, or the bare name's, whose file is that of the oldest local
// history row naming it (any file, without a row). Else it starts clean
// in a new folder: the bare name while free, else its digest key, else
// that with a count. Nothing is removed.
QString localDocumentKey(const QString &openedPath, const QString &cacheFolder,
                         const QList<HistoryFileModel> &history);
// The same, with the history asked for only where a folder of the name
// made before folders recorded their file needs it: reading it is a
// database read of every row.
QString localDocumentKeyAskingHistory(const QString &openedPath, const QString &cacheFolder,
                                      const std::function<QList<HistoryFileModel>()> &history);

// The file in a local document's folder that holds its file's canonical
// path, after a line with its content identity and one with its node.
inline constexpr const char *kLocalFolderOwnerFile = ".owner";

// A site code: ASCII digits only, whose value fits 64 bits.
bool isSiteCodeText(const QString &code);

// A name of a document folder in the cache folder: one safe path
// component.
bool isDocumentFolderName(const QString &name);

// A site address that names a document page ("com/p" or "cn/p" in it, or
// a "/p-" page on a configured site host).
bool isDocumentLink(const QString &address);

// The code of a document link: from the first "p-" (not at the start) to
// the end, without the path extension and the "p-"; only a site code whose
// value is above 0, else nothing.
std::optional<QString> siteCodeOfDocumentLink(const QString &address);

// The text without the extension of its last path component (trailing
// slashes dropped first), as a path's "deleting the extension" does.
QString deletingPathExtension(const QString &text);

} // namespace qn
