#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

#include <QLineEdit>

namespace qn {

// The page-number dialog "前往页面": a field that takes whole numbers from
// 1 to maxNum. It hands the text back; the main window decides.
class GoToPageWindowController : public QDialog {
    Q_OBJECT
public:
    explicit GoToPageWindowController(QWidget *parent = nullptr);

    QLineEdit *pageTextField() const { return pageTextField_; }
    std::function<void(const QString &)> ensureBlock;
    std::function<void()> closeBlock;

    int maxNum() const { return maxNum_; }
    void setMaxNum(int maxNum);

    void ensureButtonClick();
    void cancelButtonClick();

protected:
    void reject() override;

private:
    int maxNum_ = 0;
    QPointer<QLineEdit> pageTextField_;
};

// The page index a dialog text names in a document of `pageCount` pages:
// whole numbers 1 to pageCount only; anything else (empty, letters, 0,
// negative, past the end, too large for an int) names none (-1).
int pageIndexForText(const QString &text, int pageCount);

} // namespace qn
