#include "MuPrintView.h"

#include "AtomicFile.h"
#include "EngineGlobals.h"
#include "MainThread.h"
#include "RefusedPages.h"
#include "SaveFailures.h"
#include "SerialQueue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrinter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

PrintedSheets::PrintedSheets(int from, int to, int pageCount, int copies, bool collate, bool lastFirst)
{
    if (pageCount <= 0)
        return;
    const int first = std::clamp(from > 0 ? from : 1, 1, pageCount);
    const int last = std::clamp(to > 0 ? to : pageCount, 1, pageCount);
    first_ = first - 1;
    pages_ = std::max(0, last - first + 1);
    copies_ = std::max(1, copies);
    collate_ = collate;
    lastFirst_ = lastFirst;
}

PrintedSheets PrintedSheets::of(const QPrinter &printer, int pageCount, bool eachPageOnce)
{
    int from = 0, to = 0;
    if (printer.printRange() == QPrinter::PageRange) {
        from = printer.fromPage();
        to = printer.toPage();
    }
    // A printer that makes its own copies gets each sheet once; the order
    // of the pages is the job's to keep, as for every printer.
    const int copies = eachPageOnce || printer.supportsMultipleCopies() ? 1 : printer.copyCount();
    return PrintedSheets(from, to, pageCount, copies, printer.collateCopies(),
                         printer.pageOrder() == QPrinter::LastPageFirst);
}

int PrintedSheets::page(qint64 sheet) const
{
    if (pages_ <= 0)
        return 0;
    const int i = int(collate_ ? sheet % pages_ : sheet / copies_);
    return lastFirst_ ? first_ + pages_ - 1 - i : first_ + i;
}

qint64 PrintedSheets::sameFrom(qint64 sheet) const
{
    if (pages_ == 1)
        return count() - sheet;
    return collate_ ? 1 : copies_ - sheet % copies_;
}

namespace {

// Removes what a run killed while printing to file left beside it: its
// "<file>.part-<pid>.<6 characters>" (or, from earlier runs,
// "<file>.part-<pid>"), of a process no longer running. Names are compared
// as they are, never as patterns.
void removeLeftAsides(const QString &file)
{
    const QFileInfo info(file);
    const QString prefix = info.fileName() + QStringLiteral(".part-");
    const QDir dir = info.dir();
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const auto isLetter = [&](QChar c) {
        return isDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    for (const QString &name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (!name.startsWith(prefix))
            continue;
        QStringView digits = QStringView(name).mid(prefix.size());
        const qsizetype dot = digits.indexOf(u'.');
        if (dot >= 0) {
            const QStringView suffix = digits.mid(dot + 1);
            if (suffix.size() != 6 || !std::all_of(suffix.begin(), suffix.end(), isLetter))
                continue;
            digits = digits.left(dot);
        }
        if (digits.isEmpty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), isDigit))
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
// that stands in for it, painted on `repeats` sheets in a row (uncollated
// copies of a page share its image).
struct Sheet {
    int page = 0;
    QImage image;
    QString refusal;
    qint64 repeats = 1;
};

QString printFailure(const QString &cause)
{
    return QStringLiteral("文档未能打印：%1").arg(cause);
}

// A refusal of the file in the words the reader's other saves use.
QString systemCause(int error)
{
    return writeFailureReason(error);
}

QString printerRefused()
{
    return QStringLiteral("打印机拒绝了打印任务");
}

// A step checks made to fail, and with which errno.
std::atomic<int> g_failedStep{-1};
std::atomic<int> g_failedError{0};

// True, with errno set, when checks made this step fail.
bool failsForTesting(MuPrintView::FileStep step)
{
    const int error = g_failedError.load();
    if (error == 0 || g_failedStep.load() != int(step))
        return false;
    errno = error;
    return true;
}

// The file a PDF is written into beside its target (an AtomicFile: made
// under a name no one can guess, never through a link; a target that is a
// link has the file it leads to replaced), through the system's own calls:
// the first one the system refuses ends the writing, and its errno is kept
// to tell the user.
class AsideFile : public QIODevice {
public:
    AsideFile(QString target, QByteArray tag) : target_(std::move(target)), tag_(std::move(tag)) {}
    ~AsideFile() override { file_.discard(); }

    bool create()
    {
        if (failsForTesting(MuPrintView::FileStep::Open) ||
            !file_.create(target_, kSystemFileMode, LinkAtTarget::Followed, tag_)) {
            error_ = errno;
            return false;
        }
        buffer_.reserve(kBlock);
        return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    // The errno of the first refused call; 0 while none was.
    int error() const { return error_; }
    // Writes what is held, waits until it is on the disk and renames it over
    // the target; false (error() says why, the file removed) when the system
    // refused any of it.
    bool finish()
    {
        QIODevice::close();
        if (error_ == 0 && flushBlock()) {
            if (failsForTesting(MuPrintView::FileStep::Sync) || failsForTesting(MuPrintView::FileStep::Rename) ||
                !file_.commit())
                error_ = errno;
        }
        file_.discard();
        return error_ == 0;
    }
    // Closes the file, if open, and removes it.
    void discard()
    {
        QIODevice::close();
        file_.discard();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        if (error_ != 0)
            return -1;
        buffer_.insert(buffer_.end(), data, data + len);
        if (buffer_.size() >= kBlock && !flushBlock())
            return -1;
        return len;
    }

private:
    static constexpr size_t kBlock = 1 << 20;

    bool flushBlock()
    {
        const char *from = buffer_.data();
        size_t left = buffer_.size();
        while (left > 0) {
            const ssize_t n = failsForTesting(MuPrintView::FileStep::Write) ? -1 : ::write(file_.handle(), from, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error_ = errno;
                setErrorString(systemCause(error_));
                return false;
            }
            from += n;
            left -= size_t(n);
        }
        buffer_.clear();
        return true;
    }
    const QString target_;
    const QByteArray tag_;
    AtomicFile file_;
    int error_ = 0;
    std::vector<char> buffer_;
};

} // namespace

void MuPrintView::failFileStepForTesting(FileStep step, int error)
{
    g_failedStep.store(int(step));
    g_failedError.store(error);
}

// What the main thread and a job's painting thread share. The printer and
// its painter are the painting thread's alone while it runs.
struct MuPrintView::Painting {
    std::shared_ptr<QPrinter> printer;
    // The PDF file printed to ("" for a printer), and the tag of the names
    // of its files written aside.
    QString file;
    QByteArray tag;
    // Set when the job is cancelled: the page on the engine stops and the
    // painting thread ends after the sheet in hand.
    const std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Sheet> sheets; // handed over, in order, not yet painted
    bool handedAll = false;
    qint64 total = 0; // the job's sheets, set before painting starts

    void stop()
    {
        {
            // Under the lock: the painting thread reads it in its wait.
            const std::lock_guard<std::mutex> lock(mutex);
            cancel->store(true);
        }
        wake.notify_all();
    }
};

// Where a job's sheets go, on its painting thread: into a PDF file aside,
// by the toolkit's PDF writer with the printer's settings, or into the
// printer. It keeps why the output was not made.
class MuPrintView::Output {
public:
    explicit Output(Painting &painting) : p_(painting) {}

    bool begin(QPainter &painter)
    {
        QPrinter &printer = *p_.printer;
        if (p_.file.isEmpty()) {
            if (!painter.begin(&printer))
                return fail(printerRefused());
            area_ = printableArea(printer);
            return true;
        }
        file_ = std::make_unique<AsideFile>(p_.file, p_.tag);
        if (!file_->create())
            return fail(systemCause(file_->error()));
        writer_ = std::make_unique<QPdfWriter>(file_.get());
        writer_->setPdfVersion(printer.pdfVersion());
        writer_->setTitle(printer.docName());
        writer_->setCreator(printer.creator());
        writer_->setResolution(printer.resolution());
        writer_->setPageLayout(printer.pageLayout());
        // The printer's PDF output turns its images grey itself; the writer does not.
        grey_ = printer.colorMode() == QPrinter::GrayScale;
        if (!painter.begin(writer_.get()))
            return fail(fileCause());
        area_ = QRectF(QPointF(0, 0), writer_->pageLayout().paintRectPixels(writer_->resolution()).size());
        return true;
    }

    // Every sheet after the first begins with one.
    bool newPage()
    {
        const bool begun = writer_ ? writer_->newPage() : p_.printer->newPage();
        return begun || fail(fileCause());
    }

    // Paints the sheet; false when the output has been refused.
    bool paint(QPainter &painter, const Sheet &sheet)
    {
        if (!sheet.refusal.isEmpty())
            drawRefusedPagePanel(painter, area_, sheet.refusal, false);
        else
            drawPageImage(painter, sheet.image, area_);
        return !file_ || file_->error() == 0 || fail(fileCause());
    }

    // The image as this output prints it.
    QImage image(QImage image) const
    {
        return grey_ && !image.isNull() ? image.convertToFormat(QImage::Format_Grayscale8) : image;
    }

    // Ends the painting; with `keep`, puts the output in place (a file
    // renamed over its target once on the disk), otherwise, or when that
    // fails, throws the file away. True when the output is in place.
    bool end(QPainter &painter, bool keep, bool stopped)
    {
        if (stopped && !writer_)
            p_.printer->abort();
        const bool ended = painter.isActive() && painter.end();
        if (!writer_)
            return keep && (ended || fail(printerRefused()));
        writer_.reset();
        const bool kept = keep && (ended || fail(fileCause())) && (file_->finish() || fail(fileCause()));
        if (!kept)
            file_->discard();
        return kept;
    }

    // Why the output was not made ("" when nothing failed).
    const QString &failure() const { return failure_; }

private:
    // A refusal of the file names the system's cause; anything else of the
    // writer's is the printer's.
    QString fileCause() const
    {
        return file_ && file_->error() != 0 ? systemCause(file_->error()) : printerRefused();
    }
    // Keeps the first cause; false, for the step that failed.
    bool fail(const QString &cause)
    {
        if (failure_.isEmpty())
            failure_ = printFailure(cause);
        return false;
    }

    Painting &p_;
    std::unique_ptr<AsideFile> file_;
    std::unique_ptr<QPdfWriter> writer_;
    QRectF area_;
    bool grey_ = false;
    QString failure_;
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
    PrintedSheets sheets;
    qint64 next = 0;    // the next sheet to hand over
    qint64 painted = 0; // sheets painted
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

QImage MuPrintView::renderPrintImage(MuDocRef &doc, int n, const std::atomic<bool> *cancel, QSizeF area,
                                     DocumentSession::PageRefusal *refused)
{
    if (n < 0 || n >= doc.pageCount())
        n = 0;
    // A page none of whose drawings can run (its recording refused) is not
    // even loaded again, as on screen; one refused only from some size on
    // is refused by the render, unrun, at that size or larger.
    const DocumentSession::PageRefusal held = doc.pageRefusalHeld(n);
    if (held != DocumentSession::PageRefusal::None) {
        if (refused)
            *refused = held;
        return {};
    }
    const std::shared_ptr<DocumentSession::Page> page = doc.page(n);
    const QSizeF size = page->load();
    if (size.isEmpty())
        return {};
    double scale = printFactor(size);
    if (!area.isEmpty()) {
        const PrintPlacement place = placePrintedPage(size, QRectF(QPointF(0, 0), area));
        const QSizeF upright = place.turned ? place.target.size().transposed() : place.target.size();
        if (upright.isEmpty())
            return {};
        scale = std::min(upright.width() / size.width(), scale);
    }
    // The box is the page's own size; the tile is the whole page. The render
    // refuses the page unrun for what its refusals hold, as on screen.
    QImage image = page->render(size, QRectF(QPointF(0, 0), size), scale, cancel);
    // Read in the same task: this turn's reason.
    if (image.isNull() && refused && !(cancel && cancel->load()))
        *refused = doc.pageRefusal(n);
    return image;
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
            if (doc)
                image = renderPrintImage(*doc, n, cancel.get(), {}, &why);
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
                             const std::function<void(bool)> &done)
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
        job->sheets = PrintedSheets::of(*printer, count);
        painting.total = job->sheets.count();
        painting.file = printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : QString();
        painting.tag = "part-" + QByteArray::number(QCoreApplication::applicationPid()) + '.';
        // Beside the file a link leads to, where its parts are written.
        if (!painting.file.isEmpty()) {
            const QString resolved = QFileInfo(painting.file).canonicalFilePath();
            removeLeftAsides(resolved.isEmpty() ? painting.file : resolved);
        }
    }
    skipped_.clear();
    failure_.clear();
    job_ = std::move(job);
    if (!printer || job_->sheets.count() == 0) {
        jobEnded(&painting, false, {});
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
    } catch (const std::system_error &e) {
        // No thread to paint on: the job cannot start.
        {
            const std::lock_guard<std::mutex> lock(running.mutex);
            running.running.pop_back();
        }
        jobEnded(&painting, false, printFailure(QStringLiteral("系统资源不足")));
        return true;
    }
    askNextPage();
    return true;
}

void MuPrintView::paint(std::shared_ptr<Painting> painting, QObjectGuard view)
{
    Painting &p = *painting;
    Output output(p);
    QPainter painter;
    bool whole = output.begin(painter);
    qint64 painted = 0;
    qint64 told = -1; // the thousandth of the job last told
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
        sheet.image = output.image(std::move(sheet.image));
        const int page = sheet.page;
        const qint64 repeats = sheet.repeats;
        for (qint64 copy = 0; copy < repeats; ++copy) {
            // Copies of one page stop between them, as pages do.
            if ((copy > 0 && p.cancel->load()) || (painted > 0 && !output.newPage()) ||
                !output.paint(painter, sheet)) {
                whole = false;
                break;
            }
            ++painted;
            const bool releases = copy + 1 == repeats;
            // Given up before the next page is asked for.
            if (releases)
                sheet = Sheet();
            // Copies of a page are painted far faster than the window could
            // be told of each: told once a thousandth, and when the image goes.
            const qint64 thousandth = painted * 1000 / p.total;
            if (!releases && thousandth == told)
                continue;
            told = thousandth;
            postToMain(view, [view, painting, page, releases, painted] {
                static_cast<MuPrintView *>(view.get())->sheetPainted(painting.get(), page, releases, painted);
            });
        }
    }
    const bool stopped = p.cancel->load();
    const bool kept = output.end(painter, whole && !stopped, stopped);
    // A job stopped on purpose did not fail.
    const QString failure = stopped ? QString() : output.failure();
    // Let go here: with the view gone, this was the printer's last holder.
    p.printer.reset();
    postToMain(view, [view, painting, kept, failure] {
        static_cast<MuPrintView *>(view.get())->jobEnded(painting.get(), kept, failure);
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
    if (job.asking || job.cancelled() || job.held >= kHeldImages || job.next >= job.sheets.count())
        return;
    job.asking = true;
    ++job.held;
    const std::shared_ptr<Painting> painting = job.painting;
    const int page = job.sheets.page(job.next);
    imageBack(page, painting->cancel,
              [this, painting, page](const QImage &image, DocumentSession::PageRefusal why) {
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
    const qint64 repeats = job.sheets.sameFrom(job.next);
    job.next += repeats;
    {
        const std::lock_guard<std::mutex> lock(job.painting->mutex);
        job.painting->sheets.push_back(Sheet{page, image, refusal, repeats});
        job.painting->handedAll = job.next >= job.sheets.count();
    }
    job.painting->wake.notify_all();
    askNextPage();
}

void MuPrintView::sheetPainted(const Painting *painting, int page, bool releases, qint64 painted)
{
    if (!job_ || job_->painting.get() != painting || job_->cancelled())
        return;
    Job &job = *job_;
    currentPage_ = page;
    job.painted = painted;
    if (releases)
        --job.held;
    askNextPage();
    // Its own copy: the call may cancel the job.
    if (const std::function<void(double)> progress = job.progress)
        progress(double(job.painted) / double(job.sheets.count()));
}

void MuPrintView::cancel()
{
    if (job_)
        job_->painting->stop();
}

void MuPrintView::jobEnded(const Painting *painting, bool kept, const QString &failure)
{
    if (!job_ || job_->painting.get() != painting)
        return;
    const std::unique_ptr<Job> job = std::move(job_);
    failure_ = failure;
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
