#include "GoToPageWindowController.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qn {

int pageIndexForText(const QString &text, int pageCount)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > pageCount)
        return -1;
    return n - 1;
}

GoToPageWindowController::GoToPageWindowController(QWidget *parent) : QDialog(parent, Qt::Tool)
{
    setWindowTitle(QStringLiteral("前往页面"));
    pageTextField_ = new QLineEdit(this);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &GoToPageWindowController::ensureButtonClick);
    connect(cancel, &QPushButton::clicked, this, &GoToPageWindowController::cancelButtonClick);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pageTextField_);
    layout->addLayout(buttons);
}

void GoToPageWindowController::setMaxNum(int maxNum)
{
    maxNum_ = maxNum;
    pageTextField_->setValidator(new QIntValidator(1, qMax(1, maxNum), pageTextField_));
}

void GoToPageWindowController::ensureButtonClick()
{
    if (ensureBlock)
        ensureBlock(pageTextField_->text());
}

void GoToPageWindowController::cancelButtonClick()
{
    if (closeBlock)
        closeBlock();
}

void GoToPageWindowController::reject()
{
    if (closeBlock)
        closeBlock();
    else
        QDialog::reject();
}

} // namespace qn
