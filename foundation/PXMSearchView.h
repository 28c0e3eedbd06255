#pragma once

#include "PXMButton.h"

#include <QWidget>
#include <functional>

class QLineEdit;

namespace qn {

// The viewer's find bar: a find field, a separator and the previous, next
// and close buttons, each running the closure its owner set.
class PXMSearchView : public QWidget {
    Q_OBJECT

public:
    explicit PXMSearchView(QWidget *parent = nullptr);
    explicit PXMSearchView(const QRect &frame, QWidget *parent = nullptr);

    QLineEdit *searchTextField() const { return searchTextField_; }
    QWidget *splitLine() const { return splitLine_; }
    PXMButton *searchPrevButton() const { return searchPrevButton_; }
    PXMButton *searchNextButton() const { return searchNextButton_; }
    PXMButton *searchCloseButton() const { return searchCloseButton_; }

    void setSearchPrevButtonClick(std::function<void()> block) { searchPrevButtonClick_ = std::move(block); }
    void setSearchNextButtonClick(std::function<void()> block) { searchNextButtonClick_ = std::move(block); }
    void setSearchCloseButtonClick(std::function<void()> block) { searchCloseButtonClick_ = std::move(block); }

    // The buttons' actions: each runs its closure when one is set.
    void searchPrevButtonClick(PXMButton *sender);
    void searchNextButtonClick(PXMButton *sender);
    void searchCloseButtonClick(PXMButton *sender);

    // An image button of the find bar: never stays selected, clear
    // everywhere, the first image for the normal state and the second for
    // hover and highlight.
    PXMButton *buttonWithFrame(const QRect &frame, const QString &normalImage, const QString &selectedImage,
                               QObject *target, PXMButton::Action action);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setupUI();

    QLineEdit *searchTextField_ = nullptr;
    QWidget *splitLine_ = nullptr;
    PXMButton *searchPrevButton_ = nullptr;
    PXMButton *searchNextButton_ = nullptr;
    PXMButton *searchCloseButton_ = nullptr;
    std::function<void()> searchPrevButtonClick_;
    std::function<void()> searchNextButtonClick_;
    std::function<void()> searchCloseButtonClick_;
};

} // namespace qn
