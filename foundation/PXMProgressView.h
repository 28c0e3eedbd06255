#pragma once

#include <QProgressBar>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace qn {

// A bar indicator with a fractional range, 0 to 1 unless set otherwise,
// so callers hand it the fraction done as it is.
class PXMProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit PXMProgressBar(QWidget *parent = nullptr);

    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setMinValue(double value);
    void setMaxValue(double value);
    double doubleValue() const { return value_; }
    void setDoubleValue(double value);

private:
    void sync();

    double min_ = 0;
    double max_ = 1;
    double value_ = 0;
};

// The caching panel shown while a document's pieces are fetched: a fixed
// message over a progress bar that the owner moves.
class PXMProgressView : public QWidget {
    Q_OBJECT

public:
    explicit PXMProgressView(QWidget *parent = nullptr);
    explicit PXMProgressView(const QRect &frame, QWidget *parent = nullptr);

    QLabel *messageLB() const { return messageLB_; }
    PXMProgressBar *progressIndicator() const { return progressIndicator_; }
    // Work that can be stopped shows a "取消" button beside the bar; a
    // click runs the block. An empty block hides the button.
    void setCancelBlock(std::function<void()> block);
    QPushButton *cancelButton() const { return cancelButton_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void layoutSubviews();

    QLabel *messageLB_ = nullptr;
    PXMProgressBar *progressIndicator_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
    std::function<void()> cancelBlock_;
};

} // namespace qn
