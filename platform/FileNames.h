#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// A file's path as the system gives it, in bytes, as a path the reader can
// carry in a QString. A name need not be UTF-8, and bytes that are not do
// not survive the QString: such a path is handed on as a link of ours,
// under nameLinksFolder(), that leads to the given bytes. The link's
// folder is named by a digest of the absolute bytes, so the same file gets
// the same link on every launch; the link keeps the file's name, its stray
// bytes shown as U+FFFD, and its extension. A path that survives is
// returned decoded, and so is one that cannot be linked.
QString pathOfNameBytes(const QByteArray &path);

} // namespace qn
