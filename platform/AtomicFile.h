#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// Writes bytes to path through a temporary file in the same folder that is
// renamed over the target, so readers see the old or the new file, never a
// part. The file is created with mode (before any byte is written).
// Returns false and leaves an existing file untouched on any failure,
// errno then telling why.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode = 0644);

} // namespace qn
