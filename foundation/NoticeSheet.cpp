/*
 * Builds a warning message box with the text as informative text and one accept button, opens it
 * window-modal without blocking, and returns it; it deletes itself once closed.
 */
#include "NoticeSheet.h"

#include <QMessageBox>

namespace qn {

QMessageBox *showNoticeSheet(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("提示"),
                                QMessageBox::NoButton, parent);
    box->setInformativeText(text);
    box->addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

} // namespace qn
