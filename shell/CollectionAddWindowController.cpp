/*
 * A dialog with a label naming the page, a name field and cancel and confirm buttons. Confirm
 * hands the field's text, possibly empty, to done. Cancel, Esc and the window's close button all
 * call closeclick, and neither path closes or hides the dialog itself.
 */
#include "CollectionAddWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qn {

CollectionAddWindowController::CollectionAddWindowController(quint64 page,
                                                             std::function<void(const QString &)> done,
                                                             QWidget *parent)
    : QDialog(parent), done(std::move(done)), page(page)
{
    setWindowTitle(QStringLiteral("添加到收藏夹"));
    auto *layout = new QVBoxLayout(this);
    messageLB = new QLabel(this);
    // Plain text, so the message is never read as rich text.
    messageLB->setTextFormat(Qt::PlainText);
    nameTextField = new QLineEdit(this);
    layout->addWidget(messageLB);
    layout->addWidget(nameTextField);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    ensureButton = new QPushButton(QStringLiteral("确定"), this);
    // As the default button, confirm is clicked by Return in the dialog.
    ensureButton->setDefault(true);
    buttons->addWidget(cancelButton);
    buttons->addWidget(ensureButton);
    layout->addLayout(buttons);
    connect(ensureButton, &QPushButton::clicked, this, &CollectionAddWindowController::ensureButtonClick);
    connect(cancelButton, &QPushButton::clicked, this, &CollectionAddWindowController::cancelButtonClick);
    // page is set in the initializer list, so the label can already show it.
    windowDidLoad();
}

void CollectionAddWindowController::windowDidLoad()
{
    // For example, page 12 gives a label that reads "添加第12页到收藏夹…".
    messageLB->setText(QStringLiteral("添加第%1页到收藏夹，请输入书签名称（可选）：").arg(page));
}

void CollectionAddWindowController::ensureButtonClick()
{
    // Both callbacks are optional; when one is unset the click does nothing and the dialog stays
    // open.
    if (done)
        done(nameTextField->text());
}

void CollectionAddWindowController::cancelButtonClick()
{
    if (closeclick)
        closeclick();
}

void CollectionAddWindowController::reject()
{
    // QDialog::reject is not called, so Esc does not hide the dialog; only closeclick acts.
    cancelButtonClick();
}

} // namespace qn
