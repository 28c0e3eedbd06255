// Printing and its preview over a long document: the process's resident
// size before, its peak while a job prints every page to a PDF file and
// while the preview is paged from its first sheet to its last, and the
// main thread's longest stall meanwhile (a timer every 4 ms notes the
// longest gap between its ticks), beside a 60 Hz frame. The goal: at most
// 600 MB resident whatever the page count, and no stall over a second; the
// size with one page printed is printed beside it, so growth with the page
// count shows.
//
//   bench_print [FILE] [--pages N] [--mosaic]
//
// With no FILE, a generated N-page PDF is used (default 1000 pages): two
// lines of text a page, or with --mosaic a page covered in cells of
// changing colour under a column of text, as heavy to compress as a photo.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuPrintPreview.h"
#include "MuPrintView.h"
#include "bench_documents.h"

#include <QElapsedTimer>
#include <QPrinter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long kib = 0;
        if (key == "VmRSS:" && status >> kib)
            return double(kib) / 1024.0;
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// Samples the resident size and the main thread's stalls while it lives.
class Watch {
public:
    static constexpr int kTickMs = 4;
    Watch()
    {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(kTickMs);
    }
    // Read once the work is done: its last gap counts too.
    double peak()
    {
        tick();
        return peak_;
    }
    qint64 stall()
    {
        tick();
        return stall_;
    }
    int overFrame()
    {
        tick();
        return overFrame_;
    }

private:
    void tick()
    {
        const qint64 now = clock_.elapsed();
        stall_ = std::max(stall_, now - last_);
        // A gap longer than a 60 Hz frame and a tick: frames missed.
        if (now - last_ > 17 + kTickMs)
            ++overFrame_;
        last_ = now;
        peak_ = std::max(peak_, residentMiB());
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 stall_ = 0;
    int overFrame_ = 0;
    double peak_ = 0;
};

// A page of 10-point cells whose colour changes smoothly across it and
// from page to page, under lines of text.
fz_rect fillMosaic(fz_context *ctx, fz_buffer *contents, int page, const void *)
{
    constexpr int kColumns = 60, kRows = 84;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const double red = 0.5 + 0.5 * std::sin(0.21 * c + 0.05 * page);
            const double green = 0.5 + 0.5 * std::sin(0.17 * r + 0.3 * std::cos(0.11 * c));
            const double blue = 0.5 + 0.5 * std::cos(0.13 * (r + c) + 0.07 * page);
            fz_append_printf(ctx, contents, "%.3f %.3f %.3f rg %d %d 10 10 re f\n", red, green, blue, 2 + c * 10,
                             2 + r * 10);
        }
    fz_append_string(ctx, contents, "0 0 0 rg BT /F1 11 Tf 14 TL 40 800 Td\n");
    for (int line = 0; line < 50; ++line)
        fz_append_printf(ctx, contents, "(Page %d, line %d: a line of text over the cells.) '\n", page + 1, line + 1);
    fz_append_string(ctx, contents, "ET\n");
    return fz_make_rect(0, 0, 604, 844);
}

bool writeMosaicPdf(const std::string &path, int pages)
{
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync([&] {
        rc = qn_fx_write_filled_pdf(qn::sharedEngineContext(), path.c_str(), pages, fillMosaic, nullptr, err,
                                    sizeof err);
    });
    if (rc != 0)
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), err);
    return rc == 0;
}

void spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

struct Printed {
    double peak = 0;
    qint64 stall = 0;
    int overFrame = 0;
    qint64 ms = 0;
    bool whole = false;
};

Printed printAll(const std::shared_ptr<qn::DocumentSession> &session, const QString &out, int from, int to)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(out);
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    if (to > 0) {
        printer->setPrintRange(QPrinter::PageRange);
        printer->setFromTo(from, to);
    }
    qn::MuPrintView view(session);
    std::optional<bool> whole;
    Printed p;
    QElapsedTimer clock;
    clock.start();
    {
        Watch watch;
        view.printPages(printer, {}, [&](bool w) { whole = w; });
        spinUntil([&] { return whole.has_value(); }, 3600000);
        p.peak = watch.peak();
        p.stall = watch.stall();
        p.overFrame = watch.overFrame();
    }
    p.ms = clock.elapsed();
    p.whole = whole.value_or(false);
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    const bool workers = bench::useWorkers(argc, argv);
    std::printf("documents: %s\n", workers ? "in worker processes" : "in process");
    bench::DocumentApp app(argv);
    QString path;
    int pages = 1000;
    bool mosaic = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            pages = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--mosaic"))
            mosaic = true;
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    if (path.isEmpty()) {
        path = app.home.filePath("pages.pdf");
        if (!(mosaic ? writeMosaicPdf(path.toStdString(), pages) : bench::writeTextPdf(path.toStdString(), pages)))
            return 1;
    }
    const auto opening = qn::DocumentSession::open(path, {});
    if (!opening || !opening->session) {
        std::fprintf(stderr, "cannot open %s\n", path.toLocal8Bit().constData());
        return 1;
    }
    const int count = opening->pageCount;
    const double before = residentMiB();

    const Printed one = printAll(opening->session, app.home.filePath("one.pdf"), 1, 1);
    const Printed all = printAll(opening->session, app.home.filePath("all.pdf"), 0, 0);
    const double afterPrint = residentMiB();

    // The preview, paged sheet by sheet from the first to the last, each
    // sheet waited for.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    double previewPeak = 0;
    qint64 previewStall = 0, firstSheetMs = 0, previewMs = 0;
    int held = 0;
    {
        Watch watch;
        QElapsedTimer clock;
        clock.start();
        qn::MuPrintPreview preview(opening->session, printer);
        preview.resize(820, 900);
        preview.show();
        spinUntil([&] { return preview.drawnSheets() > 0; }, 60000);
        firstSheetMs = clock.elapsed();
        for (int sheet = 1; sheet < preview.sheetCount(); ++sheet) {
            const int drawn = preview.drawnSheets();
            preview.showSheet(sheet);
            spinUntil([&] { return preview.drawnSheets() > drawn; }, 60000);
            held = std::max(held, preview.heldSheets());
        }
        previewMs = clock.elapsed();
        previewPeak = watch.peak();
        previewStall = watch.stall();
    }

    std::printf("printing and preview, %s, %d pages\n", path.toLocal8Bit().constData(), count);
    std::printf("resident before: %.1f MiB; goal: peak <= 600 MB whatever the page count, main thread stalls <= 1000 ms "
                "(a 60 Hz frame: 16.7 ms; the watch ticks every %d ms)\n",
                before, Watch::kTickMs);
    std::printf("print 1 page:    peak %.1f MiB, longest stall %lld ms, %lld ms, %s\n", one.peak,
                (long long)one.stall, (long long)one.ms, one.whole ? "whole" : "FAILED");
    std::printf("print %d pages: peak %.1f MiB (%+.1f MiB over one page), longest stall %lld ms (%.0f frames of "
                "60 Hz), %d stalls over a frame, %lld ms (%.1f ms a page), %s; after %.1f MiB\n",
                count, all.peak, all.peak - one.peak, (long long)all.stall, double(all.stall) / (1000.0 / 60),
                all.overFrame, (long long)all.ms, double(all.ms) / std::max(1, count), all.whole ? "whole" : "FAILED",
                afterPrint);
    std::printf("preview %d sheets: first sheet %lld ms, all %lld ms, peak %.1f MiB, longest stall %lld ms, at most "
                "%d sheets held\n",
                count, (long long)firstSheetMs, (long long)previewMs, previewPeak, (long long)previewStall, held);
    return 0;
}
