#pragma once

#include "TabContentController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace qn {

// Temporary placeholder for the web-page tab (the web-page tab's issue
// replaces it with the real web view and its link policy): it only holds
// what the main window gives it when it opens an address in a tab, and
// shows the address as text. It loads nothing.
class DOCWebViewController : public QObject, public TabContentController {
    Q_OBJECT
public:
    explicit DOCWebViewController(QObject *parent = nullptr);
    ~DOCWebViewController() override;

    QString urlStr;
    bool FirstPage = false;
    // A document link clicked in the page.
    std::function<void(const QString &url)> webclick;
    // A header command of the page.
    std::function<void(int type)> clickBlock;
    // The page took a click: the search suggestions go.
    std::function<void()> searchclick;

    QWidget *view() override;

private:
    QPointer<QWidget> view_;
    QLabel *address_ = nullptr;
};

} // namespace qn
