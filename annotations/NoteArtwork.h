#pragma once

#include <QPixmap>
#include <QString>

namespace qn {

// An image of the annotation tools by its interface name
// ("pen_tool_normal.png"), drawn for the screen's pixel ratio so that the
// vector artwork stays sharp on dense screens; its logical size is the
// artwork's own. A null pixmap for a name we have no artwork for.
QPixmap noteImage(const QString &name);

} // namespace qn
