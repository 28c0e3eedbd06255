#include "MuPrintView.h"

#include "EngineGlobals.h"
#include "MainThread.h"
#include "RefusedPages.h"
#include "SerialQueue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QPrinter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <signal.h>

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

namespace {

// Removes what a run killed while printing to file left beside it: its
// "<file>.part-<pid>", of a process no longer running. Names are compared
// as they are, never as patterns.
void removeLeftAsides(const QString &file)
{
    const QFileInfo info(file);
    const QString prefix = info.fileName() + QStringLiteral(".part-");
    const QDir dir = info.dir();
    for (const QString &name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (!name.startsWith(prefix) || name.size() == prefix.size() || name.size() - prefix.size() > 9)
            continue;
        const QStringView digits = QStringView(name).mid(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        const pid_t pid = pid_t(digits.toInt());
        if (pid <= 0 || pid == pid_t(QCoreApplication::applicationPid()))
            continue;
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            QFile::remove(dir.filePath(name));
    }
}

} // namespace

namespace {

// One sheet handed to the painting thread: the page's image, or the notice
// that stands in for it. Uncollated copies print the same page on
// consecutive sheets that share one image; the last of them releases it.
struct Sheet {
    int page = 0;
    QImage image;
    QString refusal;
    bool releases = true;
};

} // namespace

// What the main thread and a job's painting thread share. The printer and
// its painter are the painting thread's alone while it runs.
struct MuPrintView::Painting {
    std::shared_ptr<QPrinter> printer;
    QString file, aside;
    // Set when the job is cancelled: the page on the engine stops and the
    // painting thread ends after the sheet in hand.
    const std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Sheet> sheets; // handed over, in order, not yet painted
    bool handedAll = false;

    void stop()
    {
        {
            // Under the lock: the painting thread reads it in its wait.
            const std::lock_guard<std::mutex> lock(mutex);
            cancel->store(true);
        }
        wake.notify_all();
    }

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
};

// The painting threads still running, so that the application's end waits
// for them before the toolkit they paint with goes. Never destroyed: a
// thread may end while the process exits.
struct MuPrintView::Threads {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<Painting>> running;
    bool routineAdded = false;
};

MuPrintView::Threads &MuPrintView::threads()
{
    static auto *threads = new Threads;
    return *threads;
}

struct MuPrintView::Job {
    std::shared_ptr<Painting> painting;
    std::vector<int> pages;
    size_t next = 0;    // the next sheet to hand over
    size_t painted = 0; // sheets painted
    int held = 0;       // images asked of the engine or handed over, not yet painted
    bool asking = false;
    std::function<void(double)> progress;
    std::function<void(bool)> done;

    bool cancelled() const { return painting->cancel->load(); }
};

MuPrintView::MuPrintView(std::shared_ptr<MuDocRef> docRef, QObject *parent)
    : QObject(parent), docRef_(std::move(docRef))
{
}

MuPrintView::~MuPrintView()
{
    // Not waited for: the sheet in hand may take a while to compress. Its
    // posts find this view gone.
    if (job_)
        job_->painting->stop();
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

QRectF MuPrintView::printableArea(const QPrinter &printer)
{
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

bool MuPrintView::printPages(std::shared_ptr<QPrinter> printer, const std::function<void(double)> &progress,
                             const std::function<void(bool)> &done, bool fileAside)
{
    if (job_)
        return false;
    auto job = std::make_unique<Job>();
    job->painting = std::make_shared<Painting>();
    Painting &painting = *job->painting;
    painting.printer = printer;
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
        painting.file =
            fileAside && printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : QString();
        painting.aside = painting.file.isEmpty()
                             ? QString()
                             : QStringLiteral("%1.part-%2").arg(painting.file).arg(QCoreApplication::applicationPid());
        if (!painting.aside.isEmpty()) {
            removeLeftAsides(painting.file);
            printer->setOutputFileName(painting.aside);
        }
    }
    skipped_.clear();
    job_ = std::move(job);
    if (!printer || job_->pages.empty()) {
        jobEnded(&painting, job_->painting->putInPlace(false));
        return true;
    }
    Threads &running = threads();
    {
        const std::lock_guard<std::mutex> lock(running.mutex);
        running.running.push_back(job_->painting);
        if (!running.routineAdded) {
            running.routineAdded = true;
            qAddPostRoutine(&MuPrintView::finishPainting);
        }
    }
    try {
        std::thread(&MuPrintView::paint, job_->painting, QObjectGuard(this)).detach();
    } catch (const std::system_error &) {
        // No thread to paint on: the printer would not start.
        {
            const std::lock_guard<std::mutex> lock(running.mutex);
            running.running.pop_back();
        }
        jobEnded(&painting, painting.putInPlace(false));
        return true;
    }
    askNextPage();
    return true;
}

void MuPrintView::paint(std::shared_ptr<Painting> painting, QObjectGuard view)
{
    Painting &p = *painting;
    QPainter painter;
    bool whole = painter.begin(p.printer.get());
    int painted = 0;
    while (whole) {
        Sheet sheet;
        {
            std::unique_lock<std::mutex> lock(p.mutex);
            p.wake.wait(lock, [&] { return !p.sheets.empty() || p.handedAll || p.cancel->load(); });
            if (p.cancel->load()) {
                whole = false;
                break;
            }
            if (p.sheets.empty())
                break; // every sheet painted
            sheet = std::move(p.sheets.front());
            p.sheets.pop_front();
        }
        if (painted > 0 && !p.printer->newPage()) {
            whole = false;
            break;
        }
        const QRectF area = printableArea(*p.printer);
        if (!sheet.refusal.isEmpty())
            drawRefusedPagePanel(painter, area, sheet.refusal, false);
        else
            drawPageImage(painter, sheet.image, area);
        ++painted;
        const int page = sheet.page;
        const bool releases = sheet.releases;
        // Given up before the next page is asked for.
        sheet = Sheet();
        postToMain(view, [view, painting, page, releases] {
            static_cast<MuPrintView *>(view.get())->sheetPainted(painting.get(), page, releases);
        });
    }
    const bool stopped = p.cancel->load();
    if (stopped)
        p.printer->abort();
    const bool ended = painter.isActive() && painter.end();
    const bool kept = p.putInPlace(ended && whole && !stopped);
    // Let go here: with the view gone, this was the printer's last holder.
    p.printer.reset();
    postToMain(view, [view, painting, kept] {
        static_cast<MuPrintView *>(view.get())->jobEnded(painting.get(), kept);
    });
    Threads &running = threads();
    const std::lock_guard<std::mutex> lock(running.mutex);
    running.running.erase(std::find(running.running.begin(), running.running.end(), painting));
    painting.reset();
    running.ended.notify_all();
}

void MuPrintView::askNextPage()
{
    if (!job_)
        return;
    Job &job = *job_;
    if (job.asking || job.cancelled() || job.held >= kHeldImages || job.next >= job.pages.size())
        return;
    job.asking = true;
    ++job.held;
    const std::shared_ptr<Painting> painting = job.painting;
    imageBack(job.pages[job.next], painting->cancel,
              [this, painting, page = job.pages[job.next]](const QImage &image, DocumentSession::PageRefusal why) {
                  // A job cancelled meanwhile, or another one since, is not this one's.
                  if (!job_ || job_->painting != painting || job_->cancelled())
                      return;
                  handOver(page, image, why);
              });
}

void MuPrintView::handOver(int page, const QImage &image, DocumentSession::PageRefusal why)
{
    Job &job = *job_;
    job.asking = false;
    const QString refusal = image.isNull() ? DocumentSession::refusalNotice(why) : QString();
    if (!refusal.isEmpty() && std::find(skipped_.begin(), skipped_.end(), page) == skipped_.end())
        skipped_.push_back(page);
    size_t last = job.next;
    while (last + 1 < job.pages.size() && job.pages[last + 1] == page)
        ++last;
    {
        const std::lock_guard<std::mutex> lock(job.painting->mutex);
        for (size_t i = job.next; i <= last; ++i)
            job.painting->sheets.push_back(Sheet{page, image, refusal, i == last});
        job.painting->handedAll = last + 1 == job.pages.size();
    }
    job.painting->wake.notify_all();
    job.next = last + 1;
    askNextPage();
}

void MuPrintView::sheetPainted(const Painting *painting, int page, bool releases)
{
    if (!job_ || job_->painting.get() != painting || job_->cancelled())
        return;
    Job &job = *job_;
    currentPage_ = page;
    ++job.painted;
    if (releases)
        --job.held;
    askNextPage();
    // Its own copy: the call may cancel the job.
    if (const std::function<void(double)> progress = job.progress)
        progress(double(job.painted) / double(job.pages.size()));
}

void MuPrintView::cancel()
{
    if (job_)
        job_->painting->stop();
}

void MuPrintView::jobEnded(const Painting *painting, bool kept)
{
    if (!job_ || job_->painting.get() != painting)
        return;
    const std::unique_ptr<Job> job = std::move(job_);
    // A page still asked of the engine stops.
    job->painting->cancel->store(true);
    if (job->done)
        job->done(kept);
}

int MuPrintView::heldImages() const
{
    return job_ ? job_->held : 0;
}

int MuPrintView::paintingThreads()
{
    Threads &running = threads();
    const std::lock_guard<std::mutex> lock(running.mutex);
    return int(running.running.size());
}

void MuPrintView::finishPainting()
{
    Threads &running = threads();
    std::unique_lock<std::mutex> lock(running.mutex);
    for (const std::shared_ptr<Painting> &painting : running.running)
        painting->stop();
    running.ended.wait(lock, [&] { return running.running.empty(); });
}

} // namespace qn
