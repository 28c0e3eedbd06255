#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace qn {

// Our artwork, looked up by the names the interface uses ("icon_close.png").
// A name whose file is drawn as SVG is found under the same stem.
QPixmap namedImage(const QString &name);
QIcon namedIcon(const QString &name);
bool hasNamedImage(const QString &name);

} // namespace qn
