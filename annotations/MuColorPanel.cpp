/*
 * Keeps one colour dialog for the process in a function-local static record, together with the
 * current receiver and its callback. listenTo switches which dialog's colorSelected signal is
 * connected. The lambda reads the record afresh on every colour, so orderFront only has to replace
 * the receiver and callback.
 */
#include "MuColorPanel.h"

#include <QColorDialog>
#include <QPointer>

namespace qn {
namespace {

struct Panel {
    // These QPointers clear themselves when the dialog or receiver is destroyed, which the null
    // checks in sharedColorPanel and in the signal lambda rely on.
    QPointer<QColorDialog> dialog;
    QMetaObject::Connection connection;
    QPointer<QObject> receiver;
    std::function<void(const QColor &)> changeColor;
};

Panel &panel()
{
    static Panel shared;
    return shared;
}

void listenTo(QColorDialog *dialog)
{
    Panel &p = panel();
    // Disconnecting first stops an earlier dialog from still feeding the callback. On the first
    // call the connection is default-constructed, and disconnecting it does nothing.
    QObject::disconnect(p.connection);
    p.dialog = dialog;
    if (!dialog)
        return;
    p.connection = QObject::connect(dialog, &QColorDialog::colorSelected, dialog, [](const QColor &color) {
        Panel &current = panel();
        if (current.receiver && current.changeColor)
            current.changeColor(color);
    });
}

} // namespace

QColorDialog *MuColorPanel::sharedColorPanel()
{
    if (!panel().dialog) {
        auto *dialog = new QColorDialog;
        dialog->setOption(QColorDialog::DontUseNativeDialog);
        listenTo(dialog);
    }
    return panel().dialog;
}

void MuColorPanel::setSharedColorPanel(QColorDialog *dialog)
{
    listenTo(dialog);
}

void MuColorPanel::orderFront(QWidget *receiver, std::function<void(const QColor &)> changeColor)
{
    Panel &p = panel();
    p.receiver = receiver;
    p.changeColor = std::move(changeColor);
    QColorDialog *dialog = sharedColorPanel();
    if (receiver && dialog->parentWidget() != receiver->window())
        dialog->setParent(receiver->window(), dialog->windowFlags() | Qt::Dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace qn
