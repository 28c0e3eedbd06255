#pragma once

#include "TabContentController.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;

namespace qn {

class MainDelegate;

// Temporary placeholder for the home screen with the reading-history grid:
// only its view, delegate, `searchhide` and the cloud-drive and update
// buttons the main window's set-up switches; the home screen's issue
// replaces it.
class HistoryViewController : public QObject, public TabContentController {
    Q_OBJECT
public:
    explicit HistoryViewController(QObject *parent = nullptr);
    ~HistoryViewController() override;

    MainDelegate *delegate = nullptr;
    std::function<void()> searchhide;

    QWidget *view() override;
    // Temporary placeholders for the grid's reload and layout, which the
    // home tab's selection asks for.
    void reloadData() {}
    void resetFrame() {}
    QPushButton *docDiskItem();
    QPushButton *versionItem();
    void showDocDisk();
    void hiddenDocDisk();
    void showVersionView();
    void hiddenVersionView();

private:
    QPointer<QWidget> view_;
    QPushButton *docDiskItem_ = nullptr;
    QPushButton *versionItem_ = nullptr;
};

} // namespace qn
