#pragma once

#include <QString>

#include <functional>

class QFileDialog;
class QWidget;

namespace qn {

// The title of a save panel: the interface's own name of the command that
// saves a copy ("另存为", as the menus call it).
QString savePanelTitle();

// An open panel for one existing file, shown as a sheet of the window:
// Qt's own panel, so its filter matches names without regard to case
// ("BOOK.CBZ" too); no new folders; deleted when it closes. chosen runs
// with the first file chosen, not on cancel.
QFileDialog *openOneFilePanel(QWidget *window, const QString &nameFilter,
                              std::function<void(const QString &path)> chosen);

} // namespace qn
