#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace qn {

class MainDelegate;

// Temporary placeholder for the side panel (outline, annotation list,
// collections): only its view and delegate, which the main window's set-up
// uses; the side panel's issue replaces it.
class SideBarController : public QObject {
    Q_OBJECT
public:
    explicit SideBarController(QObject *parent = nullptr);
    ~SideBarController() override;

    MainDelegate *delegate = nullptr;
    QWidget *view();
    // Temporary placeholder for the collections list's reload.
    void refreshCollectView() {}

private:
    QPointer<QWidget> view_;
};

} // namespace qn
