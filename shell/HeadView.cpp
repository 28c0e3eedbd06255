#include "HeadView.h"

#include <QLineEdit>
#include <QPushButton>

namespace qn {

HeadView::HeadView(QWidget *parent) : QWidget(parent)
{
    searchField_ = new QLineEdit(this);
    searchField_->setGeometry(100, 8, 300, 24);
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (TFblock)
            TFblock(text.isEmpty(), text);
    });
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        if (openblock)
            openblock(searchField_->text());
    });
    userbutton_ = new QPushButton(this);
    userbutton_->setGeometry(0, 8, 20, 23);
    userbutton_->hide();
}

void HeadView::showUserButton()
{
    userbutton_->show();
}

void HeadView::hiddenUserButton()
{
    userbutton_->hide();
}

} // namespace qn
