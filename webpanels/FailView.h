#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace qn {

// The overlay a web panel lays over a page that cannot be reached: the
// message "无法访问此页面", a refresh button below it, both centred, and a
// close button in the top-right corner. What the buttons do is the
// panel's: the overlay never hides itself.
class FailView : public QWidget {
    Q_OBJECT

public:
    explicit FailView(const QRect &frame = {}, QWidget *parent = nullptr);

    // Run by the refresh button ("刷新页面") and the close button, when set.
    std::function<void()> buttonclick;
    std::function<void()> closeblock;
    void setButtonclick(std::function<void()> block) { buttonclick = std::move(block); }
    void setCloseblock(std::function<void()> block) { closeblock = std::move(block); }

    QPushButton *closebutton = nullptr;
    QLabel *messageLabel() const { return message_; }
    QPushButton *refreshButton() const { return refresh_; }

    void reloadclick();
    void closeclick();

    // Lays the overlay over area, filling it and following its size; shown
    // once however often it is laid.
    void showOver(QWidget *area);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layOut();

    QLabel *message_ = nullptr;
    QPushButton *refresh_ = nullptr;
};

} // namespace qn
