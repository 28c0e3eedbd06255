#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace qn {

// Our artwork, looked up by the names the interface uses ("icon_close.png").
// A name whose file is drawn as SVG is found under the same stem.
QPixmap namedImage(const QString &name);
QIcon namedIcon(const QString &name);
bool hasNamedImage(const QString &name);

// Decodes the named images ahead of their first use, on the calling thread
// (any thread), into a store namedImage() takes them from, so the main
// thread does not decode them itself. A name namedImage() reaches first is
// decoded there as before: nothing waits for this.
void warmNamedImages(const QStringList &names);

} // namespace qn
