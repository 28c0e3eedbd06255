/*
 * Turns dialog text into a page index and builds the page dialog's numeric field.
 */
#include "GoToPageWindowController.h"

#include <QIntValidator>

namespace qn {

int pageIndexForText(const QString &text, int pageCount)
{
    bool ok = false;
    // For example, " 3 " in a 10-page document trims to 3 and gives index 2; "11" gives -1.
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > pageCount)
        return -1;
    return n - 1;
}

GoToPageWindowController::GoToPageWindowController(QWidget *parent)
    : TextChoiceDialog(QStringLiteral("前往页面"), parent)
{
    pageTextField_ = new QLineEdit(this);
    setInput(pageTextField_);
}

void GoToPageWindowController::setMaxNum(int maxNum)
{
    maxNum_ = maxNum;
    // qMax keeps the range valid (1 to 1) when maxNum is 0 or negative.
    pageTextField_->setValidator(new QIntValidator(1, qMax(1, maxNum), pageTextField_));
}

} // namespace qn
