/*
 * Builds a note editor: a box with a coloured title bar, a close button, a plain-text area, a
 * separator line and a confirm button, all placed by fixed offsets from the box's width W and
 * height H. Typing, scrolling and setDetailString all lead to updateScroller, which measures the
 * text off screen and turns the vertical scroll bar on only when the text is taller than the area.
 * The two buttons call the creator's callbacks, if set; the confirm button hands back the text
 * together with colorStr.
 */
#include "MuNoteView.h"

#include "ColorHelpers.h"
#include "PXMButton.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include <cmath>

namespace qn {

namespace {

void fillWith(QWidget *widget, const QString &hex)
{
    // A plain QWidget paints its palette's Window colour only with auto-fill on; without it the
    // strip stays transparent.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colorWithHexString(hex));
    widget->setPalette(palette);
}

QFont systemFont(int pointSize)
{
    // Starts from the application font so that only the size changes and the family stays.
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    return font;
}

} // namespace

MuNoteView::MuNoteView(const QRect &frame, const QRect &mainViewFrame, QWidget *parent) : BaseView(frame, parent)
{
    const int W = mainViewFrame.width();
    const int H = mainViewFrame.height();

    mainView = new BaseView(mainViewFrame, this);
    mainView->setObjectName(QStringLiteral("noteBox"));
    // The rounded box: painted by a style sheet on the box alone.
    mainView->setAttribute(Qt::WA_StyledBackground);
    mainView->setStyleSheet(QStringLiteral("#noteBox { background: #FFF3C5; border-radius: 6px; }"));

    titileBackView = new QWidget(mainView);
    titileBackView->setGeometry(0, 0, W, 40);
    fillWith(titileBackView, QStringLiteral("#999999"));

    const QString title = QStringLiteral("笔记");
    const QFont titleFont = systemFont(13);
    const QFontMetrics metrics(titleFont);
    const int w = metrics.horizontalAdvance(title);
    const int h = metrics.height();
    titleLB = new QLabel(title, titileBackView);
    titleLB->setTextFormat(Qt::PlainText);
    titleLB->setFont(titleFont);
    titleLB->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette white = titleLB->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    titleLB->setPalette(white);
    // Centres the label on the 40-pixel bar's middle line: a font 16 pixels high gets y = 20 - 8 =
    // 12.
    titleLB->setGeometry(20, 20 - h / 2, w + 20, h);

    cancelButton = PXMButton::buttonWithFrame(QRect(W - 35, 8, 25, 25), QStringLiteral("note_close.png"),
                                              QStringLiteral("note_close.png"), QStringLiteral("note_close.png"),
                                              QStringLiteral("note_close.png"), this,
                                              [this](PXMButton *) { cancelButtonClicked(); }, titileBackView);

    detailView = new QPlainTextEdit(mainView);
    // The area leaves 60 pixels above it (bar and gap) and 70 below (separator and confirm
    // button): a 400 x 300 box gives a 360 x 170 area.
    detailView->setGeometry(20, 60, W - 40, H - 130);
    detailView->setFrameShape(QFrame::NoFrame);
    detailView->setFont(systemFont(15));
    detailView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette area = detailView->palette();
    area.setColor(QPalette::Base, colorWithHexString(QStringLiteral("#FFF3C5")));
    area.setColor(QPalette::Text, Qt::black);
    detailView->setPalette(area);
    // The bar follows the text's height as it is typed and scrolled.
    connect(detailView->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateScroller(); });
    connect(detailView, &QPlainTextEdit::textChanged, this, [this] { updateScroller(); });

    separator = new QWidget(mainView);
    separator->setGeometry(0, H - 50, W, 1);
    fillWith(separator, QStringLiteral("#cccccc"));

    enterButton = PXMButton::buttonWithFrame(QRect(W - 35, H - 38, 25, 25), QStringLiteral("note_check.png"),
                                             QStringLiteral("note_check.png"), QStringLiteral("note_check.png"),
                                             QStringLiteral("note_check.png"), this,
                                             [this](PXMButton *) { enterButtonClicked(); }, mainView);
    enterButton->setCornerNormalRadius(3);
    enterButton->setCornerHoverRadius(3);
    enterButton->setCornerHighlightRadius(3);
    enterButton->setCornerSelectedRadius(3);
    // Re-applies the current state's appearance after the four radius changes.
    enterButton->updateButtonApperaceWithState(enterButton->buttonState());
}

int MuNoteView::visibleTextHeight() const
{
    // Must match the 130 taken off the text area's height in the constructor; the two are kept
    // apart by hand.
    return mainView->height() - 130;
}

// Measures a separate document, so the text area's own layout and scroll position are left
// untouched.
int MuNoteView::textHeight() const
{
    // Laid out at the area's width in its font, without a height limit.
    QTextDocument measure;
    measure.setDefaultFont(detailView->font());
    measure.setDocumentMargin(detailView->document()->documentMargin());
    // Uses the viewport width, which is narrower while the scroll bar is on, so wrapping matches
    // what is shown.
    measure.setTextWidth(detailView->viewport()->width());
    measure.setPlainText(detailView->toPlainText());
    // Rounds up, so a text 170.2 pixels tall counts as 171 and shows the bar in a 170-pixel area.
    return int(std::ceil(measure.size().height()));
}

void MuNoteView::updateScroller()
{
    // For a 170-pixel area, a text 200 pixels tall turns the bar on; deleting it back to 150
    // pixels turns the bar off again.
    const bool taller = textHeight() > visibleTextHeight();
    detailView->setVerticalScrollBarPolicy(taller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

bool MuNoteView::verticalScrollerShown() const
{
    // Reports the last choice made by updateScroller, not whether the bar is visible on screen.
    return detailView->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

void MuNoteView::setDetailString(const QString &text)
{
    detailView->setPlainText(text);
    updateScroller();
}

QString MuNoteView::detailString() const
{
    return detailView->toPlainText();
}

void MuNoteView::enterButtonClicked()
{
    // An unset callback makes the button do nothing.
    if (enterButtonClick)
        enterButtonClick(detailView->toPlainText(), colorStr);
}

void MuNoteView::cancelButtonClicked()
{
    if (cancelButtonClick)
        cancelButtonClick();
}

} // namespace qn
