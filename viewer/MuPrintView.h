#pragma once

#include "DocumentSession.h"
#include "MainThread.h"
#include "MuDocRef.h"

#include <QImage>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPrinter;
class QWidget;

namespace qn {

// Where a page's image goes on a printed sheet: turned a quarter-turn
// when its orientation differs from the printable area's (a square never
// turns), then scaled to fit the area with its aspect ratio kept and
// centred in it. target is the turned image's box in area coordinates.
struct PrintPlacement {
    bool turned = false;
    QRectF target;
};
PrintPlacement placePrintedPage(QSizeF imageSize, const QRectF &area);

// The sheet's orientation, set once from the first page.
QPageLayout::Orientation printOrientation(double firstPageWidth, double firstPageHeight);

// The sheets a print job paints, in order, each worked out as it is
// painted: the chosen range (from and to 1-based and inclusive, 0 for all
// pages) clamped to the document, `copies` times over, collated (the range
// again and again) or each page repeated, first page first or last page
// first. Its size is the same however many sheets.
class PrintedSheets {
public:
    PrintedSheets() = default;
    PrintedSheets(int from, int to, int pageCount, int copies, bool collate, bool lastFirst = false);
    // The range, copies, collation and order the printer was given; copies
    // 1 when the printer makes them itself or when `eachPageOnce`.
    static PrintedSheets of(const QPrinter &printer, int pageCount, bool eachPageOnce = false);

    qint64 count() const { return qint64(pages_) * copies_; }
    // The 0-based page on sheet i (0 <= i < count()).
    int page(qint64 sheet) const;
    // How many sheets in a row, from sheet i on, carry its page.
    qint64 sameFrom(qint64 sheet) const;

private:
    int first_ = 0; // 0-based
    int pages_ = 0; // in the range
    int copies_ = 1;
    bool collate_ = true;
    bool lastFirst_ = false;
};

// Every page of a document printed on one sheet each, whatever the screen
// shows: each page is rendered through the engine at kPrintFactor times its
// own size, one at a time on the engine queue's background lane, and drawn
// over the printable area. The sheets are painted into the printer on a
// thread of the job's own, which alone uses the printer and its painter
// once the job starts: the toolkit's PDF output compresses each sheet's
// image as it is painted, which would hold the window for as long. The
// main thread only asks the engine for pages and hands their images over
// in order, a page asked only when the painting thread can take it (see
// kHeldImages), so the window answers throughout and what the job holds
// does not grow with the page count. The view holds the document's
// handle for its life and no engine object of its own.
class MuPrintView : public QObject {
    Q_OBJECT
public:
    static constexpr double kPrintFactor = 4.0;
    // A page's size comes from the file: a page so large that its image
    // would pass this many pixels is rendered at the factor that keeps it
    // within them, not at kPrintFactor.
    static constexpr double kMaxPrintPixels = 64.0 * 1024 * 1024;
    // The factor a page of that size renders at.
    static double printFactor(QSizeF pageSize);
    // The page images a job holds at most: the one being painted. The next
    // page is asked of the engine once its sheet is painted; rendering it
    // meanwhile was measured slower, not faster: two print-sized images at
    // once miss the allocator's reuse, and every render faulted its memory
    // in afresh.
    static constexpr int kHeldImages = 1;

    MuPrintView(std::shared_ptr<MuDocRef> docRef, QObject *parent = nullptr);
    // A job still running is cancelled: its painting thread ends on its own
    // (the sheet in hand finished, the file written aside removed) and
    // nothing more is told.
    ~MuPrintView() override;

    // The page count the opening counted; the range a print operation
    // offers is 1 to it.
    int knowsPageRange();
    // The printable area of the printer's sheet, in the painter's device
    // pixels, with the painter's origin at its top left.
    static QRectF printableArea(const QPrinter &printer);
    // The page (0-based) on the last sheet painted.
    int currentPage() const { return currentPage_; }

    // Engine queue only: page n (0-based; out of range means page 0) as a
    // white image of trunc(4w) x trunc(4h) pixels (see kMaxPrintPixels),
    // or, given a sheet's printable area (device pixels), at the size
    // placePrintedPage fits it to there, never finer; null on an engine
    // error, past a bound (*refused, when given, says which), or once
    // *cancel is set (the engine's run stops at its next step). Printing
    // and its preview both draw through here, under the screen's rule: a
    // page is refused unrun only for what its refusals hold (memory,
    // nesting), and one last stopped for time is tried again.
    static QImage renderPrintImage(MuDocRef &doc, int n, const std::atomic<bool> *cancel = nullptr,
                                   QSizeF area = {}, DocumentSession::PageRefusal *refused = nullptr);
    // What an image of page n comes back with: null with the reason when
    // the page was refused past a bound.
    using ImageBack = std::function<void(const QImage &, DocumentSession::PageRefusal)>;
    // Renders page n on the background lane, stopped (or dropped unrun)
    // once cancel is set; back runs on the main thread with the image,
    // unless this view is gone by then.
    void imageBack(int n, std::shared_ptr<std::atomic<bool>> cancel, ImageBack back);

    // Paints the page's image into the area, as placePrintedPage says.
    static void drawPageImage(QPainter &painter, const QImage &image, const QRectF &area);

    // Starts painting the printer's chosen pages, one sheet each, and
    // returns at once; from then on the printer belongs to the job's
    // painting thread until done is told. progress (may be empty) is told
    // the fraction of sheets painted (after every sheet of a job of up to
    // 1,000 sheets, else at least once a thousandth and once a page), and
    // done, on the main thread, whether
    // the job was printed whole: false when it was cancelled or failed
    // (failure() says why). A PDF file is written aside, through a file of
    // the job's own so that every write the system refuses is seen with its
    // cause, and renamed into place only once every sheet is in it and on
    // the disk; a cancelled or failed job leaves an existing file as it was
    // and nothing beside it. False (and done never called) when a job is
    // running.
    bool printPages(std::shared_ptr<QPrinter> printer, const std::function<void(double)> &progress,
                    const std::function<void(bool)> &done);
    // Stops the job: the page on the engine stops at its next step, no
    // more sheets are painted and no more progress told, and done is told
    // false once the painting thread has put the sheet in hand down and
    // thrown the file away.
    void cancel();
    bool printing() const { return job_ != nullptr; }

    // The pages (0-based, each once, in the order printed) the last job
    // passed over because the engine was stopped on them past a bound:
    // their sheets carry only the notice that says why.
    const std::vector<int> &skippedPages() const { return skipped_; }
    // Why the last job did not produce its output, for the user, with the
    // cause the system gave (no permission, no space, the printer refused);
    // empty when it printed whole or was cancelled.
    const QString &failure() const { return failure_; }

    // The steps of writing a PDF file the system can refuse. For checks,
    // one can be made to fail, as the system would, with an errno (0: none).
    enum class FileStep { Open, Write, Sync, Rename };
    static void failFileStepForTesting(FileStep step, int error);

    // For checks: the page images the running job holds (asked of the
    // engine or handed to its painting thread, and not yet painted), and
    // the painting threads still running, those of views gone included.
    int heldImages() const;
    static int paintingThreads();
    // Stops every job's painting and waits for the threads to end; the
    // application's end does it before the toolkit goes.
    static void finishPainting();

private:
    struct Job;
    struct Painting;
    struct Threads;
    static Threads &threads();
    class Output;
    static void paint(std::shared_ptr<Painting> painting, QObjectGuard view);
    void askNextPage();
    void handOver(int page, const QImage &image, DocumentSession::PageRefusal why);
    void sheetPainted(const Painting *painting, int page, bool releases, qint64 painted);
    void jobEnded(const Painting *painting, bool kept, const QString &failure);

    std::shared_ptr<MuDocRef> docRef_;
    int currentPage_ = 0;
    int pageCount_ = -1;
    std::vector<int> skipped_;
    QString failure_;
    std::unique_ptr<Job> job_;
};

} // namespace qn
