#pragma once

#include <QDialog>

#include <functional>

class QBoxLayout;

namespace qn {

// A small tool window over the main window that hands one text back: OK
// runs ensureBlock with the text, Cancel (and the close button, and Esc)
// runs closeBlock. The owner decides what the text means and closes it.
class TextChoiceDialog : public QDialog {
    Q_OBJECT
public:
    std::function<void(const QString &)> ensureBlock;
    std::function<void()> closeBlock;

    void ensureButtonClick();
    void cancelButtonClick();

protected:
    // `input` goes above the buttons.
    TextChoiceDialog(const QString &title, QWidget *parent);
    void setInput(QWidget *input);
    // The text OK hands back.
    virtual QString chosenText() const = 0;
    void reject() override;
};

} // namespace qn
