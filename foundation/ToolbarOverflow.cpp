/*
 * Lays a toolbar's groups out at the places frameOf reports, and moves the trailing groups that
 * would cross the right edge into a popup panel opened by a "»" button. arrange redoes the whole
 * split on each call: it finds the shown groups, counts how many fit before the button, reparents
 * the rest into the panel and wraps them into lines there. showPanel only positions and opens the
 * panel. The panel, the button and this object are all children of the bar, so they go with it.
 */
#include "ToolbarOverflow.h"

#include <QScreen>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace qn {
namespace {

// Moves a control to another parent, shown or hidden as it was.
void moveControl(QWidget *control, QWidget *parent)
{
    // setParent hides a widget, so its state is read first and restored after; an unchanged parent
    // skips both.
    if (control->parentWidget() == parent)
        return;
    const bool shown = !control->isHidden();
    control->setParent(parent);
    control->setVisible(shown);
}

// A group with nothing to show takes no place, nor does its separator.
bool isShown(const ToolbarGroup &group)
{
    // isHidden rather than isVisible: a control counts as shown even while its parent, such as the
    // closed panel, is hidden.
    return std::any_of(group.widgets.begin(), group.widgets.end(), [](const QWidget *w) { return !w->isHidden(); });
}

} // namespace

ToolbarOverflow::ToolbarOverflow(QWidget *bar, const ToolbarOverflowMetrics &metrics, const QColor &background,
                                 const QColor &text, FrameOf frameOf)
    : QObject(bar), bar_(bar), metrics_(metrics), frameOf_(std::move(frameOf))
{
    panel_ = new QWidget(bar, Qt::Popup);
    panel_->setObjectName(QStringLiteral("toolbarOverflowPanel"));
    panel_->setAutoFillBackground(true);
    QPalette pal = panel_->palette();
    pal.setColor(QPalette::Window, background);
    panel_->setPalette(pal);
    button_ = new QToolButton(bar);
    button_->setObjectName(QStringLiteral("toolbarOverflow"));
    button_->setText(QStringLiteral("»"));
    button_->setAutoRaise(true);
    button_->setFocusPolicy(Qt::NoFocus);
    pal = button_->palette();
    pal.setColor(QPalette::ButtonText, text);
    button_->setPalette(pal);
    connect(button_, &QToolButton::clicked, this, &ToolbarOverflow::showPanel);
    button_->hide();
}

bool ToolbarOverflow::holds(const QWidget *control) const
{
    return control && control->parentWidget() == panel_;
}

void ToolbarOverflow::closeIfHolds(const QWidget *control)
{
    if (holds(control))
        panel_->hide();
}

void ToolbarOverflow::arrange(const std::vector<ToolbarGroup> &row)
{
    const double edge = metrics_.edge;
    // The rightmost edge of a group's controls in row coordinates; 0 for a group with no controls.
    const auto rightOf = [this](const ToolbarGroup &g) {
        double r = 0;
        for (const QWidget *w : g.widgets)
            r = std::max(r, frameOf_(w).right());
        return r;
    };
    // The groups shown, and how many of them stay in the row.
    std::vector<const ToolbarGroup *> shown;
    for (const ToolbarGroup &g : row)
        if (isShown(g))
            shown.push_back(&g);
    const double W = bar_->width();
    const double overflowX = W - edge - metrics_.button.width();
    // A toolbar not laid out yet has no width to overflow.
    size_t kept = shown.size();
    // Example: W=500, edge=8, button width 24 gives overflowX=468; a group ending at 450 stays
    // (458 ≤ 468), one ending at 465 moves (473 > 468), and so does every group after it.
    if (W > 0 && !shown.empty() && rightOf(*shown.back()) > W) {
        kept = 0;
        while (kept < shown.size() && rightOf(*shown[kept]) + edge <= overflowX)
            ++kept;
    }
    const bool overflowing = kept < shown.size();
    const auto inPanel = [&](const ToolbarGroup &g) {
        // Compares addresses, so it matches the groups in row that shown points into.
        return std::find(shown.begin() + static_cast<std::ptrdiff_t>(kept), shown.end(), &g) != shown.end();
    };

    // The row: its own places, and its separators between shown groups that
    // stay (none after the last of them, so none before the overflow button).
    const ToolbarGroup *lastKept = kept > 0 ? shown[kept - 1] : nullptr;
    for (const ToolbarGroup &g : row) {
        if (inPanel(g))
            continue;
        for (QWidget *w : g.widgets) {
            moveControl(w, bar_);
            w->setGeometry(frameOf_(w).toRect());
        }
        // A kept group's separator shows only when the group has something shown and is not the
        // last kept one.
        if (g.separator)
            g.separator->setVisible(isShown(g) && &g != lastKept);
    }
    button_->setVisible(overflowing);
    if (!overflowing) {
        panel_->hide();
        return;
    }
    const QRectF b = metrics_.button;
    button_->setGeometry(QRectF(overflowX, b.y(), b.width(), b.height()).toRect());

    // Panel lines are as wide as the bar, but never narrower than 100 plus both margins, so a very
    // narrow bar still gets usable lines.
    const double lineWidth = std::max(W, 2 * edge + 100);
    double x = edge, y = 0, panelWidth = 0;
    for (size_t i = kept; i < shown.size(); ++i) {
        const ToolbarGroup &g = *shown[i];
        if (g.separator)
            g.separator->hide();
        double left = std::numeric_limits<double>::max();
        for (const QWidget *w : g.widgets)
            left = std::min(left, frameOf_(w).x());
        const double span = rightOf(g) - left;
        // The first group on a line never wraps, so a group wider than a line sits alone on it.
        // Example: lineWidth 300, edge 8, x=200, span 100: 308 > 300, so the group starts a new
        // line at x=8.
        if (x > edge && x + span + edge > lineWidth) {
            x = edge;
            y += metrics_.rowHeight;
        }
        for (QWidget *w : g.widgets) {
            moveControl(w, panel_);
            // Each control keeps its offset inside the group: the group's left edge moves to x,
            // and its controls move down by y to the current line.
            w->setGeometry(frameOf_(w).translated(x - left, y).toRect());
        }
        x += span;
        panelWidth = std::max(panelWidth, x + edge);
        x += metrics_.step;
    }
    // The height is the number of lines times rowHeight.
    panel_->resize(QSizeF(panelWidth, y + metrics_.rowHeight).toSize());
}

void ToolbarOverflow::showPanel()
{
    if (button_->isHidden())
        return;
    // Right-aligned with the bar's right edge, just below it, in global coordinates. x is then
    // clamped into the screen's available area; a panel wider than the screen sits at the area's
    // left edge.
    QPoint at = bar_->mapToGlobal(QPoint(bar_->width() - panel_->width(), bar_->height()));
    if (const QScreen *s = bar_->screen()) {
        const QRect area = s->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - panel_->width())));
    }
    panel_->move(at);
    panel_->show();
}

} // namespace qn
