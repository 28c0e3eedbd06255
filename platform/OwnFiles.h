#pragma once

#include <QString>

class QFile;

namespace qn {

// The files the reader keeps in its own folders (settings, stores, owner
// records, cache files, the history database) are read only when they are
// regular files, and their opening never waits: anything else put in one's
// place (a FIFO, a device, a socket) would make an open for reading wait
// for a writer, for as long as none comes.

enum class OwnFileOpen {
    Opened,     // a regular file, open for reading
    Absent,     // nothing there (nor at the end of a link)
    Directory,  // a folder in the file's place
    NotRegular, // a FIFO, a device or a socket: never opened
    Failed,     // there, but it cannot be opened (errno tells why)
};

// Opens path read-only into file (which then owns the descriptor) when it
// is a regular file, following links. The open itself does not block: it
// is made without waiting, checked, and only then made a plain blocking
// descriptor. On anything but Opened the file is left closed.
OwnFileOpen openOwnFile(QFile &file, const QString &path);

// What is at path, without opening it (links followed): Opened stands for
// a regular file. A dangling link is Absent, as an open would find it.
OwnFileOpen ownFileKind(const QString &path);

// Whether a name exists at path itself (a link counts, whatever it points
// to): what renaming it aside would move.
bool ownNameExists(const QString &path);

// Renames from to to without following either and without replacing
// anything at to, whatever from is (a FIFO is renamed, never opened).
// False with errno set when it is not renamed: EEXIST when to is taken,
// ENOENT when from is gone.
bool renameOwnFile(const QString &from, const QString &to);

// Sets a file that cannot be read aside, as "<path>.unreadable-<time>"
// (with "-2", "-3", ... when that is taken), renamed as renameOwnFile
// does; aside receives the new name when it is Moved. Gone when nothing
// is left at path to move (another reader moved it first): the file is
// then simply absent.
enum class OwnFileAside { Moved, Gone, Stuck };
OwnFileAside setOwnFileAside(const QString &path, QString &aside);

// The one rule for the files of the reader's own folders (settings,
// annotation stores, owner records, cache files, the history database and
// the files SQLite keeps beside it): only a regular file of the folder's
// own is one. Anything else in a file's place, whatever its kind (a
// symbolic link, a folder, a FIFO, a socket, a device), is renamed aside
// unopened as "<name>.unreadable-<time>" and told once, and the reader
// goes on with a fresh file; no link in a file's place is followed, so
// nothing outside the folders is read or written in its stead. Only the
// last component is looked at: a folder on the way that the user made a
// link (the whole cache folder, say) stays their choice.

// What is in a file's place now, once the rule is applied.
enum class ReaderFilePlace {
    Regular, // a regular file
    Free,    // nothing (there was nothing, or it was set aside)
    Stuck,   // something else that could not be set aside: left alone
};
// Applies the rule to path without opening anything there; for files
// another library opens (SQLite).
ReaderFilePlace keepReaderFilePlace(const QString &path);

// openOwnFile of what is at path itself: a link there is NotRegular, never
// followed; nothing is set aside.
OwnFileOpen openOwnFileNoLink(QFile &file, const QString &path);

// openOwnFile for a file of the reader's own folders, under the rule: a
// link there is not followed, and anything but a regular file is set aside
// and reads as Absent (NotRegular when it could not be set aside).
OwnFileOpen openReaderFile(QFile &file, const QString &path);

} // namespace qn
