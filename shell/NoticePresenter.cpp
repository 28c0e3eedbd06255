/*
 * SheetPresenter sends alerts to the delegate and builds notices with openWarningSheet. Both do
 * nothing once the delegate is destroyed, because the QPointer goes null.
 */
#include "NoticePresenter.h"

#include "AppDelegate.h"
#include "MainWindowController.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

namespace qn {

SheetPresenter::SheetPresenter(AppDelegate &delegate) : delegate_(&delegate) {}

void SheetPresenter::showAlert(const QString &text)
{
    if (delegate_)
        delegate_->showAlert(text);
}

void SheetPresenter::showNotice(const QString &text, const QString &button, std::function<void()> confirmed)
{
    if (!delegate_)
        return;
    QMessageBox *box = openWarningSheet(delegate_->mainWindowController()->window(), text, button);
    // This is the sheet's only button, added by openWarningSheet.
    QAbstractButton *only = box->buttons().constFirst();
    // finished fires on any close, Escape included, so the callback runs only for the button.
    // Using box as context ties the connection to the sheet's life.
    QObject::connect(box, &QMessageBox::finished, box, [box, only, confirmed = std::move(confirmed)] {
        if (box->clickedButton() == only && confirmed)
            confirmed();
    });
}

QMessageBox *openWarningSheet(QWidget *window, const QString &text, const QString &button)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("提示"),
                                QMessageBox::NoButton, window);
    box->setInformativeText(text);
    box->addButton(button, QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A missing or shown window gets the sheet at once; a hidden one waits one event-loop turn.
    if (!window || window->isVisible())
        box->open();
    else
        QMetaObject::invokeMethod(box, &QDialog::open, Qt::QueuedConnection);
    return box;
}

} // namespace qn
