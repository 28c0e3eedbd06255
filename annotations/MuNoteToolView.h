#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace qn {

class MuNoteToolButton;
class ToolbarOverflow;

// The annotation toolbar: import, export and save, then the seven tools
// (highlight, underline, strike-out, wavy line, pen, shape, note), each
// 100 by 40 in one row; on a toolbar narrower than the row, the buttons
// that do not fit move to a panel opened from the row's end. It decides
// nothing: it keeps at most one tool
// selected and reports every click, with the button's new selected flag
// and its name, to one callback.
class MuNoteToolView : public QWidget {
    Q_OBJECT
public:
    explicit MuNoteToolView(const QRect &frame = QRect(), QWidget *parent = nullptr);

    using ButtonClickBlock = std::function<void(bool selected, const QString &name)>;

    MuNoteToolButton *importButton = nullptr;
    MuNoteToolButton *exportButton = nullptr;
    MuNoteToolButton *saveNoteButton = nullptr;
    MuNoteToolButton *highlightButton = nullptr;
    MuNoteToolButton *underlineButton = nullptr;
    MuNoteToolButton *deletelineButton = nullptr;
    MuNoteToolButton *wavylineButton = nullptr;
    MuNoteToolButton *penButton = nullptr;
    MuNoteToolButton *shapeButton = nullptr;
    MuNoteToolButton *noteButton = nullptr;
    // The seven tools, in toolbar order.
    QList<MuNoteToolButton *> buttons;
    ButtonClickBlock buttonClickBlock;

    // All ten, in toolbar order, and the name each reports.
    QList<MuNoteToolButton *> allButtons() const { return all_; }
    static QString reportedName(int index);

    // Deselects every tool but the given button.
    void changeStateOfSelectButton(MuNoteToolButton *button);
    // By the selection names ("importButtonButton", "exportButton",
    // "penButton", ...): selects that button and deselects the other tools;
    // an unknown name changes nothing.
    void selectButtonType(const QString &name);
    // The same without touching the named button itself.
    void changeStateOfSelectButtonType(const QString &name);
    void cancelAllSelectButton();

    // The button at the row's end, shown while some buttons are in its
    // panel, and the panel.
    QWidget *overflowButton() const;
    QWidget *overflowPanel() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buttonClicked(MuNoteToolButton *button, const QString &name);
    MuNoteToolButton *buttonWithSelectionName(const QString &name) const;
    void arrangeOverflow();

    QList<MuNoteToolButton *> all_;
    ToolbarOverflow *overflow_ = nullptr;
};

} // namespace qn
