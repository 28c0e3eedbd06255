/*
 * Lays out a fixed-height toolbar row of image buttons, a page field with its label, a zoom
 * pull-down and thin separators. Each control is placed left to right from the previous control's
 * right edge, and its unrounded frame is kept in frames_. relayout shifts everything after the
 * page group when the page count or the download button changes, and placeVipButton puts the
 * membership button at the end. After each change arrangeOverflow hands the row to
 * ToolbarOverflow, which moves controls that do not fit into a panel. Clicks become delegate
 * messages through sendMessage.
 */
#include "MuToolView.h"
#include "DelegateMessage.h"

#include "FilePanels.h"
#include "MuToolViewDegate.h"
#include "PXMButton.h"
#include "PXMScopedBookMark.h"
#include "ToolbarOverflow.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace qn {
namespace {

// kBackground fills the toolbar and the overflow panel; kLine draws the separators and the bottom
// hairline.
const QColor kBackground(0xE7, 0xE7, 0xE7);
const QColor kLine(0xCC, 0xCC, 0xCC);
const QColor kText(0x33, 0x33, 0x33);

// Worked example from setupUI: the open button sits at 12.5 and ends at 32.5, so cloud starts at
// 57.5. Save ends at 167.5, which puts the previous-page button at 202.5 (167.5 + kGroupStep) and
// its separator at 185.
constexpr double kButtonY = 8.5;
constexpr double kButtonW = 20;
constexpr double kButtonH = 23;
constexpr double kStep = 25;      // from one control's right edge to the next
constexpr double kGroupStep = 35; // between groups
constexpr double kLineStep = 17.5;
constexpr double kEdge = 12.5;    // the row's margin at either end
constexpr double kRowHeight = 40;

QFont fontOfSize14()
{
    // Built anew on each call from the application font, so a later change to the application font
    // shows up in new measurements.
    QFont font = QApplication::font();
    font.setPixelSize(14);
    return font;
}

// A text's size at the toolbar's font: its advance and its line height.
QSizeF textSize(const QString &text)
{
    // The width is the text's advance rather than its inked bounds, so trailing spaces count.
    const QFontMetricsF metrics(fontOfSize14());
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

void setTextColor(QWidget *w, QPalette::ColorRole role)
{
    // Works on a copy of the palette and assigns it back, because palette() returns by value.
    QPalette pal = w->palette();
    pal.setColor(role, kText);
    w->setPalette(pal);
}

} // namespace

// ---------------------------------------------------------------------------
// MuPullDownButton

MuPullDownButton::MuPullDownButton(const QRect &frame, QWidget *parent) : QPushButton(parent)
{
    setGeometry(frame);
    // The button never takes keyboard focus when clicked.
    setFocusPolicy(Qt::NoFocus);
    menu_ = new QMenu(this);
    // With a menu attached, pressing the push button opens the menu instead of emitting a plain
    // click.
    setMenu(menu_);
}

void MuPullDownButton::addItemsWithTitles(const QStringList &titles)
{
    // Appends to the existing items, so item 0, the title, comes from the first call. With
    // datalist, its first label becomes the title and is never offered in the menu.
    items_.append(titles);
    setText(title());
    rebuildMenu();
}

QStringList MuPullDownButton::offeredTitles() const
{
    // On an empty or one-item list this is empty.
    return items_.mid(1);
}

QString MuPullDownButton::title() const
{
    // value() gives an empty string when there are no items yet.
    return items_.value(0);
}

void MuPullDownButton::setTitle(const QString &title)
{
    // Only item 0 changes, and it is not in the menu, so the menu needs no rebuild.
    if (items_.isEmpty())
        items_.append(title);
    else
        items_[0] = title;
    setText(title);
}

QString MuPullDownButton::titleOfSelectedItem() const
{
    // selected_ stays -1 until the first choice, which gives an empty title.
    return selected_ >= 0 ? items_.value(selected_) : QString();
}

void MuPullDownButton::chooseItemAtIndex(int index)
{
    // An out-of-range index is dropped without running the action. Index 0, the title, is accepted
    // even though the menu never offers it.
    if (index < 0 || index >= items_.size())
        return;
    selected_ = index;
    // The action runs on every choice, including a repeat of the same item.
    if (action_)
        action_(this);
}

void MuPullDownButton::rebuildMenu()
{
    // Clearing first stops repeated calls from adding duplicate entries. Each lambda captures its
    // items_ position, so menu entry k chooses item k + 1.
    menu_->clear();
    for (int i = 1; i < items_.size(); ++i) {
        QAction *item = menu_->addAction(items_.at(i));
        connect(item, &QAction::triggered, this, [this, i] { chooseItemAtIndex(i); });
    }
}

// ---------------------------------------------------------------------------
// MuToolView

MuToolView::MuToolView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    // setupData must run first: setupUI hands datalist to the zoom pull-down.
    setupData();
    setupUI();
}

void MuToolView::setupData()
{
    datalist = QStringList{
        QStringLiteral("适合页面"), QStringLiteral("实际大小"), QStringLiteral("适合宽度"), QStringLiteral("适合内容"),
        QStringLiteral("6400%"),   QStringLiteral("3200%"),   QStringLiteral("1600%"),   QStringLiteral("800%"),
        QStringLiteral("400%"),    QStringLiteral("200%"),    QStringLiteral("150%"),    QStringLiteral("125%"),
        QStringLiteral("100%"),    QStringLiteral("75%"),     QStringLiteral("50%"),     QStringLiteral("25%"),
        QStringLiteral("12.5%"),   QStringLiteral("8.33%"),
    };
}

// The frame is recorded even for a control held by the overflow panel, so the row position
// survives for the next arrange.
void MuToolView::setFrame(QWidget *control, const QRectF &frame)
{
    frames_.insert(control, frame);
    // A control in the overflow panel keeps its place there.
    if (overflow_ && overflow_->holds(control))
        control->resize(frame.size().toSize());
    else
        control->setGeometry(frame.toRect());
}

double MuToolView::right(const QWidget *control) const
{
    // A control with no recorded frame gets an empty QRectF, so its right edge reads as 0.
    const QRectF f = frames_.value(control);
    return f.x() + f.width();
}

PXMButton *MuToolView::makeButton(double x, const QString &image, void (MuToolView::*action)(PXMButton *))
{
    // The normal image is used for the rest state; every other state shares the _select image.
    const QRectF frame(x, kButtonY, kButtonW, kButtonH);
    const QString normal = image + QStringLiteral("_normal.png");
    const QString select = image + QStringLiteral("_select.png");
    PXMButton *button = PXMButton::buttonWithFrame(
        frame.toRect(), normal, select, select, select, this,
        [this, action](PXMButton *sender) {
            // A click from inside the overflow panel closes the panel before the action runs.
            // During setupUI overflow_ is still null, so this is skipped.
            if (overflow_)
                overflow_->closeIfHolds(sender);
            (this->*action)(sender);
        },
        this);
    // Recorded directly rather than through setFrame, because buttonWithFrame has already placed
    // the widget.
    frames_.insert(button, frame);
    return button;
}

QWidget *MuToolView::viewWithFrame(const QRectF &frame)
{
    auto *line = new QWidget(this);
    // A filled child widget in kLine colour stands in for a drawn line; separators here are 1
    // wide.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, kLine);
    line->setPalette(pal);
    setFrame(line, frame);
    return line;
}

void MuToolView::setupUI()
{
    // paintEvent paints the background itself.
    setAutoFillBackground(false);

    // 12.5 equals kEdge, the row's left margin.
    openFileButton = makeButton(12.5, QStringLiteral("icon_open_file"), &MuToolView::openFileButtonClick);
    cloudButton = makeButton(right(openFileButton) + kStep, QStringLiteral("icon_cloud"), &MuToolView::cloudButtonClick);
    printPDFFileButton =
        makeButton(right(cloudButton) + kStep, QStringLiteral("icon_print_file"), &MuToolView::printPDFFileButtonClick);
    saveFileButton =
        makeButton(right(printPDFFileButton) + kStep, QStringLiteral("icon_save"), &MuToolView::saveFileButtonClick);
    // y 4.25 with height 31.5 centres the separator on 20, half of kRowHeight.
    splitLine1 = viewWithFrame(QRectF(right(saveFileButton) + kLineStep, 4.25, 1, 31.5));

    prevPageButton =
        makeButton(right(saveFileButton) + kGroupStep, QStringLiteral("icon_prev_page"), &MuToolView::prevPageButtonClick);
    nextPageButton =
        makeButton(right(prevPageButton) + kStep, QStringLiteral("icon_next_page"), &MuToolView::nextPageButtonClick);

    pageTextField = new QLineEdit(this);
    pageTextField->setFont(fontOfSize14());
    setTextColor(pageTextField, QPalette::Text);
    pageTextField->setAlignment(Qt::AlignCenter);
    // Whole numbers of 0 or more only.
    pageTextField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), pageTextField));
    // The field starts 30 wide; relayout later widens it to fit the page count.
    setFrame(pageTextField, QRectF(right(nextPageButton) + kStep, kButtonY, 30, 23));

    pageLabel = new QLabel(this);
    pageLabel->setFont(fontOfSize14());
    setTextColor(pageLabel, QPalette::WindowText);
    pageLabel->setAutoFillBackground(false);
    pageLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // The label is sized for " / 01", one digit wider than the " / 0" it first shows.
    const QSizeF labelSize = textSize(QStringLiteral(" / 01"));
    pageLabel->setText(QStringLiteral(" / 0"));
    // y = 20 − h/2 centres the label on the row's middle line.
    setFrame(pageLabel, QRectF(right(pageTextField), 20 - labelSize.height() / 2, labelSize.width(), labelSize.height()));
    splitLine2 = viewWithFrame(QRectF(right(pageLabel) + kLineStep, 4.25, 1, 31.5));

    singlePageButton =
        makeButton(right(pageLabel) + kGroupStep, QStringLiteral("icon_single_page"), &MuToolView::singlePageButtonClick);
    // Single-page mode starts selected.
    singlePageButton->setSelected(true);
    doublePageButton =
        makeButton(right(singlePageButton) + kStep, QStringLiteral("icon_double_page"), &MuToolView::doublePageButtonClick);
    adaptWidthButton =
        makeButton(right(doublePageButton) + kStep, QStringLiteral("icon_adapt_width"), &MuToolView::adaptWidthButtonClick);
    adaptPageButton =
        makeButton(right(adaptWidthButton) + kStep, QStringLiteral("icon_adapt_page"), &MuToolView::adaptPageButtonClick);

    zoomOutButton =
        makeButton(right(adaptPageButton) + kGroupStep, QStringLiteral("icon_zoom_out"), &MuToolView::zoomOutButtonClick);
    zoomInButton = makeButton(right(zoomOutButton) + kStep, QStringLiteral("icon_zoom_in"), &MuToolView::zoomInButtonClick);

    const QRectF popUpFrame(right(zoomInButton) + kStep, 8, 100, 25);
    zoomPopUpButton = new MuPullDownButton(popUpFrame.toRect(), this);
    // Recorded directly, since the constructor already set the geometry.
    frames_.insert(zoomPopUpButton, popUpFrame);
    setTextColor(zoomPopUpButton, QPalette::ButtonText);
    zoomPopUpButton->addItemsWithTitles(datalist);
    // Wrapped like makeButton's actions, so a choice made from the overflow panel closes the panel
    // first.
    zoomPopUpButton->setAction([this](MuPullDownButton *sender) {
        if (overflow_)
            overflow_->closeIfHolds(sender);
        zoomPopUpButtonClick(sender);
    });
    splitLine4 = viewWithFrame(QRectF(right(zoomPopUpButton) + kLineStep, 4.25, 1, 31.5));

    collectButton =
        makeButton(right(zoomPopUpButton) + kGroupStep, QStringLiteral("icon_collect"), &MuToolView::collectButtonClick);
    searchButton = makeButton(right(collectButton) + kStep, QStringLiteral("icon_search"), &MuToolView::searchButtonClick);
    noteButton = makeButton(right(searchButton) + kStep, QStringLiteral("icon_note"), &MuToolView::noteButtonClick);
    noteButton->setCanSelected(true);
    downloadButton =
        makeButton(right(noteButton) + kStep, QStringLiteral("icon_download"), &MuToolView::downloadButtonClick);
    // Hidden until showDownloadButton. While it is hidden, placeVipButton measures from the note
    // button instead.
    downloadButton->hide();

    // The membership button starts against the right edge of the screen's
    // usable area; the first re-layout places it for the real width.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the width is 0, so the button starts at −45 until placeVipButton
    // moves it.
    const double screenWidth = screen ? screen->availableGeometry().width() : 0;
    vipButton = makeButton(screenWidth - 45, QStringLiteral("icon_user"), &MuToolView::vipButtonClick);
    // Height 20 here; placeVipButton later gives it the full kButtonH.
    setFrame(vipButton, QRectF(screenWidth - 45, kButtonY, kButtonW, 20));
    vipButton->hide();

    ToolbarOverflowMetrics metrics;
    metrics.edge = kEdge;
    metrics.step = kStep;
    metrics.rowHeight = kRowHeight;
    metrics.button = QRectF(0, kButtonY, kButtonW, kButtonH);
    // The overflow reads row positions through frames_, not from the widgets' current geometry.
    overflow_ = new ToolbarOverflow(this, metrics, kBackground, kText, [this](const QWidget *w) { return frames_.value(w); });
    // This runs last, once every control exists and overflow_ is set.
    arrangeOverflow();
}

void MuToolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The last pixel row is overdrawn in kLine as a bottom border.
    p.fillRect(rect(), kBackground);
    p.fillRect(QRect(0, height() - 1, width(), 1), kLine);
}

void MuToolView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the overflow split is redone here; placeVipButton runs only through relayout or
    // adaptButtonFrame.
    arrangeOverflow();
}

void MuToolView::arrangeOverflow()
{
    // Guards calls that arrive before setupUI has created the overflow.
    if (!overflow_)
        return;
    // Each separator is listed after the controls it follows. The page field and its label form
    // one group.
    const std::vector<ToolbarGroup> row = {
        {{openFileButton}},  {{cloudButton}},       {{printPDFFileButton}},
        {{saveFileButton}, splitLine1},             {{prevPageButton}},
        {{nextPageButton}},  {{pageTextField, pageLabel}, splitLine2},
        {{singlePageButton}}, {{doublePageButton}}, {{adaptWidthButton}},
        {{adaptPageButton}}, {{zoomOutButton}},     {{zoomInButton}},
        {{zoomPopUpButton}, splitLine4},            {{collectButton}},
        {{searchButton}},    {{noteButton}},        {{downloadButton}},
        {{vipButton}},
    };
    overflow_->arrange(row);
}

QToolButton *MuToolView::overflowButton() const
{
    // Null until setupUI has built the overflow.
    return overflow_ ? overflow_->button() : nullptr;
}

QWidget *MuToolView::overflowPanel() const
{
    return overflow_ ? overflow_->panel() : nullptr;
}

void MuToolView::showOverflowPanel()
{
    if (overflow_)
        overflow_->showPanel();
}

// ---------------------------------------------------------------------------
// What the controller drives

void MuToolView::setCurrentPage(const QString &currentPage, const QString &labelText)
{
    pageTextField->setText(currentPage);
    pageLabel->setText(labelText);
    const QSizeF size = textSize(labelText);
    // Only the label's frame changes here. The separator and controls to its right keep their
    // places until relayout runs.
    setFrame(pageLabel, QRectF(right(pageTextField), 20 - size.height() / 2, size.width() + 20, size.height()));
}

void MuToolView::setTotalPage(const QString &text)
{
    totalPage = text;
    // A new count changes the page group's widths, so everything after it moves.
    relayout();
}

void MuToolView::showVipButton()
{
    vipButton->show();
    // The position is left as it was; only the overflow split is redone.
    arrangeOverflow();
}

void MuToolView::hiddenVipButton()
{
    vipButton->hide();
    arrangeOverflow();
}

void MuToolView::showDownloadButton()
{
    downloadButton->show();
    // Showing or hiding this button changes which control ends the row, which moves the membership
    // button.
    relayout();
}

void MuToolView::hiddenDownLoadButton()
{
    downloadButton->hide();
    relayout();
}

void MuToolView::adaptButtonFrame(const QRectF &rect)
{
    // Only the width is used; the rectangle's position is ignored.
    placeVipButton(rect.width());
}

// The row placed again for the page count: the page field as wide as the
// count, the label as wide as " / count". The file group keeps its place.
void MuToolView::relayout()
{
    // Only x changes; y and size are kept from the recorded frame.
    const auto place = [this](QWidget *control, double x) {
        const QRectF f = frames_.value(control);
        setFrame(control, QRectF(x, f.y(), f.width(), f.height()));
    };

    place(prevPageButton, right(saveFileButton) + kGroupStep);
    place(nextPageButton, right(prevPageButton) + kStep);
    // The field is 20 wider than the total's advance, so a number as long as the total shows
    // whole.
    setFrame(pageTextField,
             QRectF(right(nextPageButton) + kStep, kButtonY, textSize(totalPage).width() + 20, kButtonH));
    const QSizeF label = textSize(QStringLiteral(" / %1").arg(totalPage));
    setFrame(pageLabel, QRectF(right(pageTextField), 20 - label.height() / 2, label.width(), label.height()));
    // Halfway into the group gap, as with the other separators.
    place(splitLine2, right(pageLabel) + kLineStep);

    place(singlePageButton, right(pageLabel) + kGroupStep);
    place(doublePageButton, right(singlePageButton) + kStep);
    place(adaptWidthButton, right(doublePageButton) + kStep);
    place(adaptPageButton, right(adaptWidthButton) + kStep);
    place(zoomOutButton, right(adaptPageButton) + kGroupStep);
    place(zoomInButton, right(zoomOutButton) + kStep);
    place(zoomPopUpButton, right(zoomInButton) + kStep);
    place(splitLine4, right(zoomPopUpButton) + kLineStep);
    place(collectButton, right(zoomPopUpButton) + kGroupStep);
    place(searchButton, right(collectButton) + kStep);
    place(noteButton, right(searchButton) + kStep);
    // The download button is placed even while hidden, so showing it needs no other move.
    place(downloadButton, right(noteButton) + kStep);

    // The toolbar's current width decides the membership button's place.
    placeVipButton(width());
}

// Against the right edge when the row leaves room, otherwise right after
// the row's last control so that the two never overlap.
void MuToolView::placeVipButton(double width)
{
    const double R = right(downloadButton->isHidden() ? noteButton : downloadButton);
    // Example with R = 700: at width 800, 700 + 25 + 20 + 25 = 770 ≤ 800, so x = 800 − 25 − 20 =
    // 755. At width 760, 770 > 760, so x = 725, right after the row.
    const double x = R + kStep + kButtonW + kStep > width ? R + kStep : width - kStep - kButtonW;
    setFrame(vipButton, QRectF(x, kButtonY, kButtonW, kButtonH));
    // The button may now lie past the width, so the overflow is rearranged.
    arrangeOverflow();
}

void MuToolView::singlePageSelect()
{
    // Passing a null sender still updates the button selection and sends the same message as a
    // click.
    singlePageButtonClick(nullptr);
}

void MuToolView::doublePageSelect()
{
    doublePageButtonClick(nullptr);
}

void MuToolView::adaptWidthSelect()
{
    adaptWidthButtonClick(nullptr);
}

void MuToolView::adaptPageSelect()
{
    adaptPageButtonClick(nullptr);
}

void MuToolView::updateHistoryVCWithToolView()
{
    sendMessage(delegate, MuToolViewDegate::Message::updateHistoryVCWithToolView,
                &MuToolViewDegate::updateHistoryVCWithToolView, this);
}

// ---------------------------------------------------------------------------
// Actions: each sends its message only to a delegate that answers it.

void MuToolView::openFileButtonClick(PXMButton *)
{
    // One panel at a time: another click brings the open one forward.
    if (openPanel_) {
        // The QPointer becomes null once the panel is destroyed, so a later click opens a new one.
        openPanel_->raise();
        openPanel_->activateWindow();
        return;
    }
    // If the toolbar is destroyed before a file is chosen, the callback does nothing.
    QPointer<MuToolView> self(this);
    openPanel_ = openOneFilePanel(window(), QStringLiteral("(*.pdf *.PDF *.xdf *.xps *.oxps *.cbz *.epub)"),
                                  [self](const QString &path) {
                                      if (self)
                                          self->openFileChosen(path);
                                  });
}

void MuToolView::openFileChosen(const QString &path)
{
    // The bookmark is saved before the delegate is told, whether or not the delegate answers.
    PXMScopedBookMark::defaultShareBookmark()->saveOpenFileToBookmarkWithFilePath(path);
    sendMessage(delegate, MuToolViewDegate::Message::openFileWithPath, &MuToolViewDegate::openFileWithPath, path, this);
}

void MuToolView::cloudButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::cloudFileWithToolView, &MuToolViewDegate::cloudFileWithToolView,
                this);
}

void MuToolView::printPDFFileButtonClick(PXMButton *)
{
    // An empty path is sent; the receiver prints the open document.
    sendMessage(delegate, MuToolViewDegate::Message::printPDFFileWithPath, &MuToolViewDegate::printPDFFileWithPath,
                QString(), this);
}

void MuToolView::saveFileButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::saveFileWithToolView, &MuToolViewDegate::saveFileWithToolView,
                this);
}

void MuToolView::prevPageButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::jumpPrevPageToolView, &MuToolViewDegate::jumpPrevPageToolView,
                this);
}

void MuToolView::nextPageButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::jumpNextPageToolView, &MuToolViewDegate::jumpNextPageToolView,
                this);
}

void MuToolView::singlePageButtonClick(PXMButton *)
{
    // The selection flips before the message, so the buttons show the mode even when no delegate
    // answers.
    singlePageButton->setSelected(true);
    doublePageButton->setSelected(false);
    sendMessage(delegate, MuToolViewDegate::Message::singlePageWithToolView, &MuToolViewDegate::singlePageWithToolView,
                this);
}

void MuToolView::doublePageButtonClick(PXMButton *)
{
    doublePageButton->setSelected(true);
    singlePageButton->setSelected(false);
    sendMessage(delegate, MuToolViewDegate::Message::doublePageWithToolView, &MuToolViewDegate::doublePageWithToolView,
                this);
}

void MuToolView::adaptWidthButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::adaptWidthToolView, &MuToolViewDegate::adaptWidthToolView, this);
}

void MuToolView::adaptPageButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::adaptPageToolView, &MuToolViewDegate::adaptPageToolView, this);
}

void MuToolView::adaptFullScreenButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::adaptFullScreenToolView,
                &MuToolViewDegate::adaptFullScreenToolView, this);
}

// Rotation has no button in the row and sends nothing.
void MuToolView::leftRotateButtonClick(PXMButton *) {}

void MuToolView::rightRotateButtonClick(PXMButton *) {}

void MuToolView::zoomOutButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::zoomOutToolView, &MuToolViewDegate::zoomOutToolView, this);
}

void MuToolView::zoomInButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::zoomInToolView, &MuToolViewDegate::zoomInToolView, this);
}

void MuToolView::zoomPopUpButtonClick(MuPullDownButton *sender)
{
    // A null sender or no selection yields an empty title, which is not in datalist, so nothing is
    // sent. Choosing index 0 would match the title label.
    const int index = datalist.indexOf(sender ? sender->titleOfSelectedItem() : QString());
    if (index < 0)
        return;
    sendMessage(delegate, MuToolViewDegate::Message::zoomPopUpButtonSelectionWithString,
                &MuToolViewDegate::zoomPopUpButtonSelectionWithString, datalist.at(index), this);
}

void MuToolView::collectButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::collectPDFFileWithToolView,
                &MuToolViewDegate::collectPDFFileWithToolView, this);
}

void MuToolView::searchButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::searchWithToolView, &MuToolViewDegate::searchWithToolView, this);
}

void MuToolView::searchPrevButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::searchPrevWithToolView, &MuToolViewDegate::searchPrevWithToolView,
                this);
}

void MuToolView::searchNextButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::searchNextWithToolView, &MuToolViewDegate::searchNextWithToolView,
                this);
}

void MuToolView::noteButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::noteWithToolView, &MuToolViewDegate::noteWithToolView, this);
}

void MuToolView::downloadButtonClick(PXMButton *)
{
    sendMessage(delegate, MuToolViewDegate::Message::downloadFileWithToolView,
                &MuToolViewDegate::downloadFileWithToolView, this);
}

void MuToolView::vipButtonClick(PXMButton *)
{
    // The membership message passes a null sender rather than the toolbar.
    sendMessage(delegate, MuToolViewDegate::Message::VIPPrivilegeClick, &MuToolViewDegate::VIPPrivilegeClick, nullptr);
}

} // namespace qn
