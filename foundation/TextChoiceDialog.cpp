/*
 * Builds the button row and hands clicks to the owner's callbacks; a subclass inserts its input
 * above the row and supplies the text.
 */
#include "TextChoiceDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qn {

TextChoiceDialog::TextChoiceDialog(const QString &title, QWidget *parent) : QDialog(parent, Qt::Tool)
{
    setWindowTitle(title);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TextChoiceDialog::ensureButtonClick);
    connect(cancel, &QPushButton::clicked, this, &TextChoiceDialog::cancelButtonClick);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
}

void TextChoiceDialog::setInput(QWidget *input)
{
    // Index 0 puts the input above the button row; this relies on the constructor's QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, input);
}

void TextChoiceDialog::ensureButtonClick()
{
    if (ensureBlock)
        ensureBlock(chosenText());
}

void TextChoiceDialog::cancelButtonClick()
{
    if (closeBlock)
        closeBlock();
}

// With a closeBlock set, Esc and the close button leave closing to the owner; otherwise the dialog
// rejects as usual.
void TextChoiceDialog::reject()
{
    if (closeBlock)
        closeBlock();
    else
        QDialog::reject();
}

} // namespace qn
