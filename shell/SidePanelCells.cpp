/*
 * Draws the rows of the three side panels at fixed positions and provides the shared panel frame.
 * Each cell builds its labels with cellLabel at absolute coordinates in a 350-pixel-wide row.
 * setModel stores a copy of the model and rewrites the labels from it. Page numbers arrive counted
 * from 0 and are shown from 1 through pageText. CollectionCellView turns a model into an icon
 * name, a detail line and an escaped tooltip, and reports its delete button through deleteClick
 * with the row the owner stored in tableRow.
 */
#include "SidePanelCells.h"

#include "ColorHelpers.h"
#include "NamedImages.h"
#include "PXMButton.h"
#include "PXMTabBarItem.h"
#include "TextHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace qn {

namespace {

// The width matches the side pane's largest width of 350; rows are 60 high, except annotation
// rows, which are 100.
constexpr int kCellWidth = 350;
constexpr int kCellHeight = 60;

// A label of a list cell: plain text cut at the end, no background,
// border or editing.
PXMTabTitleLabel *cellLabel(QWidget *cell, const QRect &frame, int fontSize, const QColor &color = QColor())
{
    auto *label = new PXMTabTitleLabel(cell);
    label->setGeometry(frame);
    // Plain text, so titles containing markup characters show literally.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFrameShape(QFrame::NoFrame);
    label->setAutoFillBackground(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = QApplication::font();
    // A pixel size keeps the row text the same height whatever the screen's point scaling is.
    font.setPixelSize(fontSize);
    label->setFont(font);
    // The default, invalid colour leaves the inherited text colour untouched.
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

QString pageText(quint64 page)
{
    // Example: stored page 0 shows as "1", page 4 as "5".
    return QString::number(page + 1);
}

} // namespace

QWidget *makePanelView(QListView *list)
{
    auto *view = new QWidget;
    view->setAutoFillBackground(true);
    QPalette white = view->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    view->setPalette(white);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    // Reparenting puts the list inside the returned view, which then owns it.
    list->setParent(view);
    list->setFrameShape(QFrame::NoFrame);
    list->setAlternatingRowColors(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells have a fixed width, so horizontal scrolling is switched off.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list);
    return view;
}

QString plainToolTip(const QString &text)
{
    // Qt guesses markup in tooltips: escaped text in one unwrapped
    // paragraph shows as typed, on one line.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

CatalogCellView::CatalogCellView(QWidget *parent) : QWidget(parent)
{
    resize(kCellWidth, kCellHeight);
    // The title spans x 20 to 290; the page label starts 10 further, at x 300, and is 40 wide,
    // ending at 340.
    titleLabel = cellLabel(this, QRect(20, 20, 270, 19), 16);
    pageLabel = cellLabel(this, QRect(20 + 270 + 10, 20, 40, 17), 14, colorWithHexString(QStringLiteral("#666666")));
}

void CatalogCellView::setModel(const CatalogModel &model)
{
    model_ = model;
    titleLabel->setText(model.title);
    // A row that goes nowhere is a notice: greyed, across the page's place.
    const bool notice = model.page < 0;
    // Example: page -1 widens the title to 320, over the page label's place, disables it and
    // blanks the page; the quint64 cast is reached only for pages of 0 or more.
    titleLabel->setGeometry(20, 20, notice ? 270 + 10 + 40 : 270, 19);
    titleLabel->setEnabled(!notice);
    pageLabel->setText(notice ? QString() : pageText(quint64(model.page)));
}

CollectionCellView::CollectionCellView(QWidget *parent) : QWidget(parent)
{
    resize(kCellWidth, kCellHeight);
    fileTypeImageView = new QLabel(this);
    fileTypeImageView->setGeometry(10, 10, 40, 40);
    fileTypeImageView->setScaledContents(true);
    // The button spans x 325 to 345 of the 350-wide row; its callback only forwards to
    // closeTabButtonClick.
    closeButton = PXMTabCloseButton::buttonWithFrame(
        QRect(325, 20, 20, 20), QStringLiteral("icon_close.png"), QStringLiteral("icon_close_highlight.png"), this,
        [this](PXMButton *) { closeTabButtonClick(); }, this);
    fileNameLabel = cellLabel(this, QRect(60, 10, 255, 19), 16);
    // y = 10 + 40 - 17 = 33, so the detail line ends at 50, level with the bottom of the 40-pixel
    // icon.
    fileDetailLabel = cellLabel(this, QRect(60, 10 + 40 - 17, 255, 17), 14, colorWithHexString(QStringLiteral("#666666")));
}

QString CollectionCellView::imageNameForModel(const CollectionFileModel &model)
{
    if (model.type == QStringLiteral("local-xdf"))
        return QStringLiteral("doc_action_xdf.png");
    // A missing format becomes "", which matches nothing and gives the unknown icon; matching is
    // case-sensitive, so "pdf" also gives unknown.
    const QString format = model.fileFormat.value_or(QString());
    struct Icon {
        const char *format;
        const char *image;
    };
    static const Icon icons[] = {
        {"DOC", "doc_action_doc.png"},  {"DOCX", "doc_action_doc.png"}, {"PDF", "doc_action_pdf.png"},
        {"PPT", "doc_action_ppt.png"},  {"PPTX", "doc_action_ppt.png"}, {"TXT", "doc_action_txt.png"},
        {"XLS", "doc_action_xls.png"},  {"XLSX", "doc_action_xls.png"}, {"ZIP", "doc_action_zip.png"},
    };
    for (const Icon &icon : icons)
        if (format == QLatin1String(icon.format))
            return QLatin1String(icon.image);
    return QStringLiteral("doc_action_unknown.png");
}

QString CollectionCellView::detailText(const CollectionFileModel &model)
{
    const QString name = model.subTitle.value_or(QString());
    const QString page = QStringLiteral("第%1页").arg(pageText(model.currentPage));
    // Example: an empty subtitle with currentPage 4 shows only the page text for page 5; a
    // subtitle is put before it with the page text in parentheses.
    return name.isEmpty() ? page : QStringLiteral("%1(%2)").arg(name, page);
}

QString CollectionCellView::toolTipText(const CollectionFileModel &model)
{
    // Both pairs of parentheses are always present, even when the file name or subtitle is
    // missing; the result is escaped by plainToolTip in setModel.
    return QStringLiteral("%1(%2(第%3页))")
        .arg(model.fileName.value_or(QString()), model.subTitle.value_or(QString()), pageText(model.currentPage));
}

void CollectionCellView::setModel(const CollectionFileModel &model)
{
    model_ = model;
    fileTypeImageView->setPixmap(namedImage(imageNameForModel(model)));
    fileNameLabel->setText(model.fileName.value_or(QString()));
    fileDetailLabel->setText(detailText(model));
    setToolTip(plainToolTip(toolTipText(model)));
}

void CollectionCellView::closeTabButtonClick()
{
    // tableRow must be set by the list owner before the button is used; without deleteClick a
    // press does nothing.
    if (deleteClick)
        deleteClick(tableRow);
}

NoteListCellView::NoteListCellView(QWidget *parent) : QWidget(parent)
{
    setupUI();
}

void NoteListCellView::setupUI()
{
    resize(kCellWidth, 100);
    colorTagView = new QWidget(this);
    colorTagView->setGeometry(20, 10, 5, 10);
    colorTagView->setAutoFillBackground(true);
    // Stacked vertically: the time line at y 10, the detail at 36 (10 + 16 + 10), and the type
    // line at 63 (36 + 17 + 10).
    const QRect timeFrame(45, 10, 285, 16);
    timepageLabel = cellLabel(this, timeFrame, 12, colorWithHexString(QStringLiteral("#999999")));
    const QRect detailFrame(20, timeFrame.y() + timeFrame.height() + 10, 310, 17);
    detailLabel = cellLabel(this, detailFrame, 14, colorWithHexString(QStringLiteral("#333333")));
    typeLabel = cellLabel(this, QRect(20, detailFrame.y() + detailFrame.height() + 10, 310, 17), 14,
                          colorWithHexString(QStringLiteral("#999999")));
}

QString NoteListCellView::timePageText(const MuPostilSectionModel &model)
{
    // The page is read from the record's text value and shown plus one, matching the other page
    // lists.
    const qint64 page = postil::leadingInt(model.value(QStringLiteral("page")));
    return QStringLiteral("%1 (第 %2 页)")
        .arg(getTimeFromTimestamp(model.value(QStringLiteral("id"))), QString::number(page + 1));
}

void NoteListCellView::setModel(const PostilSection &model)
{
    model_ = model;
    // An empty section makes the tag transparent and blanks the time and detail labels.
    QPalette tag = colorTagView->palette();
    // A colour that cannot be read leaves the tag clear.
    tag.setColor(QPalette::Window, model ? colorWithHexString(model->value(QStringLiteral("color")))
                                         : QColor(Qt::transparent));
    colorTagView->setPalette(tag);
    timepageLabel->setText(model ? timePageText(*model) : QString());
    detailLabel->setText(model ? model->value(QStringLiteral("selectcontent")) : QString());
    // Cleared on every model change, so a reused cell never keeps old text.
    typeLabel->clear();
}

} // namespace qn
