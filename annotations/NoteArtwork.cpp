/*
 * Loads a tool image by name. On screens with a pixel ratio above 1 it renders the same name's
 * icon at that ratio and logical size, falling back to the plain image.
 */
#include "NoteArtwork.h"

#include "NamedImages.h"

#include <QGuiApplication>
#include <QIcon>

namespace qn {

QPixmap noteImage(const QString &name)
{
    const QPixmap plain = namedImage(name);
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    if (plain.isNull() || ratio <= 1.0)
        return plain;
    const QPixmap sharp = namedIcon(name).pixmap(plain.deviceIndependentSize().toSize(), ratio);
    return sharp.isNull() ? plain : sharp;
}

} // namespace qn
