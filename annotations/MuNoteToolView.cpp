/*
 * Builds the annotation toolbar: one MuNoteToolButton per entry of the noteToolButtons table, each
 * 100 wide in a single row. A ToolbarOverflow re-arranges them whenever the view resizes. Entries
 * flagged as tools form a group; a click on any button clears every tool button except the clicked
 * one. Each click reports the button's selected flag and the table's reported name to
 * buttonClickBlock. Lookups by name go through the table's selection names and map the index back
 * to all_.
 */
#include "MuNoteToolView.h"

#include "MuNoteToolButton.h"
#include "NoteToolTable.h"
#include "ToolbarOverflow.h"

#include <QPainter>
#include <QToolButton>

namespace qn {
namespace {

constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 40;
const QColor kBackground(0xE7, 0xE7, 0xE7);
const QColor kText(0x33, 0x33, 0x33);
constexpr int kOverflowWidth = 30;

QRectF buttonFrame(int index)
{
    return QRectF(index * kButtonWidth, 0, kButtonWidth, kButtonHeight);
}

} // namespace

MuNoteToolView::MuNoteToolView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    // Table entries fill these members in order, so the table must have no more entries than there
    // are members here; all_ keeps the same indices as the table.
    MuNoteToolButton **members[] = {&importButton,     &exportButton,   &saveNoteButton, &highlightButton,
                                    &underlineButton,  &deletelineButton, &wavylineButton, &penButton,
                                    &shapeButton,      &noteButton};
    const auto &entries = noteToolButtons();
    for (size_t i = 0; i < entries.size(); ++i) {
        const NoteToolButtonEntry &entry = entries[i];
        const QString stem = QLatin1String(entry.imageStem);
        const QString normal = stem + QStringLiteral("_normal.png");
        // Highlight, hover and selected all use the _select image; only the normal look uses
        // _normal.
        const QString select = stem + QStringLiteral("_select.png");
        const QString name = QLatin1String(entry.reportedName);
        auto *button = MuNoteToolButton::buttonWithFrame(
            buttonFrame(int(i)).toRect(), QString::fromUtf8(entry.caption), normal,
            select, select, select, this,
            [this, name](PXMButton *sender) { buttonClicked(static_cast<MuNoteToolButton *>(sender), name); },
            this);
        button->setObjectName(QLatin1String(entry.property));
        *members[i] = button;
        all_.append(button);
        if (entry.isTool)
            buttons.append(button);
    }
    ToolbarOverflowMetrics metrics;
    metrics.rowHeight = kButtonHeight;
    metrics.button = QRectF(0, 0, kOverflowWidth, kButtonHeight);
    // Each button's home slot is looked up by its index in all_. A widget not in the row gets an
    // empty rect.
    overflow_ = new ToolbarOverflow(this, metrics, kBackground, kText, [this](const QWidget *w) {
        for (int i = 0; i < all_.size(); ++i) {
            if (all_[i] == w)
                return buttonFrame(i);
        }
        return QRectF();
    });
    arrangeOverflow();
}

void MuNoteToolView::arrangeOverflow()
{
    std::vector<ToolbarGroup> row;
    for (MuNoteToolButton *button : std::as_const(all_))
        row.push_back({{button}});
    overflow_->arrange(row);
}

QWidget *MuNoteToolView::overflowButton() const
{
    return overflow_->button();
}

QWidget *MuNoteToolView::overflowPanel() const
{
    return overflow_->panel();
}

void MuNoteToolView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeOverflow();
}

QString MuNoteToolView::reportedName(int index)
{
    const auto &entries = noteToolButtons();
    // An index outside the table gives an empty string.
    return index >= 0 && index < int(entries.size()) ? QLatin1String(entries[index].reportedName) : QString();
}

void MuNoteToolView::buttonClicked(MuNoteToolButton *button, const QString &name)
{
    // The clicked button keeps the selected flag its click left it with; only the other tool
    // buttons are cleared.
    overflow_->closeIfHolds(button);
    changeStateOfSelectButton(button);
    if (buttonClickBlock)
        buttonClickBlock(button->selected(), name);
}

void MuNoteToolView::changeStateOfSelectButton(MuNoteToolButton *button)
{
    // Only tool buttons are cleared; a button outside the tool group is never deselected here.
    for (MuNoteToolButton *other : std::as_const(buttons)) {
        if (other != button)
            other->setSelected(false);
    }
}

MuNoteToolButton *MuNoteToolView::buttonWithSelectionName(const QString &name) const
{
    const auto &entries = noteToolButtons();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (name == QLatin1String(entries[i].selectionName))
            return all_.value(int(i));
    }
    return nullptr;
}

void MuNoteToolView::selectButtonType(const QString &name)
{
    MuNoteToolButton *button = buttonWithSelectionName(name);
    if (!button)
        return;
    changeStateOfSelectButton(button);
    // Unlike a click, this forces the named button on and runs no callback.
    button->setSelected(true);
}

void MuNoteToolView::changeStateOfSelectButtonType(const QString &name)
{
    // Clears the other tool buttons without changing the named one; an unknown name does nothing.
    if (MuNoteToolButton *button = buttonWithSelectionName(name))
        changeStateOfSelectButton(button);
}

void MuNoteToolView::cancelAllSelectButton()
{
    for (MuNoteToolButton *button : std::as_const(buttons))
        button->setSelected(false);
}

void MuNoteToolView::paintEvent(QPaintEvent *)
{
    // The whole view is filled with the toolbar grey, including any part the buttons do not cover.
    QPainter(this).fillRect(rect(), kBackground);
}

} // namespace qn
