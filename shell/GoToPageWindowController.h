#pragma once

#include "TextChoiceDialog.h"

#include <QPointer>


#include <QLineEdit>

namespace qn {

// The page-number dialog "前往页面": a field that takes whole numbers from
// 1 to maxNum. It hands the text back; the main window decides.
class GoToPageWindowController : public TextChoiceDialog {
    Q_OBJECT
public:
    explicit GoToPageWindowController(QWidget *parent = nullptr);

    QLineEdit *pageTextField() const { return pageTextField_; }

    int maxNum() const { return maxNum_; }
    void setMaxNum(int maxNum);

protected:
    QString chosenText() const override { return pageTextField_->text(); }

private:
    int maxNum_ = 0;
    QPointer<QLineEdit> pageTextField_;
};

// The page index a dialog text names in a document of `pageCount` pages:
// whole numbers 1 to pageCount only; anything else (empty, letters, 0,
// negative, past the end, too large for an int) names none (-1).
int pageIndexForText(const QString &text, int pageCount);

} // namespace qn
