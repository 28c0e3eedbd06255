#include "MuPrintView.h"

#include "EngineGlobals.h"
#include "MainThread.h"
#include "RefusedPages.h"
#include "SerialQueue.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QPrinter>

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

struct MuPrintView::Job {
    QPrinter *printer = nullptr;
    std::vector<int> pages;
    size_t next = 0;
    // The page whose image is held: uncollated copies print the same page
    // on consecutive sheets, rendered once for all of them.
    int shownPage = -1;
    QImage shown;
    QString refusal;
    QPainter painter;
    QString file, aside;
    std::function<void(double)> progress;
    std::function<void(bool)> done;
    // Set when the job is cancelled: the page on the engine stops.
    const std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    bool sheetFailed = false;

    // Renames the file written aside into place when the job is kept, or
    // removes it; true when the job's output is in place.
    bool putInPlace(bool keep)
    {
        if (aside.isEmpty())
            return keep;
        printer->setOutputFileName(file);
        const QByteArray from = QFile::encodeName(aside), to = QFile::encodeName(file);
        if (keep && std::rename(from.constData(), to.constData()) == 0)
            return true;
        QFile::remove(aside);
        return false;
    }
    // Ends the printer's job; true when it was kept and is in place.
    bool finish(bool whole)
    {
        const bool stopped = cancel->load();
        if (stopped)
            printer->abort();
        const bool ended = painter.isActive() && painter.end();
        return putInPlace(ended && whole && !stopped && !sheetFailed);
    }
};

MuPrintView::MuPrintView(std::shared_ptr<MuDocRef> docRef, QObject *parent)
    : QObject(parent), docRef_(std::move(docRef))
{
}

MuPrintView::~MuPrintView()
{
    if (!job_)
        return;
    job_->cancel->store(true);
    job_->finish(false);
}

int MuPrintView::knowsPageRange()
{
    if (pageCount_ < 0) {
        // Counted by the opening turn: asking the engine here would wait
        // behind whatever the worker is doing.
        int count = docRef_ ? docRef_->countedPages() : 0;
        if (count < 0 && docRef_)
            docRef_->queue().sync([&] { count = docRef_->pageCount(); });
        pageCount_ = std::max(0, count);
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

QImage MuPrintView::renderPrintImage(MuDocRef &doc, int n, const std::atomic<bool> *cancel)
{
    if (n < 0 || n >= doc.pageCount())
        n = 0;
    const std::shared_ptr<DocumentSession::Page> page = doc.page(n);
    // A page refused for drawing is not even loaded again to be printed.
    if (page->refusal() != DocumentSession::PageRefusal::None)
        return {};
    const QSizeF size = page->load();
    if (size.isEmpty())
        return {};
    // The box is the page's own size; the tile is the whole page.
    return page->render(size, QRectF(QPointF(0, 0), size), printFactor(size), cancel);
}

void MuPrintView::imageBack(int n, std::shared_ptr<std::atomic<bool>> cancel, ImageBack back)
{
    const std::shared_ptr<MuDocRef> doc = docRef_;
    const QObjectGuard guard(this);
    const SerialQueue::CancelFlag dropped = cancel;
    SerialQueue &queue = doc ? doc->queue() : sharedEngineQueue();
    queue.async(
        SerialQueue::Lane::Background,
        [doc, n, guard, cancel = std::move(cancel), back = std::move(back)] {
            QImage image;
            DocumentSession::PageRefusal why = DocumentSession::PageRefusal::None;
            if (doc) {
                const int page = n >= 0 && n < doc->pageCount() ? n : 0;
                image = renderPrintImage(*doc, page, cancel.get());
                // Read in the same task: this turn's reason.
                if (image.isNull() && !cancel->load())
                    why = doc->pageRefusal(page);
            }
            postToMain(guard, [back, image = std::move(image), why] { back(image, why); });
        },
        dropped);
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

bool MuPrintView::printPages(QPrinter *printer, const std::function<void(double)> &progress,
                             const std::function<void(bool)> &done, bool fileAside)
{
    if (job_)
        return false;
    auto job = std::make_unique<Job>();
    job->printer = printer;
    job->progress = progress;
    job->done = done;
    const int count = knowsPageRange();
    if (printer) {
        int from = 0, to = 0;
        if (printer->printRange() == QPrinter::PageRange) {
            from = printer->fromPage();
            to = printer->toPage();
        }
        // A printer that makes its own copies gets each sheet once.
        const int copies = printer->supportsMultipleCopies() ? 1 : printer->copyCount();
        job->pages = printedPages(from, to, count, copies, printer->collateCopies());
        job->file =
            fileAside && printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : QString();
        job->aside = job->file.isEmpty() ? QString()
                                         : QStringLiteral("%1.part-%2").arg(job->file).arg(QCoreApplication::applicationPid());
        if (!job->aside.isEmpty())
            printer->setOutputFileName(job->aside);
    }
    skipped_.clear();
    job_ = std::move(job);
    if (!printer || job_->pages.empty() || !job_->painter.begin(printer)) {
        endJob(false);
        return true;
    }
    nextSheet();
    return true;
}

void MuPrintView::nextSheet()
{
    while (job_) {
        Job &job = *job_;
        if (job.next >= job.pages.size()) {
            endJob(true);
            return;
        }
        const int page = job.pages[job.next];
        if (page != job.shownPage) {
            // Only the sheet being drawn is held.
            job.shown = QImage();
            job.shownPage = -1;
            const std::shared_ptr<std::atomic<bool>> cancel = job.cancel;
            imageBack(page, cancel, [this, cancel, page](const QImage &image, DocumentSession::PageRefusal why) {
                // A job cancelled meanwhile, or another one since, is not this one's.
                if (!job_ || job_->cancel != cancel)
                    return;
                job_->shown = image;
                job_->shownPage = page;
                job_->refusal = image.isNull() ? DocumentSession::refusalNotice(why) : QString();
                if (!job_->refusal.isEmpty() && std::find(skipped_.begin(), skipped_.end(), page) == skipped_.end())
                    skipped_.push_back(page);
                nextSheet();
            });
            return;
        }
        if (job.next > 0 && !job.printer->newPage()) {
            job.sheetFailed = true;
            endJob(false);
            return;
        }
        const QRectF area = rectForPage(page + 1, *job.printer);
        if (!job.refusal.isEmpty())
            drawRefusedPagePanel(job.painter, area, job.refusal, false);
        else
            drawPageImage(job.painter, job.shown, area);
        ++job.next;
        // Its own copy: the call may cancel the job, and the job with it.
        if (const std::function<void(double)> progress = job.progress)
            progress(double(job.next) / double(job.pages.size()));
    }
}

void MuPrintView::cancel()
{
    if (!job_)
        return;
    job_->cancel->store(true);
    endJob(false);
}

void MuPrintView::endJob(bool whole)
{
    const std::unique_ptr<Job> job = std::move(job_);
    const bool kept = job->finish(whole);
    if (job->done)
        job->done(kept);
}

} // namespace qn
