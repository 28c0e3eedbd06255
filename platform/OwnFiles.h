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

} // namespace qn
