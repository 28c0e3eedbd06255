#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace qn {

// The rounded search field of the header bar: a magnifier at the left and
// a borderless single-line field filling the rest, on white.
class PXMSearchFieldView : public QWidget {
    Q_OBJECT

public:
    explicit PXMSearchFieldView(QWidget *parent = nullptr);
    explicit PXMSearchFieldView(const QRect &frame, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return searchField_; }
    QLabel *searchImageView() const { return searchImageView_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void layoutSubviews();

    QLineEdit *searchField_ = nullptr;
    QLabel *searchImageView_ = nullptr;
};

} // namespace qn
