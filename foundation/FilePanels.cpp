/*
 * Builds Qt's own non-native open dialog as a window-modal sheet and passes the chosen path to a
 * callback.
 */
#include "FilePanels.h"

#include <QFileDialog>

namespace qn {

QString savePanelTitle()
{
    return QStringLiteral("另存为");
}

QFileDialog *openOneFilePanel(QWidget *window, const QString &nameFilter,
                              std::function<void(const QString &path)> chosen)
{
    auto *panel = new QFileDialog(window, QString());
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setOption(QFileDialog::ReadOnly, true); // no new folders
    panel->setNameFilter(nameFilter);
    // The panel is the connection's context, so the callback goes away when the panel is deleted
    // on close.
    QObject::connect(panel, &QFileDialog::accepted, panel, [panel, chosen = std::move(chosen)] {
        const QStringList files = panel->selectedFiles();
        if (chosen && !files.isEmpty())
            chosen(files.first());
    });
    // open() returns at once, so the caller gets the panel back while it is still shown.
    panel->open();
    return panel;
}

} // namespace qn
