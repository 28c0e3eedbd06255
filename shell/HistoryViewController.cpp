#include "HistoryViewController.h"

#include <QPushButton>

namespace qn {

HistoryViewController::HistoryViewController(QObject *parent) : QObject(parent) {}

HistoryViewController::~HistoryViewController()
{
    if (view_ && !view_->parent())
        delete view_;
}

QWidget *HistoryViewController::view()
{
    if (!view_) {
        view_ = new QWidget;
        docDiskItem_ = new QPushButton(view_);
        docDiskItem_->setGeometry(20, 20, 80, 30);
        versionItem_ = new QPushButton(view_);
        versionItem_->setGeometry(110, 20, 80, 30);
    }
    return view_;
}

QPushButton *HistoryViewController::docDiskItem()
{
    view();
    return docDiskItem_;
}

QPushButton *HistoryViewController::versionItem()
{
    view();
    return versionItem_;
}

void HistoryViewController::showDocDisk()
{
    docDiskItem()->show();
}

void HistoryViewController::hiddenDocDisk()
{
    docDiskItem()->hide();
}

void HistoryViewController::showVersionView()
{
    versionItem()->show();
}

void HistoryViewController::hiddenVersionView()
{
    versionItem()->hide();
}

} // namespace qn
