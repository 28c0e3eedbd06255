#pragma once

#include "FolderClaim.h"

#include "FileModels.h"

#include <QByteArrayView>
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
// in cacheFolder (annotations, first-page image, remembered page). A link
// is the file it leads to: its canonical path and name. Only the folders
// a file of its name is given are looked at: the bare name and
// "<name>-<16 hex>" (a digest of a path), with "-<n>" when that was taken,
// and those of the name it was opened by, which earlier keys gave a file
// opened through a link. Every folder made records its file
// (kLocalFolderOwnerFile): the canonical path, the content identity (size,
// digest of both ends), the file's node and, for a PDF, the first element
// of its trailer's /ID. Which folder the file opens is decided by
// folderrule below, over the facts gathered here; only then is anything
// written: the chosen folder's record brought up to date, or, where no
// folder is the file's, a new folder made (the bare name while free, else
// its digest key, else that with a count) that starts at the first page.
// Nothing is removed.
QString localDocumentKey(const QString &openedPath, const QString &cacheFolder,
                         const QList<HistoryFileModel> &history);
// The same, with the history asked for only where a folder of the name
// made before folders recorded their file needs it: reading it is a
// database read of every row.
QString localDocumentKeyAskingHistory(const QString &openedPath, const QString &cacheFolder,
                                      const std::function<QList<HistoryFileModel>()> &history);

// The file in a local document's folder that holds its file's canonical
// path, after tagged lines: its content identity, its node and its
// document id.
inline constexpr const char *kLocalFolderOwnerFile = kFolderOwnerFile;

// Removes the folder of a local document whose file failed to open when
// it holds nothing of the user's: only its owner record and a page file
// at the first page (what a first opening makes). Anything else there, or
// a page past the first, keeps it.
void dropUnusedLocalFolder(const QString &cacheFolder, const QString &key);

// The first element of the /ID of a PDF's last trailer, as raw bytes, from
// the file's last bytes; empty when there is none. Editors that follow the
// format keep it across saves, so it tells a document saved again from
// another put in its place.
QByteArray pdfFirstIdOfTail(QByteArrayView tail);

// Which of the folders of its name a local file opens, as one table over
// what is known of each folder. Deciding reads nothing and writes nothing.
namespace folderrule {

// What a folder is, by its record, or by its name where it was made
// before folders recorded their file.
enum class Folder {
    Recorded,             // it records a file
    EarlierOwnDigest,     // no record; named by this file's digest key
    EarlierNameOfThis,    // no record; the bare name, whose oldest history row names this file (or none does)
    EarlierNameOfAnother, // no record; the bare name, whose oldest history row names another file
    EarlierOther,         // no record; any other name of the file's name
};

// How what the record holds compares with the file: Unknown where either
// side lacks it (records written before they held it). In a row, Any
// matches every value.
enum class Fact { Same, Differs, Unknown, Any };

// Where the file the record names is now, when it is not at this file's
// path: gone (nothing at its path, or another file: neither its node nor
// its content), still there, or this very file (another name of it).
enum class Now { Gone, There, ThisFile, Any };

struct FolderFacts {
    Folder folder = Folder::Recorded;
    Fact path = Fact::Differs;    // the recorded path is this file's canonical path
    Fact node = Fact::Unknown;    // the recorded device and node
    Fact content = Fact::Unknown; // the recorded size and digest of both ends
    // Where the content differs: Same when the file is the recorded one
    // saved again, told by its content (it begins with the recorded bytes,
    // as an incremental update does, or its PDF keeps the recorded first
    // /ID element), Differs when it shows neither.
    Fact saved = Fact::Unknown;
    Now now = Now::Any; // where the path differs
    // For ties within one row: the order of the names the file is first
    // given (its bare name, then its digest key; larger for any other), then
    // the record written last.
    int givenOrder = 0;
    qint64 recordedAt = 0;
};

enum class Claim {
    Its,          // the file's folder: its record names this file from now on
    ItsElsewhere, // the file's, reached by another name of it: the record stays
    NotIts,
};

struct Judgement {
    int row = -1; // the first row the folder matches, its rank; -1 for none
    Claim claim = Claim::NotIts;
    bool operator==(const Judgement &) const = default;
};

// The row of the rule a folder matches first, and what it says.
Judgement judgeFolder(const FolderFacts &facts);

// The folder the file opens: the best-ranked claim, ties broken as
// FolderFacts says; none when no folder is the file's.
std::optional<qsizetype> chooseFolder(const QList<FolderFacts> &folders);

} // namespace folderrule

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
