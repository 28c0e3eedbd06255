#include "SideBarController.h"

namespace qn {

SideBarController::SideBarController(QObject *parent) : QObject(parent) {}

SideBarController::~SideBarController()
{
    // The view belongs to the window once placed; delete it only if not.
    if (view_ && !view_->parent())
        delete view_;
}

QWidget *SideBarController::view()
{
    if (!view_)
        view_ = new QWidget;
    return view_;
}

} // namespace qn
