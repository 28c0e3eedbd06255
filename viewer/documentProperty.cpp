#include "documentProperty.h"

#include <QFormLayout>
#include <QLabel>

namespace qn {

documentProperty::documentProperty(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto *form = new QFormLayout(this);
    form->setContentsMargins(20, 20, 20, 20);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    titleLb = new QLabel(this);
    titleLb->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleLb->setWordWrap(true);
    FormatLB = new QLabel(this);
    pageLB = new QLabel(this);
    form->addRow(QStringLiteral("文件名："), titleLb);
    form->addRow(QStringLiteral("格式："), FormatLB);
    form->addRow(QStringLiteral("页数："), pageLB);
    setMinimumWidth(360);
}

} // namespace qn
