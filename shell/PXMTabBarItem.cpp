/*
 * Builds one tab of the tab bar: a button with a close button, a type icon, a one-line title and a
 * one-pixel divider on its right edge. It also builds a separate page widget that holds the tab's
 * content view. layoutParts places the children from the current size and type, and runs again on
 * every resize and type change. Presses and releases go to the tab container as the drag item and
 * the selection, and the close button sends the delegate a removal message through the container.
 */
#include "PXMTabBarItem.h"
#include "DelegateMessage.h"

#include "ColorHelpers.h"
#include "NamedImages.h"
#include "PXMTabView.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace qn {
namespace {

// The close button sits at the far left and a plain tab's icon starts after it at 30; the home tab
// never shows the close button, so its icon moves to 10.
constexpr int kCloseLeft = 5;
constexpr int kCloseSize = 20;
constexpr int kIconLeft = 30;
constexpr int kHomeIconLeft = 10;
constexpr int kIconSize = 15;
constexpr int kTitleGap = 10;

const QString kHomeType = QStringLiteral("WEB-HOME");

QFont systemFontOfSize(int size)
{
    QFont font = QApplication::font();
    font.setPixelSize(size);
    return font;
}

// Top of a part of the given height centred in the item's height.
int centredTop(int itemHeight, int partHeight)
{
    // Halves are rounded: an item 30 high and a part 15 high give 7.5, which qRound makes 8.
    return qRound((itemHeight - partHeight) / 2.0);
}

// The text as one line: its lines trimmed, the empty ones left out, the
// rest joined by a space. A stored selection keeps the breaks between the
// lines it spans, and a label one line high would draw them as lines cut
// in half.
QString oneLine(const QString &text)
{
    // Line and paragraph breaks: Unix', Windows', old Macs' and Unicode's.
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\n\\r\\x{0b}\\x{0c}\\x{85}\\x{2028}\\x{2029}]"));
    // A text with no break splits into one piece and is returned untouched, keeping its own
    // spacing.
    QStringList lines = text.split(breaks);
    if (lines.size() == 1)
        return text;
    for (QString &line : lines)
        line = line.trimmed();
    // Blank lines become empty pieces and are dropped here: "a\n\n  b " gives "a", "", "b", which
    // is joined to "a b".
    lines.removeAll(QString());
    return lines.join(QLatin1Char(' '));
}

} // namespace

void PXMTabTitleLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    // The label's stored text stays whole; only the drawn copy is flattened and cut to the
    // contents width.
    const QString shown = fontMetrics().elidedText(oneLine(text()), Qt::ElideRight, area.width());
    p.drawText(area, int(alignment()), shown);
}

PXMTabBarItem::PXMTabBarItem(QWidget *parent) : PXMButton(parent)
{
    buildItem();
}

PXMTabBarItem::PXMTabBarItem(const QRect &frame, QWidget *parent) : PXMButton(frame, parent)
{
    buildItem();
}

PXMTabBarItem::~PXMTabBarItem()
{
    // The page goes with the tab; its content is the controller's view,
    // which the controller deletes itself.
    if (item_) {
        // Only a view still inside the page is detached; deleting the page with the view inside
        // would delete the view as a child.
        if (itemView_ && itemView_->parentWidget() == item_) {
            itemView_->hide();
            itemView_->setParent(nullptr);
        }
        delete item_.data();
    }
}

void PXMTabBarItem::buildItem()
{
    setBackgroundSelectedColor(colorWithHexString(QStringLiteral("e7e7e7")));
    setHasBorder(false);

    // The page has no parent here; the container's page stack takes it in when the tab is added,
    // and the destructor deletes it.
    auto *page = new QWidget;
    auto *fill = new QVBoxLayout(page);
    // Zero margins and spacing let the content view fill the whole page.
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
    item_ = page;

    closeButton = PXMTabCloseButton::buttonWithFrame(
        QRect(kCloseLeft, 0, kCloseSize, kCloseSize), QStringLiteral("icon_close.png"),
        QStringLiteral("icon_close_highlight.png"), this,
        [this](PXMButton *) { closeTabButtonClick(); }, this);
    // Hidden until the pointer enters; enterEvent shows it only on tabs that are not the home tab.
    closeButton->hide();

    imageV = new QLabel(this);
    imageV->setScaledContents(true);

    titleLB = new PXMTabTitleLabel(this);
    titleLB->setFrameShape(QFrame::NoFrame);
    titleLB->setAutoFillBackground(false);
    titleLB->setTextInteractionFlags(Qt::NoTextInteraction);
    titleLB->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLB->setFont(systemFontOfSize(12));
    QPalette palette = titleLB->palette();
    palette.setColor(QPalette::WindowText, colorWithHexString(QStringLiteral("#666666")));
    titleLB->setPalette(palette);
    // Clicks on the title belong to the tab.
    titleLB->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The icon and the divider pass clicks through to the tab as well.
    imageV->setAttribute(Qt::WA_TransparentForMouseEvents);

    divider_ = new QWidget(this);
    divider_->setAutoFillBackground(true);
    QPalette line = divider_->palette();
    line.setColor(QPalette::Window, colorWithHexString(QStringLiteral("#cccccc")));
    divider_->setPalette(line);
    divider_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The type is still empty here, so the icon takes the plain position until setItemType lays
    // the parts out again.
    layoutParts();
}

bool PXMTabBarItem::isHomeTab() const
{
    // Compared without case, so a type given in any case counts as home.
    return itemType_.compare(kHomeType, Qt::CaseInsensitive) == 0;
}

void PXMTabBarItem::layoutParts()
{
    const int h = height();
    closeButton->setGeometry(kCloseLeft, centredTop(h, kCloseSize), kCloseSize, kCloseSize);
    const int iconLeft = isHomeTab() ? kHomeIconLeft : kIconLeft;
    imageV->setGeometry(iconLeft, centredTop(h, kIconSize), kIconSize, kIconSize);
    const int titleLeft = iconLeft + kIconSize + kTitleGap;
    // The label is exactly one line of sample text high in the title font, whatever its own text
    // is.
    const int titleHeight = QFontMetrics(titleLB->font()).size(Qt::TextSingleLine, QStringLiteral("首页")).height();
    // The width keeps a gap at the right and cannot go negative: a tab 60 wide with the title
    // starting at 55 gives 60 - 10 - 55 = -5, held at 0.
    titleLB->setGeometry(titleLeft, centredTop(h, titleHeight), qMax(0, width() - kTitleGap - titleLeft),
                         titleHeight);
    // The divider is the rightmost pixel column, so it follows every resize.
    divider_->setGeometry(width() - 1, 0, 1, h);
}

PXMTabView *PXMTabBarItem::tabView() const
{
    return tabView_;
}

void PXMTabBarItem::setTabView(PXMTabView *tabView)
{
    tabView_ = tabView;
}

void PXMTabBarItem::setItemView(QWidget *view)
{
    // Nothing happens once the page is gone, or when the view is already the content.
    if (!item_ || view == itemView_)
        return;
    // The old view leaves the page before the new one enters; it is hidden and unparented, not
    // deleted.
    if (itemView_ && itemView_->parentWidget() == item_) {
        itemView_->hide();
        itemView_->setParent(nullptr);
    }
    itemView_ = view;
    if (view) {
        item_->layout()->addWidget(view);
        view->show();
    }
}

QString PXMTabBarItem::iconNameForItemType(const QString &type)
{
    // Types are matched in upper case, so "file-pdf" picks the same artwork as "FILE-PDF"; any
    // type not listed gets the last name.
    const QString upper = type.toUpper();
    if (upper == QLatin1String("FILE-DOC") || upper == QLatin1String("FILE-DOCX"))
        return QStringLiteral("doc_action_doc.png");
    if (upper == QLatin1String("FILE-PDF"))
        return QStringLiteral("doc_action_pdf.png");
    if (upper == QLatin1String("FILE-PPT") || upper == QLatin1String("FILE-PPTX"))
        return QStringLiteral("doc_action_ppt.png");
    if (upper == QLatin1String("FILE-XLS") || upper == QLatin1String("FILE-XLSX"))
        return QStringLiteral("doc_action_xls.png");
    if (upper == QLatin1String("FILE-ZIP"))
        return QStringLiteral("doc_action_zip.png");
    if (upper == QLatin1String("FILE-XDF"))
        return QStringLiteral("doc_action_xdf.png");
    if (upper == QLatin1String("FILE-UNKNOWN"))
        return QStringLiteral("doc_action_unknown.png");
    if (upper == kHomeType)
        return QStringLiteral("icon.png");
    return QStringLiteral("icon-vexto-icon.png");
}

void PXMTabBarItem::setItemType(const QString &type)
{
    itemType_ = type;
    iconName_ = iconNameForItemType(type);
    imageV->setPixmap(namedImage(iconName_));
    // A new type can move the icon and the title, since the home type starts the icon at 10.
    layoutParts();
}

void PXMTabBarItem::closeTabButtonClick()
{
    // Without a container the click does nothing; with one, the container's delegate gets the
    // message and decides on the removal, as the item removes nothing itself.
    PXMTabView *container = tabView_;
    if (container)
        sendMessage(container->delegate, PXMTabViewDelegate::DidRemovedTabBarItem,
                    &PXMTabViewDelegate::tabViewDidRemovedTabBarItem, container, this);
}

void PXMTabBarItem::mousePressEvent(QMouseEvent *event)
{
    // A left press marks this tab as the container's drag item once the base button has handled
    // it.
    PXMButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && tabView_)
        tabView_->setDragTabViewItem(this);
}

void PXMTabBarItem::mouseReleaseEvent(QMouseEvent *event)
{
    PXMButton::mouseReleaseEvent(event);
    // Selection happens on release, not on press.
    if (event->button() == Qt::LeftButton && tabView_)
        tabView_->selectTabViewItem(this);
}

void PXMTabBarItem::enterEvent(QEnterEvent *event)
{
    PXMButton::enterEvent(event);
    // The home tab never shows its close button.
    if (!isHomeTab())
        closeButton->show();
}

void PXMTabBarItem::leaveEvent(QEvent *event)
{
    PXMButton::leaveEvent(event);
    closeButton->hide();
}

void PXMTabBarItem::paintEvent(QPaintEvent *event)
{
    // Only the title label shows text.
    if (!text().isEmpty())
        setText(QString());
    PXMButton::paintEvent(event);
}

void PXMTabBarItem::resizeEvent(QResizeEvent *event)
{
    PXMButton::resizeEvent(event);
    // The children are placed after the base handling, from the new size.
    layoutParts();
}

} // namespace qn
