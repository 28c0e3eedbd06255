#pragma once

#include "FileModels.h"

#include <QList>
#include <QString>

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
// "." and ".." gone. A path to nothing is made absolute and cleaned.
QString canonicalPathForm(const QString &path);

// The key of the local file at canonicalPath: the name of its folder in
// the cache folder (annotations, first-page image) and of its remembered
// page. It is the file's name, made one safe path component and followed
// by a digest of the path, so two files of one name never share it. A
// folder made when the key was the bare name stays with the file it was
// made for: the first local history row that points to it names that file.
QString localDocumentKey(const QString &canonicalPath, const QList<HistoryFileModel> &history);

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
