#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace qn {

class AppDelegate;

// Shows the start-up's messages. The sheets can be replaced as a whole, so
// tests see what would be shown and can press its button.
class NoticePresenter {
public:
    virtual ~NoticePresenter() = default;

    // A warning sheet "提示" with the text and one button "知道了".
    virtual void showAlert(const QString &text) = 0;
    // A warning sheet "提示" with the site's text and one button; confirmed
    // runs when the sheet ends with that button.
    virtual void showNotice(const QString &text, const QString &button, std::function<void()> confirmed) = 0;
};

// The warning sheet of every notice and alert: "提示" over text, with one
// button, window-modal on window, deleted once closed. A window that is not
// shown yet (a launch's requests are carried out just before the window is
// mapped) gets it once the event loop turns, so that it opens over the
// shown window rather than before it.
QMessageBox *openWarningSheet(QWidget *window, const QString &text, const QString &button);

// Window-modal message boxes on the delegate's main window.
class SheetPresenter : public NoticePresenter {
public:
    explicit SheetPresenter(AppDelegate &delegate);
    void showAlert(const QString &text) override;
    void showNotice(const QString &text, const QString &button, std::function<void()> confirmed) override;

private:
    QPointer<AppDelegate> delegate_;
};

} // namespace qn
