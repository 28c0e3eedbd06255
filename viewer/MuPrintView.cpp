#include "MuPrintView.h"

#include "EngineGlobals.h"
#include "MainThread.h"
#include "RefusedPages.h"
#include "SerialQueue.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QInputEvent>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qn {

PrintPlacement placePrintedPage(QSizeF imageSize, const QRectF &area)
{
    PrintPlacement placement;
    const double w = imageSize.width(), h = imageSize.height();
    if (!(w > 0) || !(h > 0) || !(area.width() > 0) || !(area.height() > 0))
        return placement;
    const bool areaWide = area.width() > area.height();
    const bool areaTall = area.height() > area.width();
    placement.turned = (areaWide && h > w) || (areaTall && w > h);
    const QSizeF shown = placement.turned ? QSizeF(h, w) : QSizeF(w, h);
    const double s = std::min(area.width() / shown.width(), area.height() / shown.height());
    const QSizeF fitted = shown * s;
    placement.target = QRectF(area.x() + (area.width() - fitted.width()) / 2,
                              area.y() + (area.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    return placement;
}

QPageLayout::Orientation printOrientation(double firstPageWidth, double firstPageHeight)
{
    return firstPageWidth > firstPageHeight ? QPageLayout::Landscape : QPageLayout::Portrait;
}

std::vector<int> printedPages(int from, int to, int pageCount, int copies, bool collate)
{
    std::vector<int> pages;
    if (pageCount <= 0)
        return pages;
    int first = from > 0 ? from : 1;
    int last = to > 0 ? to : pageCount;
    first = std::clamp(first, 1, pageCount);
    last = std::clamp(last, 1, pageCount);
    copies = std::max(1, copies);
    if (collate) {
        for (int c = 0; c < copies; ++c)
            for (int p = first; p <= last; ++p)
                pages.push_back(p - 1);
    } else {
        for (int p = first; p <= last; ++p)
            pages.insert(pages.end(), size_t(copies), p - 1);
    }
    return pages;
}

MuPrintView::MuPrintView(std::shared_ptr<MuDocRef> docRef, QObject *parent)
    : QObject(parent), docRef_(std::move(docRef))
{
}

int MuPrintView::knowsPageRange()
{
    if (pageCount_ < 0) {
        int count = 0;
        if (docRef_)
            docRef_->queue().sync([&] { count = docRef_->pageCount(); });
        pageCount_ = count;
    }
    return pageCount_;
}

QRectF MuPrintView::rectForPage(int page, const QPrinter &printer)
{
    currentPage_ = qint64(page) - 1;
    // The painter's origin is the printable area's top left.
    return QRectF(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
}

double MuPrintView::printFactor(QSizeF pageSize)
{
    const double area = pageSize.width() * pageSize.height();
    if (!(area > 0) || area * kPrintFactor * kPrintFactor <= kMaxPrintPixels)
        return kPrintFactor;
    return std::sqrt(kMaxPrintPixels / area);
}

QImage MuPrintView::renderPrintImage(MuDocRef &doc, int n)
{
    if (n < 0 || n >= doc.pageCount())
        n = 0;
    const std::shared_ptr<DocumentSession::Page> page = doc.page(n);
    const QSizeF size = page->load();
    if (size.isEmpty())
        return {};
    // The box is the page's own size; the tile is the whole page.
    return page->render(size, QRectF(QPointF(0, 0), size), printFactor(size));
}

void MuPrintView::imageBack(int n, std::function<void(const QImage &)> back)
{
    const std::shared_ptr<MuDocRef> doc = docRef_;
    const QObjectGuard guard(this);
    SerialQueue &queue = doc ? doc->queue() : sharedEngineQueue();
    queue.async(SerialQueue::Lane::Background, [doc, n, guard, back = std::move(back)] {
        const QImage image = doc ? renderPrintImage(*doc, n) : QImage();
        postToMain(guard, [back, image] { back(image); });
    });
}

void MuPrintView::drawPageImage(QPainter &painter, const QImage &image, const QRectF &area)
{
    if (image.isNull())
        return;
    const PrintPlacement place = placePrintedPage(QSizeF(image.size()), area);
    if (place.target.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (place.turned) {
        painter.translate(place.target.center());
        painter.rotate(-90);
        const QSizeF turned = place.target.size().transposed();
        painter.drawImage(QRectF(QPointF(-turned.width() / 2, -turned.height() / 2), turned), image);
    } else {
        painter.drawImage(place.target, image);
    }
    painter.restore();
}

namespace {

// Lets the user's input through to one panel only, for the life of a wait.
class PanelInputOnly : public QObject {
public:
    explicit PanelInputOnly(QWidget *panel) : panel_(panel) { qApp->installEventFilter(this); }
    ~PanelInputOnly() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A window hands its input on to the widget under it, which is
        // where it is judged.
        if (!dynamic_cast<QInputEvent *>(event) || watched->isWindowType())
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        return !(panel_ && widget && (widget == panel_ || panel_->isAncestorOf(widget)));
    }

private:
    QPointer<QWidget> panel_;
};

} // namespace

QImage MuPrintView::waitForImage(int n)
{
    QImage result;
    bool arrived = false;
    QEventLoop loop;
    QPointer<QEventLoop> weakLoop(&loop);
    imageBack(n, [&result, &arrived, weakLoop](const QImage &image) {
        // The loop lives on this stack frame until arrived is set.
        result = image;
        arrived = true;
        if (weakLoop)
            weakLoop->quit();
    });
    if (!arrived) {
        if (inputPanel_) {
            const PanelInputOnly only(inputPanel_);
            loop.exec();
        } else {
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    return result;
}

bool MuPrintView::printPages(QPrinter *printer, const std::atomic<bool> *cancelled,
                             const std::function<void(double)> &progress, bool fileAside)
{
    const int count = knowsPageRange();
    if (!printer || count <= 0)
        return false;
    int from = 0, to = 0;
    if (printer->printRange() == QPrinter::PageRange) {
        from = printer->fromPage();
        to = printer->toPage();
    }
    // A printer that makes its own copies gets each sheet once.
    const int copies = printer->supportsMultipleCopies() ? 1 : printer->copyCount();
    const std::vector<int> pages = printedPages(from, to, count, copies, printer->collateCopies());

    const QString file =
        fileAside && printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : QString();
    const QString aside =
        file.isEmpty() ? QString() : QStringLiteral("%1.part-%2").arg(file).arg(QCoreApplication::applicationPid());
    if (!aside.isEmpty())
        printer->setOutputFileName(aside);
    const auto putInPlace = [&](bool keep) {
        if (aside.isEmpty())
            return keep;
        printer->setOutputFileName(file);
        const QByteArray from = QFile::encodeName(aside), to = QFile::encodeName(file);
        if (keep && std::rename(from.constData(), to.constData()) == 0)
            return true;
        QFile::remove(aside);
        return false;
    };

    QPainter painter;
    if (!painter.begin(printer))
        return putInPlace(false);
    bool sheetFailed = false;
    // Uncollated copies print the same page on consecutive sheets: it is
    // rendered once for all of them.
    int shownPage = -1;
    QImage shown;
    QString refusal;
    skipped_.clear();
    for (size_t i = 0; i < pages.size(); ++i) {
        if (cancelled && cancelled->load())
            break;
        if (i > 0 && !printer->newPage()) {
            sheetFailed = true;
            break;
        }
        const QRectF area = rectForPage(pages[i] + 1, *printer);
        if (pages[i] != shownPage) {
            shown = waitForImage(pages[i]);
            shownPage = pages[i];
            refusal = shown.isNull() && docRef_ ? DocumentSession::refusalNotice(docRef_->pageRefusal(pages[i]))
                                                : QString();
            if (!refusal.isEmpty() && std::find(skipped_.begin(), skipped_.end(), pages[i]) == skipped_.end())
                skipped_.push_back(pages[i]);
        }
        if (!refusal.isEmpty())
            drawRefusedPagePanel(painter, area, refusal, false);
        else
            drawPageImage(painter, shown, area);
        if (progress)
            progress(double(i + 1) / double(pages.size()));
    }
    const bool stopped = cancelled && cancelled->load();
    if (stopped)
        printer->abort();
    const bool ended = painter.end();
    return putInPlace(ended && !stopped && !sheetFailed);
}

} // namespace qn
