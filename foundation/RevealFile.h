#pragma once

#include <QString>
#include <QUrl>

namespace qn {

// Shows a file or folder in the file manager: the freedesktop
// "org.freedesktop.FileManager1.ShowItems" call, or, when no file manager
// answers it, the folder that holds it opened as a folder. Nothing is ever
// run or opened in its own application. A path to nothing does nothing.
void revealInFileManager(const QString &path);

// The folder the fallback opens: the path's own folder, as a file address.
QUrl revealFallbackFolder(const QString &path);

} // namespace qn
