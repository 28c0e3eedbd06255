#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;

namespace qn {

// A spinning indicator: spokes whose brightness runs round while it
// animates.
class PXMSpinner : public QWidget {
    Q_OBJECT

public:
    explicit PXMSpinner(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

// The white panel with a spinner shown while a document opens. stopLoading
// takes it off screen at once and deletes it on the next turn of the event
// loop, so owners keep it in a QPointer and make a new one for the next wait.
class PXMProgressIndicator : public QWidget {
    Q_OBJECT

public:
    explicit PXMProgressIndicator(QWidget *parent = nullptr);
    explicit PXMProgressIndicator(const QRect &frame, QWidget *parent = nullptr);

    PXMSpinner *indicator() const { return indicator_; }
    void startLoading();
    void stopLoading();
    // A line under the spinner saying what the wait is (none: no line).
    void setMessage(const QString &text);
    QString message() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void place();

    PXMSpinner *indicator_ = nullptr;
    QLabel *message_ = nullptr;
};

} // namespace qn
