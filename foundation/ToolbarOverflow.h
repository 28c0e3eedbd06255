#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>

#include <functional>
#include <vector>

class QToolButton;
class QWidget;

namespace qn {

// One place in a toolbar's row: the controls that go together (a field
// and its label) and the separator after them, if any.
struct ToolbarGroup {
    std::vector<QWidget *> widgets;
    QWidget *separator = nullptr;
};

// A toolbar's measures as the overflow needs them.
struct ToolbarOverflowMetrics {
    double edge = 0;      // the row's margin at either end
    double step = 0;      // between groups on a line of the panel
    double rowHeight = 0; // one line of the panel
    QRectF button;        // the overflow button's top, width and height
};

// Keeps every control of a toolbar row reachable. When the row is wider
// than the toolbar, the groups that do not fit move, as the same widgets,
// into a popup panel that a button at the row's end opens; the button shows
// only then. The toolbar keeps each control's place in the row; the
// overflow only reads it.
class ToolbarOverflow : public QObject {
public:
    using FrameOf = std::function<QRectF(const QWidget *)>;

    ToolbarOverflow(QWidget *bar, const ToolbarOverflowMetrics &metrics, const QColor &background, const QColor &text,
                    FrameOf frameOf);

    QToolButton *button() const { return button_; }
    QWidget *panel() const { return panel_; }
    // Whether the control sits in the panel now.
    bool holds(const QWidget *control) const;
    // A control used from the panel closes it, as a menu closes on a choice.
    void closeIfHolds(const QWidget *control);

    // Puts every group that fits in the row, at its place, and the rest, in
    // the row's order and spacing, on as many lines of the toolbar's width
    // as they need in the panel. Hidden groups take no room.
    void arrange(const std::vector<ToolbarGroup> &row);
    // Under the toolbar, against its right edge, kept on the screen.
    void showPanel();

private:
    QWidget *bar_;
    ToolbarOverflowMetrics metrics_;
    FrameOf frameOf_;
    QToolButton *button_ = nullptr;
    QWidget *panel_ = nullptr;
};

} // namespace qn
