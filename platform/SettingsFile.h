#pragma once

#include "Plist.h"

#include <QString>
#include <QVariantMap>

namespace qn {

// The settings property lists the reader rewrites from what it read
// (defaults, window and preference files, download bookkeeping): one
// dictionary each, within a bound that both the read and the write apply,
// so whatever is written reads back.
//
// A file that is there but cannot be read (over its bound, not a plist,
// damaged, not a dictionary) is never written over: it is set aside beside
// itself as "<name>.unreadable-<time>", the user is told once, and the
// read gives an empty dictionary, so the reader goes on with defaults. A
// file that cannot be set aside is not written either, for as long as the
// run lasts or until a later read sets it aside or finds it gone. Anything
// but a regular file there (a link, a folder, a FIFO, a device) is set
// aside by the rule of the reader's own files (OwnFiles.h), renamed
// without ever being opened; a file gone before it could be set aside
// (another reader moved it first) is simply absent.
QVariantMap readSettingsFile(const QString &path, qint64 bound = kSettingsPlistBound);

// Writes the dictionary atomically in XML form, first removing the stale
// temporaries a killed write left beside it; false with errno set when
// it is not written: EFBIG past the bound (the old file stays), EEXIST for
// an unreadable file that could not be set aside.
bool writeSettingsFile(const QString &path, const QVariantMap &values, qint64 bound = kSettingsPlistBound,
                       int mode = 0644);

} // namespace qn
