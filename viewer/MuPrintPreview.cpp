/*
 * Shows a print preview dialog: a scrolling column of sheets sized from the printer's page layout,
 * in which each sheet in sight has its printable area rendered on the document's engine queue at
 * the device-pixel size it is shown at. Sheets keeps the column geometry in SheetColumn and one
 * Entry per visible sheet in drawn_. A paint queues a render whenever an entry's size changes and
 * drops the entries of sheets out of sight, setting their cancel flags. A result is accepted on
 * the main thread only if its entry still holds the same cancel flag and size. The dialog wires
 * the toolbar actions and a page spin box, which onCurrent keeps in step.
 */
#include "MuPrintPreview.h"

#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MainThread.h"
#include "MuPrintView.h"
#include "RefusedPages.h"
#include "SerialQueue.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace qn {

// Sheets are centred horizontally but never closer than kGap to the left edge; sheet i begins kGap
// + i·(sheetHeight + kGap) down the column.
QRectF SheetColumn::sheetRect(int i) const
{
    const double x = std::max(kGap, (viewWidth - sheetWidth()) / 2);
    return QRectF(x, kGap + i * (sheetHeight() + kGap), sheetWidth(), sheetHeight());
}

// Returns an inclusive range of sheets meeting the band, or {0, -1} when there are none. With a
// gap of 10 and sheets 100 high (step 110), the band [0, 200) gives first = floor(-110/110) + 1 =
// 0 and last = ceil(190/110) - 1 = 1.
std::pair<int, int> SheetColumn::sheetsIn(double top, double bottom) const
{
    const double step = sheetHeight() + kGap;
    if (count <= 0 || !(step > 0) || bottom <= top)
        return {0, -1};
    // A sheet i spans [gap + i*step, gap + i*step + sheetHeight); the band
    // [top, bottom).
    const int first = std::max(0, int(std::floor((top - kGap - sheetHeight()) / step)) + 1);
    // This is the highest i whose top, gap + i·step, lies above bottom.
    const int last = std::min(count - 1, int(std::ceil((bottom - kGap) / step)) - 1);
    return {first, last};
}

// Tests a one-unit band at top. If the band falls in a gap between sheets, the next sheet below is
// taken, clamped to a valid index; the result is 0 when the step is not positive.
int SheetColumn::sheetAt(double top) const
{
    const auto [first, last] = sheetsIn(top, top + 1);
    if (first <= last)
        return first;
    const double step = sheetHeight() + kGap;
    return step > 0 ? std::clamp(int(std::ceil((top - kGap) / step)), 0, std::max(0, count - 1)) : 0;
}

// The zoom at which the sheet spans the view less a gap on each side. The floor of 0.01 keeps zoom
// positive in a very narrow view, and an unknown width (zero, negative or NaN) gives 1.
double SheetColumn::fitWidth(QSizeF sheet, QSizeF view)
{
    if (!(sheet.width() > 0))
        return 1;
    return std::max(0.01, (view.width() - 2 * kGap) / sheet.width());
}

// The smaller of the width fit and the height fit, so the whole sheet shows.
double SheetColumn::fitPage(QSizeF sheet, QSizeF view)
{
    if (!(sheet.width() > 0) || !(sheet.height() > 0))
        return 1;
    return std::max(0.01, std::min((view.width() - 2 * kGap) / sheet.width(),
                                   (view.height() - 2 * kGap) / sheet.height()));
}

namespace {

QString previewText(const char *text)
{
    // The toolkit's own words for its preview, in the interface's language.
    return QCoreApplication::translate("QPrintPreviewDialog", text);
}

} // namespace

// The scroll area that lays out, paints and renders the sheets; the dialog only forwards to it.
class MuPrintPreview::Sheets : public QAbstractScrollArea {
public:
    Sheets(std::shared_ptr<MuDocRef> doc, std::shared_ptr<QPrinter> printer, QWidget *parent)
        : QAbstractScrollArea(parent), doc_(std::move(doc)), printer_(std::move(printer))
    {
        const QPageLayout layout = printer_->pageLayout();
        const QRectF full = layout.fullRectPoints();
        const QRectF paint = layout.paintRectPoints();
        column_.sheet = full.size();
        area_ = paint.translated(-full.topLeft());
        // Without a document the count stays 0, so the column is empty and nothing is ever
        // requested.
        int count = 0;
        if (doc_) {
            MuPrintView counter(doc_);
            count = counter.knowsPageRange();
        }
        // Each page once, in the order printed: the copies are the printer's business.
        sheets_ = PrintedSheets::of(*printer_, count, true);
        column_.count = int(sheets_.count());
        viewport()->setAutoFillBackground(true);
        QPalette palette = viewport()->palette();
        palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
        viewport()->setPalette(palette);
        verticalScrollBar()->setSingleStep(40);
        horizontalScrollBar()->setSingleStep(40);
    }
    ~Sheets() override { dropAll(); }

    enum class Fit { Width, Page, None };
    void setFit(Fit fit)
    {
        fit_ = fit;
        relayout();
    }
    // The current sheet is read before the zoom changes, so the same sheet is shown afterwards.
    // Clearing the fit keeps a later resize from undoing the zoom.
    void zoomBy(double factor)
    {
        const int sheet = currentSheet();
        fit_ = Fit::None;
        column_.zoom = std::clamp(column_.zoom * factor, 0.05, 8.0);
        relayout();
        showSheet(sheet);
    }
    int sheetCount() const { return column_.count; }
    // The sheet under the view's top gap: showSheet leaves the gap above a
    // sheet in sight, and the sheet before ends where that gap begins.
    int currentSheet() const { return column_.sheetAt(verticalScrollBar()->value() + SheetColumn::kGap + 1); }
    void showSheet(int sheet)
    {
        // With no sheets this clamps to 0, so the scroll goes to the top.
        sheet = std::clamp(sheet, 0, std::max(0, column_.count - 1));
        verticalScrollBar()->setValue(int(column_.sheetRect(sheet).top() - SheetColumn::kGap));
    }
    int heldSheets() const
    {
        int held = 0;
        for (const auto &[sheet, entry] : drawn_)
            held += entry.image.isNull() ? 0 : 1;
        return held;
    }
    int drawnSheets() const { return drawnCount_; }
    std::function<void(int)> onCurrent;

protected:
    // The sheet is read before relayout changes the zoom and the scroll range. Only the fitted
    // modes scroll back to it; a fixed zoom keeps the scroll value.
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        const int sheet = currentSheet();
        relayout();
        if (fit_ != Fit::None)
            showSheet(sheet);
    }
    // Painting works from the scroll values rather than moved pixels, so the whole viewport is
    // repainted.
    void scrollContentsBy(int, int) override
    {
        viewport()->update();
        if (onCurrent)
            onCurrent(currentSheet());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(viewport());
        const double top = verticalScrollBar()->value();
        const double left = horizontalScrollBar()->value();
        const auto [first, last] = column_.sheetsIn(top, top + viewport()->height());
        const double ratio = viewport()->devicePixelRatioF();
        for (int i = first; i <= last; ++i) {
            const QRectF sheet = column_.sheetRect(i).translated(-left, -top);
            // A dark copy offset by 3 pixels acts as the sheet's shadow.
            painter.fillRect(sheet.translated(3, 3), QColor(0x50, 0x50, 0x50));
            painter.fillRect(sheet, Qt::white);
            // The printable area, scaled by zoom and placed inside the sheet.
            const QRectF area(sheet.x() + area_.x() * column_.zoom, sheet.y() + area_.y() * column_.zoom,
                              area_.width() * column_.zoom, area_.height() * column_.zoom);
            // Device pixels: a 300×400 area at ratio 2 asks for 600×800.
            const QSize pixels = (area.size() * ratio).toSize();
            // operator[] makes an empty entry for a sheet newly in sight; its null size never
            // matches, so a render is requested for it.
            Entry &entry = drawn_[i];
            if (entry.pixels != pixels) {
                // Another size: drawn again at this one.
                stop(entry);
                entry = Entry();
                entry.pixels = pixels;
                request(i, entry);
            }
            if (!entry.refusal.isEmpty())
                drawRefusedPagePanel(painter, area, entry.refusal, false);
            else
                MuPrintView::drawPageImage(painter, entry.image, area);
        }
        // Sheets out of sight give their images up and stop their drawing.
        for (auto it = drawn_.begin(); it != drawn_.end();) {
            if (it->first < first || it->first > last) {
                stop(it->second);
                it = drawn_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    struct Entry {
        QSize pixels;
        QImage image;
        QString refusal;
        std::shared_ptr<std::atomic<bool>> cancel;
    };

    // Only the fitted modes recompute zoom; Fit::None keeps the zoom that zoomBy set.
    void relayout()
    {
        const QSizeF view = viewport()->size();
        if (fit_ == Fit::Width)
            column_.zoom = SheetColumn::fitWidth(column_.sheet, view);
        else if (fit_ == Fit::Page)
            column_.zoom = SheetColumn::fitPage(column_.sheet, view);
        // The column's height stays within a scroll bar's range.
        const double most = double(INT_MAX / 2) / std::max(1, column_.count + 1) / std::max(1.0, column_.sheet.height());
        column_.zoom = std::min(column_.zoom, most);
        column_.viewWidth = view.width();
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setRange(0, std::max(0, int(column_.height()) - viewport()->height()));
        horizontalScrollBar()->setPageStep(viewport()->width());
        horizontalScrollBar()->setRange(0, std::max(0, int(column_.width()) - viewport()->width()));
        viewport()->update();
    }

    // Queues no render without a document, for an index outside the sheets, or for an empty pixel
    // size; such an entry keeps no cancel flag and stays blank until its size changes.
    void request(int sheet, Entry &entry)
    {
        if (!doc_ || sheet < 0 || sheet >= sheets_.count() || entry.pixels.isEmpty())
            return;
        entry.cancel = std::make_shared<std::atomic<bool>>(false);
        const std::shared_ptr<MuDocRef> doc = doc_;
        const int page = sheets_.page(sheet);
        // The render is sized in device pixels; setting the ratio afterwards makes the image draw
        // at the area's logical size.
        const QSizeF area(entry.pixels);
        const double ratio = viewport()->devicePixelRatioF();
        const std::shared_ptr<std::atomic<bool>> cancel = entry.cancel;
        const QObjectGuard guard(this);
        Sheets *self = this;
        const QSize pixels = entry.pixels;
        doc->queue().async(
            SerialQueue::Lane::Interactive,
            [doc, page, area, ratio, cancel, guard, self, sheet, pixels] {
                DocumentSession::PageRefusal why = DocumentSession::PageRefusal::None;
                QImage image = MuPrintView::renderPrintImage(*doc, page, cancel.get(), area, &why);
                // A render cancelled while it ran is thrown away instead of being posted.
                if (cancel->load())
                    return;
                image.setDevicePixelRatio(ratio);
                postToMain(guard, [self, sheet, pixels, cancel, image = std::move(image), why] {
                    const auto it = self->drawn_.find(sheet);
                    // Gone from sight, or asked again at another size.
                    if (it == self->drawn_.end() || it->second.cancel != cancel || it->second.pixels != pixels)
                        return;
                    it->second.image = image;
                    it->second.refusal = DocumentSession::refusalNotice(why);
                    // Clearing the flag means a later stop on this entry no longer touches
                    // finished work. drawnCount_ counts each completed render, redraws included.
                    it->second.cancel.reset();
                    ++self->drawnCount_;
                    self->viewport()->update();
                });
            },
            cancel);
    }

    // Only flags the render; a queued or running render checks the flag itself.
    static void stop(Entry &entry)
    {
        if (entry.cancel)
            entry.cancel->store(true);
    }
    // Run from the destructor so renders still queued for the preview are flagged before it goes.
    void dropAll()
    {
        for (auto &[sheet, entry] : drawn_)
            stop(entry);
        drawn_.clear();
    }

    const std::shared_ptr<MuDocRef> doc_;
    const std::shared_ptr<QPrinter> printer_;
    PrintedSheets sheets_;
    SheetColumn column_;
    QRectF area_; // the printable area within the sheet, in points
    Fit fit_ = Fit::Width;
    std::map<int, Entry> drawn_;
    int drawnCount_ = 0;
};

MuPrintPreview::MuPrintPreview(std::shared_ptr<MuDocRef> doc, std::shared_ptr<QPrinter> printer, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(previewText("Print Preview"));
    sheets_ = new Sheets(std::move(doc), std::move(printer), this);
    auto *bar = new QToolBar(this);
    bar->addAction(previewText("Fit width"), this, [this] { sheets_->setFit(Sheets::Fit::Width); });
    bar->addAction(previewText("Fit page"), this, [this] { sheets_->setFit(Sheets::Fit::Page); });
    QAction *zoomIn = bar->addAction(previewText("Zoom in"), this, [this] { sheets_->zoomBy(1.25); });
    zoomIn->setShortcut(QKeySequence::ZoomIn);
    QAction *zoomOut = bar->addAction(previewText("Zoom out"), this, [this] { sheets_->zoomBy(0.8); });
    zoomOut->setShortcut(QKeySequence::ZoomOut);
    bar->addSeparator();
    bar->addAction(previewText("Previous page"), this, [this] { showSheet(currentSheet() - 1); });
    auto *number = new QSpinBox(bar);
    // The range is at least 1, so a preview with no sheets still has a valid spin box.
    number->setRange(1, std::max(1, sheets_->sheetCount()));
    number->setSuffix(QStringLiteral(" / %1").arg(sheets_->sheetCount()));
    number->setKeyboardTracking(false);
    bar->addWidget(number);
    bar->addAction(previewText("Next page"), this, [this] { showSheet(currentSheet() + 1); });
    // Moves only when the value names a sheet other than the current one.
    connect(number, &QSpinBox::valueChanged, this, [this](int value) {
        if (value - 1 != currentSheet())
            showSheet(value - 1);
    });
    sheets_->onCurrent = [number](int sheet) {
        // Blocks valueChanged so updating the number while scrolling does not scroll again.
        const QSignalBlocker quiet(number);
        number->setValue(sheet + 1);
    };
    bar->addSeparator();
    bar->addAction(previewText("Print"), this, [this] {
        // Copied before accept(), so the call does not read the dialog's member after the dialog
        // has closed.
        const std::function<void()> print = print_;
        accept();
        if (print)
            print();
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(sheets_, 1);
    resize(820, 900);
}

MuPrintPreview::~MuPrintPreview() = default;

int MuPrintPreview::sheetCount() const
{
    return sheets_->sheetCount();
}

int MuPrintPreview::heldSheets() const
{
    return sheets_->heldSheets();
}

int MuPrintPreview::drawnSheets() const
{
    return sheets_->drawnSheets();
}

int MuPrintPreview::currentSheet() const
{
    return sheets_->currentSheet();
}

void MuPrintPreview::showSheet(int sheet)
{
    sheets_->showSheet(sheet);
}

} // namespace qn
