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
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("提示"),
                                QMessageBox::NoButton, delegate_->mainWindowController()->window());
    box->setInformativeText(text);
    QPushButton *only = box->addButton(button, QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, only, confirmed = std::move(confirmed)] {
        if (box->clickedButton() == only && confirmed)
            confirmed();
    });
    box->open();
}

} // namespace qn
