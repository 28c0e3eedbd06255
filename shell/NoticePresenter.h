#pragma once

#include <QPointer>
#include <QString>

#include <functional>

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
