/*
 * Builds, on first use, a widget that shows urlStr as centred plain text the mouse can select, and
 * deletes it with the controller.
 */
#include "DOCWebViewController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qn {

DOCWebViewController::DOCWebViewController(QObject *parent) : QObject(parent) {}

DOCWebViewController::~DOCWebViewController()
{
    // data() is null when the widget is already gone, so this delete then does nothing.
    delete view_.data();
}

QWidget *DOCWebViewController::view()
{
    if (!view_) {
        view_ = new QWidget;
        view_->setObjectName(QStringLiteral("DOCWebViewController"));
        auto *layout = new QVBoxLayout(view_);
        // urlStr is read only here, so later changes do not reach the label.
        address_ = new QLabel(urlStr, view_);
        address_->setTextFormat(Qt::PlainText);
        address_->setAlignment(Qt::AlignCenter);
        address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(address_);
    }
    return view_;
}

} // namespace qn
