#pragma once

#include "FolderClaim.h"

#include <QString>

#include <optional>

namespace qn {

// The remembered page of a local document lives in its folder, in
// kFolderPageFile ("<page>" as text): a folder deleted by hand takes its
// page along, and a later folder of the same name starts at the first page.
// Other documents keep theirs in the user defaults, under
// currentPageDefaultsKey.
inline constexpr const char *kFolderPageFile = ".page";

// "currentPage/<key>": the user defaults' entry of a document's page (a
// namespace of its own, so that no document name can overwrite another
// setting), where local documents kept theirs before it lived in the folder.
QString currentPageDefaultsKey(const QString &documentKey);

// The page the folder keeps: what was last set for this very folder,
// else its file; none when the folder keeps no page (or the file is not a
// number), or is no longer the one claimed. A page set for a folder that
// went is never the page of a folder made since under its name.
std::optional<qint64> folderPage(const FolderClaim &folder);
// The same for the folder at the path now.
std::optional<qint64> folderPage(const QString &folder);

// Remembers page for the folder. Written off the main thread, at most
// every half second and at quit, into the folder claimed only: a folder
// that went takes nothing (it is never made again for a page, nor is the
// page written into a folder made since under its name), and the user is
// told once.
void setFolderPage(const FolderClaim &folder, qint64 page);
// The same for the folder at the path now.
void setFolderPage(const QString &folder, qint64 page);

// Writes what is pending and waits; true when every folder there holds its
// page.
bool flushFolderPages();
// A page that could not be written (a read-only or full disk, a folder
// without permission) is told once a run: "页码未能保存：<reason>". This
// flushes, and tells one now rather than on the main thread's next turn
// (quitting: the window goes before that turn). Main thread.
void flushFolderPagesTellingFailure();
// Writes of pages that succeeded so far, for checks of how often they go
// to disk.
int folderPageWrites();

// Settles where the page of a folder just given to its file lives: a
// folder that keeps none takes the user defaults' entry of its name when
// it was already this document's (madeNow false), which then goes; a folder
// made now starts at the first page, whatever entry an earlier folder of
// that name left (never given to another document, nor removed). Either
// way the folder keeps a page from then on.
void settleFolderPage(const FolderClaim &folder, const QString &key, bool madeNow);
void settleFolderPage(const QString &folder, const QString &key, bool madeNow);

} // namespace qn
