#include "DocumentSaving.h"
#include "EngineGlobals.h"
#include "MuPageRender.h"
#include "MainThread.h"
#include "MuDocRef.h"
#include "MuDocumentController.h"
#include "MuPrintPreview.h"
#include "MuPrintView.h"
#include "PXMProgressView.h"
#include "TestEnv.h"
#include "pdf_fixture.h"
#include "support_pageview.h"
#include "support_viewer.h"
#include "support_xdf.h"
#include "xdf.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPaintEngine>
#include <QPrintEngine>
#include <QPrinter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using qn::DocumentSaving;
using qn::MuDocumentController;
namespace t = qn::test;

namespace {

using Outcome = DocumentSaving::Outcome;

const std::atomic<bool> kGoOn{false};

// A device that serves `good` bytes and then fails: a disk that goes away
// in the middle of a copy.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 good) : good_(good) { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        if (served_ >= good_) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = std::min(max, good_ - served_);
        std::fill(data, data + n, 'x');
        served_ += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 good_;
    qint64 served_ = 0;
};

// Three pages of 300 x 400 points, each with a coloured block in a place
// of its own and a line of text, so a page printed out of order or
// stretched shows.
QString writeMarkedPdf(const QString &path, QSizeF size = QSizeF(300, 400))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    static const qn_fx_text texts[] = {{30, 60, 18, "First sheet"}, {30, 60, 18, "Second sheet"},
                                       {30, 60, 18, "Third sheet"}};
    static const qn_fx_rect rects[] = {{20, 100, 120, 80, 0xCC2200}, {150, 200, 120, 150, 0x0044CC},
                                       {40, 280, 220, 60, 0x118833}};
    std::vector<qn_fx_page> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back({float(size.width()), float(size.height()), &texts[i], 1, &rects[i], 1});
    const QByteArray file = QFile::encodeName(path);
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync([&] {
        rc = qn_fx_write_pdf(qn::sharedEngineContext(), file.constData(), pages.data(), 3, nullptr, 0, err,
                             sizeof err);
    });
    EXPECT_EQ(rc, 0) << err;
    return path;
}

// Runs a print job to its end; whether it printed whole.
bool printAndWait(qn::MuPrintView &view, const std::shared_ptr<QPrinter> &printer,
                  const std::function<void(double)> &progress = {})
{
    std::optional<bool> printed;
    if (!view.printPages(printer, progress, [&](bool whole) { printed = whole; }))
        return false;
    EXPECT_TRUE(t::waitUntil([&] { return printed.has_value(); }));
    return printed.value_or(false);
}

// Page n of the document at path as the print view renders it (4x).
QImage renderedPage(const QString &path, int n)
{
    auto opening = qn::DocumentSession::open(path, {});
    if (!opening || !opening->session)
        return {};
    QImage image;
    opening->session->queue().sync(
        [&] { image = qn::MuPrintView::renderPrintImage(*opening->session, n).convertToFormat(QImage::Format_RGB32); });
    return image;
}

int pageCountOf(const QString &path)
{
    auto opening = qn::DocumentSession::open(path, {});
    return opening && opening->session ? opening->pageCount : -1;
}

// The mean and the largest difference of the colour channels of two
// images of one size.
struct Difference {
    double mean = 1e9;
    int worst = 255;
};
Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    if (a.size() != b.size() || a.isNull())
        return d;
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int diffs[] = {std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                 std::abs(qBlue(p[x]) - qBlue(q[x]))};
            for (int v : diffs) {
                sum += v;
                worst = std::max(worst, v);
            }
        }
    }
    d.mean = sum / (3.0 * a.width() * a.height());
    d.worst = worst;
    return d;
}

std::vector<QString> entriesOf(const QString &folder)
{
    return t::listAll(folder);
}

// A printer that paints nowhere and notes each sheet it is given: the size
// of the sheet's image, whether it was painted on the main thread, and
// whether a key press typed into `typed` while the sheet was painted was
// handled before the sheet was done (a sheet painted on the main thread
// cannot be: it does not wait, and neither do the sheets after it; minutes
// are a hang guard). With `hold`, each sheet's painting waits until the
// test lets it go (minutes at most).
class WatchedEngine : public QPaintEngine, public QPrintEngine {
public:
    struct Sheet {
        QSize image;
        bool onMainThread = true;
        bool answered = false;
    };

    WatchedEngine() : QPaintEngine(QPaintEngine::AllFeatures)
    {
        layout_ = QPageLayout(QPageSize(QSizeF(300, 400), QPageSize::Point), QPageLayout::Portrait, QMarginsF());
    }

    void typeInto(QLineEdit *typed)
    {
        typed_ = typed;
        QObject::connect(typed, &QLineEdit::textChanged, [this] {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++keysHandled_;
            }
            changed_.notify_all();
        });
    }
    void hold(bool on)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = on;
        changed_.notify_all();
    }
    bool painting() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return painting_;
    }
    std::vector<Sheet> sheets() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return sheets_;
    }
    int newPages() const { return newPages_; }
    // The printer turns the job down as it begins, or any sheet after the first.
    void refuseBegin() { refuseBegin_ = true; }
    void refuseNewPages() { refuseNewPages_ = true; }
    bool ended() const { return ended_; }
    bool aborted() const { return aborted_; }

    // Painting
    bool begin(QPaintDevice *) override
    {
        if (refuseBegin_)
            return false;
        state_ = QPrinter::Active;
        return true;
    }
    bool end() override
    {
        state_ = QPrinter::Idle;
        ended_ = true;
        return true;
    }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF &, const QTextItem &) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawImage(const QRectF &, const QImage &image, const QRectF &, Qt::ImageConversionFlags) override
    {
        Sheet sheet;
        sheet.image = image.size();
        sheet.onMainThread = qn::isMainThread();
        std::unique_lock<std::mutex> lock(mutex_);
        painting_ = true;
        if (typed_ && sheet.onMainThread)
            gaveUp_ = true; // the main thread's loop waits for this sheet
        if (typed_ && !gaveUp_) {
            const int before = keysHandled_;
            // Typed by the main thread's loop, when it gets to it.
            QMetaObject::invokeMethod(
                typed_, [typed = typed_] { QTest::keyClick(typed, Qt::Key_A); }, Qt::QueuedConnection);
            sheet.answered =
                changed_.wait_for(lock, std::chrono::minutes(3), [&] { return keysHandled_ > before; });
            gaveUp_ = !sheet.answered;
        }
        changed_.wait_for(lock, std::chrono::minutes(3), [&] { return !held_; });
        sheets_.push_back(sheet);
        painting_ = false;
    }

    // Printing
    void setProperty(PrintEnginePropertyKey key, const QVariant &value) override
    {
        if (key == PPK_QPageLayout)
            layout_ = value.value<QPageLayout>();
        else
            properties_[key] = value;
    }
    QVariant property(PrintEnginePropertyKey key) const override
    {
        switch (key) {
        case PPK_QPageLayout:
            return QVariant::fromValue(layout_);
        case PPK_Resolution:
            return kDpi;
        case PPK_CopyCount:
            return properties_.value(key, 1);
        default:
            return properties_.value(key);
        }
    }
    bool newPage() override
    {
        ++newPages_;
        return !refuseNewPages_;
    }
    bool abort() override
    {
        aborted_ = true;
        return true;
    }
    int metric(QPaintDevice::PaintDeviceMetric metric) const override
    {
        const QRect pixels = layout_.fullRectPixels(kDpi);
        switch (metric) {
        case QPaintDevice::PdmWidth:
            return pixels.width();
        case QPaintDevice::PdmHeight:
            return pixels.height();
        case QPaintDevice::PdmWidthMM:
            return int(layout_.fullRect(QPageLayout::Millimeter).width());
        case QPaintDevice::PdmHeightMM:
            return int(layout_.fullRect(QPageLayout::Millimeter).height());
        case QPaintDevice::PdmNumColors:
            return INT_MAX;
        case QPaintDevice::PdmDepth:
            return 32;
        case QPaintDevice::PdmDevicePixelRatio:
            return 1;
        case QPaintDevice::PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return kDpi;
        }
    }
    QPrinter::PrinterState printerState() const override { return state_; }

private:
    static constexpr int kDpi = 144;
    QPageLayout layout_;
    QMap<PrintEnginePropertyKey, QVariant> properties_;
    std::atomic<QPrinter::PrinterState> state_{QPrinter::Idle};
    std::atomic<int> newPages_{0};
    std::atomic<bool> ended_{false}, aborted_{false};
    std::atomic<bool> refuseBegin_{false}, refuseNewPages_{false};
    QLineEdit *typed_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int keysHandled_ = 0; // under mutex_, changed on the main thread
    bool gaveUp_ = false;
    bool held_ = false;
    bool painting_ = false;
    std::vector<Sheet> sheets_;
};

class WatchedPrinter : public QPrinter {
public:
    WatchedPrinter() : QPrinter(QPrinter::HighResolution) { setEngines(&engine, &engine); }
    WatchedEngine engine;
};

// The archive unpacks into the same files as the folder it was packed
// from; the unpacker checks every member's CRC before it writes anything.
void expectUnpacksInto(const QString &archive, const QString &folder, const QString &scratch)
{
    ASSERT_EQ(xdf_unpack_to(QFile::encodeName(archive).constData(), QFile::encodeName(scratch).constData()), 1);
    EXPECT_EQ(t::readTree(scratch + "/" + QFileInfo(folder).fileName()), t::readTree(folder));
}

// A step of writing a PDF file failing, as the system would, for a scope.
class FailingFileStep {
public:
    FailingFileStep(qn::MuPrintView::FileStep step, int error) { qn::MuPrintView::failFileStepForTesting(step, error); }
    ~FailingFileStep() { qn::MuPrintView::failFileStepForTesting(qn::MuPrintView::FileStep::Open, 0); }
};

// What the user reads of a print the file refused: the cause in the words
// of the reader's other failed saves.
QString printFailure(const char *cause)
{
    return QStringLiteral("文档未能打印：") + QString::fromUtf8(cause);
}

} // namespace

// ---------------------------------------------------------------------------
// Copies and packs

TEST(DocumentSaving, CopyGivesTheSameBytesAndProgressReachesOne)
{
    const QString base = t::freshFolder("save-copy");
    const QByteArray bytes = t::randomBytes(2600000, 7); // several copy blocks
    ASSERT_TRUE(t::writeFile(base + "/source.pdf", bytes));
    double last = 0;
    int reports = 0;
    const Outcome out = DocumentSaving::copyFile(base + "/source.pdf", base + "/copy.pdf", kGoOn,
                                                 [&](double f) { last = f, ++reports; });
    EXPECT_EQ(out.kind, Outcome::Saved) << out.reason.toStdString();
    EXPECT_EQ(t::readFile(base + "/copy.pdf"), bytes);
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(reports, 3);
}

// A save that stops midway, by a failure or a cancel, leaves the file
// that stood at the target as it was and nothing beside it.
TEST(DocumentSaving, StoppedCopiesLeaveTheOldFileAndNoPart)
{
    const QString base = t::freshFolder("save-stopped");
    const QString target = base + "/out/report.pdf";
    ASSERT_TRUE(t::writeFile(target, "the old report"));

    {
        SCOPED_TRACE("read error after the first block");
        FailingDevice source((1 << 20) + 5);
        const Outcome out = DocumentSaving::copyDevice(source, 3 << 20, target, kGoOn, {});
        EXPECT_EQ(out.kind, Outcome::Failed);
        EXPECT_TRUE(out.reason.contains("Input/output error")) << out.reason.toStdString();
    }
    {
        SCOPED_TRACE("source shorter than its size");
        QBuffer source;
        source.setData(QByteArray(1000, 'y'));
        source.open(QIODevice::ReadOnly);
        EXPECT_EQ(DocumentSaving::copyDevice(source, 5000, target, kGoOn, {}).kind, Outcome::Failed);
    }
    {
        SCOPED_TRACE("cancelled after the first block");
        ASSERT_TRUE(t::writeFile(base + "/big.pdf", t::randomBytes(3 << 20, 3)));
        std::atomic<bool> cancelled{false};
        const Outcome out = DocumentSaving::copyFile(base + "/big.pdf", target, cancelled,
                                                     [&](double) { cancelled.store(true); });
        EXPECT_EQ(out.kind, Outcome::Cancelled);
    }
    EXPECT_EQ(t::readFile(target), QByteArray("the old report"));
    EXPECT_EQ(entriesOf(base + "/out"), std::vector<QString>{"report.pdf"});

    {
        SCOPED_TRACE("missing source, missing folder");
        const Outcome noSource = DocumentSaving::copyFile(base + "/gone.pdf", target, kGoOn, {});
        EXPECT_EQ(noSource.kind, Outcome::Failed);
        EXPECT_FALSE(noSource.reason.isEmpty());
        EXPECT_EQ(DocumentSaving::copyFile(base + "/big.pdf", base + "/none/x.pdf", kGoOn, {}).kind,
                  Outcome::Failed);
        EXPECT_EQ(t::readFile(target), QByteArray("the old report"));
    }
}

TEST(DocumentSaving, PackedFolderUnpacksIntoTheSamePieces)
{
    const QString base = t::freshFolder("save-pack");
    const QString folder = t::makePackageFolder(base + "/cache", "73021", 3, 4);
    QDir().mkpath(base + "/out");
    double last = 0;
    const Outcome out = DocumentSaving::packFolder(folder, base + "/out/73021.xdf", kGoOn, [&](double f) { last = f; });
    ASSERT_EQ(out.kind, Outcome::Saved) << out.reason.toStdString();
    EXPECT_EQ(last, 1.0);
    expectUnpacksInto(base + "/out/73021.xdf", folder, base + "/back");
}

TEST(DocumentSaving, StoppedPacksLeaveTheOldArchiveAndNoPart)
{
    const QString base = t::freshFolder("save-pack-stopped");
    const QString target = base + "/out/555.xdf";
    ASSERT_TRUE(t::writeFile(target, "previous archive"));

    // A member beyond the packer's limit fails after the others are packed.
    const QString huge = t::makePackageFolder(base + "/cache", "555", 2, 3);
    {
        QFile f(huge + "/2/huge.ebt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(XDF_MAX_MEMBER_SIZE) + 1)); // sparse
    }
    const Outcome failed = DocumentSaving::packFolder(huge, target, kGoOn, {});
    EXPECT_EQ(failed.kind, Outcome::Failed);
    EXPECT_FALSE(failed.reason.isEmpty());

    const QString folder = t::makePackageFolder(base + "/cache", "556", 2, 3);
    std::atomic<bool> cancelled{false};
    const Outcome stopped =
        DocumentSaving::packFolder(folder, target, cancelled, [&](double) { cancelled.store(true); });
    EXPECT_EQ(stopped.kind, Outcome::Cancelled);

    EXPECT_EQ(t::readFile(target), QByteArray("previous archive"));
    EXPECT_EQ(entriesOf(base + "/out"), std::vector<QString>{"555.xdf"});

    // A folder that cannot be written to names the system's reason.
    const Outcome noFolder = DocumentSaving::packFolder(folder, base + "/none/556.xdf", kGoOn, {});
    EXPECT_EQ(noFolder.kind, Outcome::Failed);
    EXPECT_TRUE(noFolder.reason.contains(qt_error_string(ENOENT))) << noFolder.reason.toStdString();
}

// A save killed outright (kill -9) at any moment leaves at the target the
// old file whole or the new one whole, never a mix or a cut: both kinds of
// save write beside the target and rename over it. The saves run in a
// child process killed after a random delay spread over the save's time.
TEST(DocumentSaving, KilledSavesLeaveTheOldFileOrTheNewOneWhole)
{
    const QString base = t::freshFolder("save-killed");
    const QString folder = t::makePackageFolder(base + "/cache", "557", 3, 20);
    ASSERT_TRUE(t::writeFile(base + "/source.pdf", t::randomBytes(6 << 20, 11)));
    const struct {
        const char *name;
        std::function<Outcome(const QString &target)> save;
    } saves[] = {
        {"copy", [&](const QString &target) { return DocumentSaving::copyFile(base + "/source.pdf", target, kGoOn, {}); }},
        {"pack", [&](const QString &target) { return DocumentSaving::packFolder(folder, target, kGoOn, {}); }},
    };
    for (const auto &save : saves) {
        SCOPED_TRACE(save.name);
        // The new file as an uninterrupted save writes it, and how long that takes.
        const QString fresh = base + "/fresh-" + save.name;
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(save.save(fresh).kind, Outcome::Saved);
        const qint64 span = std::max<qint64>(timer.nsecsElapsed() / 1000, 1000);
        const QByteArray newBytes = t::readFile(fresh);
        const QByteArray oldBytes = t::randomBytes(int(newBytes.size() / 2), 5);

        const QString out = base + "/out-" + save.name;
        const QString target = out + "/target";
        int kept = 0, replaced = 0, leftovers = 0;
        for (int round = 0; round < 20; ++round) {
            QDir(out).removeRecursively();
            ASSERT_TRUE(t::writeFile(target, oldBytes));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                _exit(save.save(target).kind == Outcome::Saved ? 0 : 1);
            // From before the save begins to after it ends.
            usleep(useconds_t(QRandomGenerator::global()->bounded(span * 2)));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            const QByteArray now = t::readFile(target);
            ASSERT_TRUE(now == oldBytes || now == newBytes) << "round " << round << ": " << now.size() << " bytes";
            ++(now == oldBytes ? kept : replaced);
            leftovers += int(QDir(out).entryList(QDir::Files | QDir::Hidden).size()) - 1;
        }
        // A save killed before its rename may leave its temporary file
        // beside the target; the target itself is never touched.
        std::printf("%s: %d killed saves, the old file whole %d times, the new one whole %d times, %d temporary "
                    "files left\n",
                    save.name, kept + replaced, kept, replaced, leftovers);
    }
}

TEST(DocumentSaving, JobReportsOnTheMainThreadAndCancels)
{
    QObject owner;
    std::vector<Outcome::Kind> done;
    // The first job waits until cancelled; the second runs after it.
    DocumentSaving::Job first(
        [](const std::atomic<bool> &cancelled, const DocumentSaving::Progress &) {
            while (!cancelled.load())
                QThread::msleep(1);
            return Outcome{Outcome::Cancelled, {}};
        },
        &owner, {}, [&](const Outcome &o) { done.push_back(o.kind); });
    DocumentSaving::Job second([](const std::atomic<bool> &, const DocumentSaving::Progress &) { return Outcome{Outcome::Saved, {}}; },
                               &owner, {}, [&](const Outcome &o) { done.push_back(o.kind); });
    EXPECT_TRUE(first.running());
    first.cancel();
    ASSERT_TRUE(t::waitUntil([&] { return done.size() == 2; }));
    EXPECT_EQ(done, (std::vector<Outcome::Kind>{Outcome::Cancelled, Outcome::Saved}));
    EXPECT_FALSE(first.running());
}

// ---------------------------------------------------------------------------
// Sheets

TEST(PrintLayout, PagesKeepTheirAspectAndTurnToTheSheet)
{
    struct Case {
        const char *what;
        QSizeF image;
        QRectF area;
        bool turned;
        QRectF target;
    };
    const Case cases[] = {
        {"same shape fills the area", {600, 800}, {0, 0, 300, 400}, false, {0, 0, 300, 400}},
        {"narrower page is centred across", {300, 800}, {0, 0, 600, 800}, false, {150, 0, 300, 800}},
        {"wider page is centred down", {800, 400}, {10, 20, 800, 800}, false, {10, 220, 800, 400}},
        {"portrait page on landscape sheet turns", {600, 800}, {0, 0, 1600, 1200}, true, {0, 0, 1600, 1200}},
        {"landscape page on portrait sheet turns", {842, 595}, {0, 0, 595, 842}, true, {0, 0, 595, 842}},
        {"square page never turns", {500, 500}, {0, 0, 1000, 600}, false, {200, 0, 600, 600}},
        {"square sheet never turns", {400, 800}, {0, 0, 800, 800}, false, {200, 0, 400, 800}},
        {"empty image", {0, 800}, {0, 0, 800, 800}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qn::PrintPlacement p = qn::placePrintedPage(c.image, c.area);
        EXPECT_EQ(p.turned, c.turned);
        EXPECT_NEAR(p.target.x(), c.target.x(), 1e-6);
        EXPECT_NEAR(p.target.y(), c.target.y(), 1e-6);
        EXPECT_NEAR(p.target.width(), c.target.width(), 1e-6);
        EXPECT_NEAR(p.target.height(), c.target.height(), 1e-6);
    }
    EXPECT_EQ(qn::printOrientation(842, 595), QPageLayout::Landscape);
    EXPECT_EQ(qn::printOrientation(595, 842), QPageLayout::Portrait);
    EXPECT_EQ(qn::printOrientation(500, 500), QPageLayout::Portrait);
}

// The sheets a job paints, sheet by sheet, and how many in a row share a
// page (the sheets painted from one image).
TEST(PrintLayout, ChosenRangeCopiesAndOrder)
{
    struct Case {
        const char *what;
        int from, to, count, copies;
        bool collate, lastFirst;
        std::vector<int> pages;
    };
    const Case cases[] = {
        {"all pages", 0, 0, 3, 1, true, false, {0, 1, 2}},
        {"pages 3 to 4 of 10", 3, 4, 10, 1, true, false, {2, 3}},
        {"range past the end is clamped", 2, 9, 3, 1, true, false, {1, 2}},
        {"collated copies", 1, 2, 5, 2, true, false, {0, 1, 0, 1}},
        {"uncollated copies", 1, 2, 5, 2, false, false, {0, 0, 1, 1}},
        {"last page first", 0, 0, 3, 1, true, true, {2, 1, 0}},
        {"collated copies, last page first", 2, 4, 5, 2, true, true, {3, 2, 1, 3, 2, 1}},
        {"uncollated copies, last page first", 1, 2, 5, 3, false, true, {1, 1, 1, 0, 0, 0}},
        {"copies of one page, collated", 4, 4, 5, 3, true, false, {3, 3, 3}},
        {"no copies asked is one", 1, 2, 5, 0, true, false, {0, 1}},
        {"no pages", 0, 0, 0, 1, true, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qn::PrintedSheets sheets(c.from, c.to, c.count, c.copies, c.collate, c.lastFirst);
        ASSERT_EQ(sheets.count(), qint64(c.pages.size()));
        for (size_t i = 0; i < c.pages.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sheets.page(qint64(i)), c.pages[i]);
            size_t same = 1;
            while (i + same < c.pages.size() && c.pages[i + same] == c.pages[i])
                ++same;
            EXPECT_EQ(sheets.sameFrom(qint64(i)), qint64(same));
        }
    }

    // 999 copies of 100,000 pages: nothing is laid out ahead.
    const qn::PrintedSheets collated(0, 0, 100000, 999, true);
    EXPECT_EQ(collated.count(), 99900000);
    EXPECT_EQ(collated.page(99899999), 99999);
    EXPECT_EQ(collated.page(100000 * 500 + 7), 7);
    const qn::PrintedSheets uncollated(0, 0, 100000, 999, false, true);
    EXPECT_EQ(uncollated.page(0), 99999);
    EXPECT_EQ(uncollated.page(999 * 5 + 998), 99994);
    EXPECT_EQ(uncollated.sameFrom(999 * 5 + 990), 9);
    EXPECT_LE(sizeof(qn::PrintedSheets), 32u);

    // Taken from the printer; copies the printer makes itself are its own.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 3);
    printer.setCopyCount(2);
    printer.setCollateCopies(false);
    printer.setPageOrder(QPrinter::LastPageFirst);
    ASSERT_FALSE(printer.supportsMultipleCopies());
    const qn::PrintedSheets printed = qn::PrintedSheets::of(printer, 5);
    EXPECT_EQ(printed.count(), 4);
    EXPECT_EQ(printed.page(0), 2);
    EXPECT_EQ(printed.page(3), 1);
    const qn::PrintedSheets once = qn::PrintedSheets::of(printer, 5, true);
    EXPECT_EQ(once.count(), 2);
    EXPECT_EQ(once.page(0), 2);
}

TEST(PrintView, RendersAtFourTimesThePageSize)
{
    const QString path =
        t::writePdfPages(t::freshFolder("print-size") + "/p.pdf", {QSizeF(600, 800), QSizeF(14400, 14400)});
    EXPECT_EQ(renderedPage(path, 0).size(), QSize(2400, 3200));
    EXPECT_EQ(renderedPage(path, 7).size(), QSize(2400, 3200)) << "a page out of range prints page 0";
    // The largest page a file can state would need 13 GB at four times its size.
    const QImage huge = renderedPage(path, 1);
    EXPECT_LE(double(huge.width()) * huge.height(), qn::MuPrintView::kMaxPrintPixels);
    EXPECT_GE(huge.width(), 8000);
}

// The printed PDF holds one sheet per chosen page and copy, in order, each
// looking like its page.
TEST(PrintView, PrintsEveryPageToAPdfThatMatchesTheSource)
{
    const QString base = t::freshFolder("print-pdf");
    const QString source = writeMarkedPdf(base + "/marked.pdf");
    auto opening = qn::DocumentSession::open(source, {});
    ASSERT_TRUE(opening && opening->session);
    const QImage pages[] = {renderedPage(source, 0), renderedPage(source, 1), renderedPage(source, 2)};

    const struct {
        const char *what;
        int from, to, copies;
        bool collate, lastFirst;
        std::vector<int> sheets;
    } cases[] = {
        {"every page", 0, 0, 1, true, false, {0, 1, 2}},
        {"a range", 2, 3, 1, true, false, {1, 2}},
        {"collated copies", 0, 0, 2, true, false, {0, 1, 2, 0, 1, 2}},
        // Consecutive sheets of one page share its image.
        {"uncollated copies of a range", 1, 2, 2, false, false, {0, 0, 1, 1}},
        {"uncollated copies, last page first", 0, 0, 2, false, true, {2, 2, 1, 1, 0, 0}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = base + QStringLiteral("/printed-%1.pdf").arg(n++);
        auto printer = t::pdfPrinter(out);
        printer->setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
        printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        if (c.from > 0) {
            printer->setPrintRange(QPrinter::PageRange);
            printer->setFromTo(c.from, c.to);
        }
        printer->setCopyCount(c.copies);
        printer->setCollateCopies(c.collate);
        printer->setPageOrder(c.lastFirst ? QPrinter::LastPageFirst : QPrinter::FirstPageFirst);
        qn::MuPrintView view(opening->session);
        std::vector<double> fractions;
        ASSERT_TRUE(printAndWait(view, printer, [&](double f) { fractions.push_back(f); }));
        ASSERT_EQ(fractions.size(), c.sheets.size()) << "told once a sheet";
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_EQ(view.currentPage(), c.sheets.back());
        EXPECT_EQ(view.heldImages(), 0);
        ASSERT_EQ(pageCountOf(out), int(c.sheets.size()));
        for (size_t sheet = 0; sheet < c.sheets.size(); ++sheet) {
            SCOPED_TRACE(sheet);
            const int page = c.sheets[sheet];
            const QImage got = renderedPage(out, int(sheet));
            const Difference d = compare(pages[page], got);
            EXPECT_LT(d.mean, 1.0);
            // A page printed in another page's place differs far more.
            EXPECT_GT(compare(pages[(page + 1) % 3], got).mean, 4 * d.mean + 1);
        }
    }
    EXPECT_EQ(entriesOf(base), (std::vector<QString>{"marked.pdf", "printed-0.pdf", "printed-1.pdf", "printed-2.pdf",
                                                     "printed-3.pdf", "printed-4.pdf"}));
}

// What a run killed while printing left beside the file, its part of a
// process no longer running, goes with the next print to that file; a
// running process's part, another file's and a name that is no part of
// ours stay.
TEST(PrintView, APartLeftByAKilledRunGoesWithTheNextPrint)
{
    const QString base = t::freshFolder("print-left");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 2, QSizeF(600, 800)), {});
    ASSERT_TRUE(opening && opening->session);
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const QString dead = QString::number(gone), running = QString::number(getppid());
    const struct {
        QString name;
        bool stays;
    } cases[] = {
        {"printed.pdf.part-" + dead, false},
        {"printed.pdf.part-" + running, true},
        {"other.pdf.part-" + dead, true},
        {"printed.pdf.part-" + dead + "x", true},
        {"printed.pdf.part-+" + dead, true},
        {"printed.pdf.part-" + dead + ".aB3xZ9", false},
        {"printed.pdf.part-" + running + ".aB3xZ9", true},
        {"printed.pdf.part-" + dead + ".aB3xZ", true},
        {"printed.pdf.part-" + dead + ".aB3x-9", true},
    };
    for (const auto &c : cases)
        ASSERT_TRUE(t::writeFile(base + "/" + c.name, "left"));
    // A name of pattern characters matches nothing but itself.
    ASSERT_TRUE(t::writeFile(base + "/[p]rinted.pdf.part-" + dead, "left"));
    qn::MuPrintView view(opening->session);
    ASSERT_TRUE(printAndWait(view, t::pdfPrinter(base + "/printed.pdf")));
    ASSERT_TRUE(printAndWait(view, t::pdfPrinter(base + "/[p]rinted.pdf")));
    const std::vector<QString> left = entriesOf(base);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(std::find(left.begin(), left.end(), c.name) != left.end(), c.stays);
    }
    EXPECT_EQ(std::count(left.begin(), left.end(), "[p]rinted.pdf.part-" + dead), 0);
    EXPECT_EQ(pageCountOf(base + "/printed.pdf"), 2);
}

// Printing to a file writes it aside under a name no one can guess, never
// through a link planted beside it; a file printed over keeps its mode, and
// a target that is a link to a file has that file replaced, the link kept.
TEST(PrintView, PrintingToAFileNeverWritesThroughALinkAndKeepsTheTargetsMode)
{
    const QString base = t::freshFolder("print-links");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 2, QSizeF(600, 800)), {});
    ASSERT_TRUE(opening && opening->session);
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const auto modeOf = [](const QString &path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const auto isLink = [](const QString &path) { return QFileInfo(path).isSymLink(); };
    const struct {
        const char *what;
        const char *planted;  // a link to "victim.pdf" made beside the target before printing
        int targetMode;       // the mode of an earlier "out.pdf"; 0: none
        bool targetIsLink;    // "out.pdf" a link to "victim.pdf"
    } cases[] = {
        {"a link at the name of an earlier run's part", "out.pdf.part-%1", 0, false},
        {"a link at the name of an earlier run's part, over a file", "out.pdf.part-%1", 0644, false},
        {"a file of the owner only", nullptr, 0600, false},
        {"a file of the group", nullptr, 0640, false},
        {"a target that is a link to a file", nullptr, 0, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = base + QStringLiteral("/%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString out = folder + "/out.pdf", victim = folder + "/victim.pdf";
        ASSERT_TRUE(t::writeFile(victim, "victim"));
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        if (c.planted)
            ASSERT_TRUE(QFile::link("victim.pdf", folder + "/" + QString::fromLatin1(c.planted).arg(pid)));
        if (c.targetMode) {
            ASSERT_TRUE(t::writeFile(out, "old"));
            ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), mode_t(c.targetMode)), 0);
        }
        if (c.targetIsLink)
            ASSERT_TRUE(QFile::link("victim.pdf", out));
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

        qn::MuPrintView view(opening->session);
        ASSERT_TRUE(printAndWait(view, t::pdfPrinter(out)));
        EXPECT_EQ(modeOf(victim), 0600);
        if (c.targetIsLink) {
            EXPECT_TRUE(isLink(out)) << "the link stays";
            EXPECT_EQ(pageCountOf(victim), 2) << "the file it leads to is printed to";
        } else {
            EXPECT_FALSE(isLink(out));
            EXPECT_EQ(pageCountOf(out), 2);
            EXPECT_EQ(t::readFile(victim), "victim") << "nothing written through a link";
            if (c.targetMode)
                EXPECT_EQ(modeOf(out), c.targetMode) << "the file printed over keeps its mode";
        }
        QStringList after = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        if (!before.contains("out.pdf"))
            after.removeOne("out.pdf");
        EXPECT_EQ(after, before) << "nothing left aside";
    }
}

// A job stopped halfway, by its cancel, by closing its tab or by the
// application's end, leaves the earlier file as it was and nothing aside;
// only the cancel is told, and only once the painting is put down.
TEST(PrintView, StoppedJobsLeaveTheEarlierFileAndNothingAside)
{
    const QString base = t::freshFolder("print-stopped");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 12, QSizeF(600, 800)), {});
    ASSERT_TRUE(opening && opening->session);
    auto printer = t::pdfPrinter(base + "/printed.pdf");
    {
        qn::MuPrintView view(opening->session);
        ASSERT_TRUE(printAndWait(view, printer));
    }
    const QByteArray before = t::readFile(base + "/printed.pdf");
    ASSERT_FALSE(before.isEmpty());

    enum class Stop { Cancel, CloseTheTab, TheApplicationEnds };
    const struct {
        const char *what;
        Stop stop;
    } cases[] = {
        {"cancel", Stop::Cancel},
        {"closing the tab", Stop::CloseTheTab},
        {"the application's end", Stop::TheApplicationEnds},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto view = std::make_unique<qn::MuPrintView>(opening->session);
        std::optional<bool> printed;
        int sheets = 0;
        ASSERT_TRUE(view->printPages(
            printer,
            [&](double) {
                if (++sheets != 2)
                    return;
                // Later, as the window delivers a click or a close.
                QTimer::singleShot(0, [&] {
                    if (c.stop == Stop::Cancel)
                        view->cancel();
                    else if (c.stop == Stop::CloseTheTab)
                        view.reset();
                    else
                        qn::MuPrintView::finishPainting();
                });
            },
            [&](bool whole) { printed = whole; }));
        ASSERT_TRUE(t::waitUntil([&] { return sheets >= 2; }));
        ASSERT_TRUE(t::waitUntil([&] { return qn::MuPrintView::paintingThreads() == 0; }));
        if (c.stop == Stop::CloseTheTab) {
            t::settleEngineQueue();
            EXPECT_FALSE(printed.has_value()) << "a view gone is told nothing";
        } else {
            ASSERT_TRUE(t::waitUntil([&] { return printed.has_value(); }));
            EXPECT_FALSE(*printed);
            EXPECT_FALSE(view->printing());
        }
        EXPECT_LT(sheets, 12);
        EXPECT_EQ(t::readFile(base + "/printed.pdf"), before);
        EXPECT_EQ(entriesOf(base), (std::vector<QString>{"p.pdf", "printed.pdf"}));
    }
}

// A job that could not make its output says so, with the cause the system
// gave, and leaves the earlier file as it was and nothing beside it.
TEST(PrintView, AFailedJobSaysWhyAndLeavesNothingBesideTheTarget)
{
    using Step = qn::MuPrintView::FileStep;
    const QString base = t::freshFolder("print-failed");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 3, QSizeF(300, 400)), {});
    ASSERT_TRUE(opening && opening->session);
    const QString out = t::freshFolder("print-failed-out");
    ASSERT_TRUE(t::writeFile(out + "/printed.pdf", "earlier"));
    const QString refused = QStringLiteral("文档未能打印：打印机拒绝了打印任务");

    enum class Printer { File, RefusesTheJob, RefusesASheet };
    const struct {
        const char *what;
        Printer printer;
        Step step;
        int error; // 0: none made to fail
        QString failure;
    } cases[] = {
        {"no permission to make the file", Printer::File, Step::Open, EACCES, printFailure("没有写入权限")},
        {"the folder made unwritable mid-job", Printer::File, Step::Write, EPERM, printFailure("没有写入权限")},
        {"the disk made read-only mid-job", Printer::File, Step::Write, EROFS, printFailure("磁盘是只读的")},
        {"the disk fills while sheets are written", Printer::File, Step::Write, ENOSPC, printFailure("磁盘空间不足")},
        {"the disk fills as the file is made durable", Printer::File, Step::Sync, EDQUOT, printFailure("磁盘空间不足")},
        {"the file cannot be put in place", Printer::File, Step::Rename, EACCES, printFailure("没有写入权限")},
        {"the printer refuses the job", Printer::RefusesTheJob, Step::Open, 0, refused},
        {"the printer refuses a sheet", Printer::RefusesASheet, Step::Open, 0, refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const FailingFileStep failing(c.step, c.error);
        std::shared_ptr<QPrinter> printer = t::pdfPrinter(out + "/printed.pdf");
        if (c.printer != Printer::File) {
            auto watched = std::make_shared<WatchedPrinter>();
            if (c.printer == Printer::RefusesTheJob)
                watched->engine.refuseBegin();
            else
                watched->engine.refuseNewPages();
            printer = watched;
        }
        qn::MuPrintView view(opening->session);
        std::optional<bool> printed;
        ASSERT_TRUE(view.printPages(printer, {}, [&](bool whole) { printed = whole; }));
        ASSERT_TRUE(t::waitUntil([&] { return printed.has_value(); }, 180000));
        EXPECT_FALSE(*printed);
        EXPECT_EQ(view.failure(), c.failure);
        EXPECT_EQ(t::readFile(out + "/printed.pdf"), "earlier");
        EXPECT_EQ(entriesOf(out), std::vector<QString>{"printed.pdf"});
        ASSERT_TRUE(t::waitUntil([&] { return qn::MuPrintView::paintingThreads() == 0; }, 180000));
    }

    // Then a job that is let through prints, and says nothing.
    qn::MuPrintView view(opening->session);
    ASSERT_TRUE(printAndWait(view, t::pdfPrinter(out + "/printed.pdf")));
    EXPECT_EQ(view.failure(), QString());
    EXPECT_EQ(pageCountOf(out + "/printed.pdf"), 3);
    EXPECT_EQ(entriesOf(out), std::vector<QString>{"printed.pdf"});
}

// While a job waits for its pages the window answers: a click elsewhere
// is handled at once, and the panel's cancel button stops the job.
TEST(PrintView, TheWindowAnswersWhileTheJobWaits)
{
    const QString base = t::freshFolder("print-panel");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 12, QSizeF(600, 800)), {});
    ASSERT_TRUE(opening && opening->session);
    auto printer = t::pdfPrinter(base + "/printed.pdf");

    QWidget window;
    window.resize(400, 200);
    auto *panel = new QWidget(&window);
    panel->setGeometry(0, 0, 200, 200);
    auto *cancel = new QPushButton(QStringLiteral("cancel"), panel);
    auto *elsewhere = new QPushButton(QStringLiteral("elsewhere"), &window);
    elsewhere->setGeometry(200, 0, 200, 200);
    window.show();
    qn::MuPrintView view(opening->session);
    int elsewhereClicks = 0;
    int sheetsAtClick = -1;
    int sheets = 0;
    QObject::connect(cancel, &QPushButton::clicked, [&] { view.cancel(); });
    QObject::connect(elsewhere, &QPushButton::clicked, [&] {
        ++elsewhereClicks;
        sheetsAtClick = sheets;
    });
    std::optional<bool> printed;
    ASSERT_TRUE(view.printPages(
        printer,
        [&](double) {
            // Clicked while the next page renders.
            if (++sheets == 2)
                QTimer::singleShot(0, [&] {
                    // Through the window, as the window system delivers them.
                    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, elsewhere->geometry().center());
                    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                                      cancel->mapTo(&window, cancel->rect().center()));
                });
        },
        [&](bool whole) { printed = whole; }));
    EXPECT_TRUE(view.printing()) << "the call returns while the job goes on";
    ASSERT_TRUE(t::waitUntil([&] { return printed.has_value(); }));
    EXPECT_FALSE(*printed);
    EXPECT_EQ(elsewhereClicks, 1);
    EXPECT_EQ(sheetsAtClick, 2) << "handled while the job was still on its pages";
    EXPECT_LT(sheets, 12);
    EXPECT_FALSE(view.printing());
    EXPECT_FALSE(QFileInfo::exists(base + "/printed.pdf"));
}

// The sheets are painted into the printer off the main thread, in order,
// and a key typed while a sheet is being painted is handled before that
// sheet is done: the toolkit's PDF output compresses each sheet's image as
// it is painted, which held the window as long.
TEST(PrintView, SheetsArePaintedOffTheMainThreadWhileTheWindowAnswers)
{
    const QString base = t::freshFolder("print-thread");
    auto opening = qn::DocumentSession::open(
        t::writePdfPages(base + "/p.pdf", {QSizeF(300, 400), QSizeF(320, 400), QSizeF(340, 400)}), {});
    ASSERT_TRUE(opening && opening->session);
    QLineEdit typed;
    typed.show();
    auto printer = std::make_shared<WatchedPrinter>();
    printer->engine.typeInto(&typed);
    printer->setCopyCount(2);
    printer->setCollateCopies(false);
    qn::MuPrintView view(opening->session);
    std::vector<double> fractions;
    ASSERT_TRUE(printAndWait(view, printer, [&](double f) { fractions.push_back(f); }));

    // Each page 4x its size, on two sheets each.
    const std::vector<QSize> images = {{1200, 1600}, {1200, 1600}, {1280, 1600}, {1280, 1600}, {1360, 1600},
                                       {1360, 1600}};
    const std::vector<WatchedEngine::Sheet> sheets = printer->engine.sheets();
    ASSERT_EQ(sheets.size(), images.size());
    for (size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sheets[i].image, images[i]);
        EXPECT_FALSE(sheets[i].onMainThread);
        EXPECT_TRUE(sheets[i].answered) << "the key typed during the sheet waited for it";
    }
    EXPECT_EQ(typed.text(), QStringLiteral("aaaaaa"));
    EXPECT_EQ(printer->engine.newPages(), 5);
    EXPECT_TRUE(printer->engine.ended());
    EXPECT_FALSE(printer->engine.aborted());
    EXPECT_EQ(fractions, (std::vector<double>{1 / 6.0, 2 / 6.0, 3 / 6.0, 4 / 6.0, 5 / 6.0, 1.0}));
    EXPECT_EQ(view.currentPage(), 2);
    EXPECT_EQ(qn::MuPrintView::paintingThreads(), 0);
}

// However many copies are asked, a job starts at once and holds what it
// holds for one: the order of its sheets is worked out as they are painted.
TEST(PrintView, ManyCopiesCostNothingAhead)
{
    const QString base = t::freshFolder("print-copies");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 5000, QSizeF(10, 10)), {});
    ASSERT_TRUE(opening && opening->session);
    for (const bool collate : {true, false}) {
        SCOPED_TRACE(collate ? "collated" : "uncollated");
        auto printer = std::make_shared<WatchedPrinter>();
        printer->engine.hold(true);
        printer->setCopyCount(999);
        printer->setCollateCopies(collate);
        qn::MuPrintView view(opening->session);
        std::optional<bool> printed;
        const size_t before = t::heapInUse();
        ASSERT_TRUE(view.printPages(printer, {}, [&](bool whole) { printed = whole; }));
        const size_t after = t::heapInUse();
        // A list of the sheets would take 20 MB.
        EXPECT_LT(after > before ? after - before : 0, size_t(4) << 20);
        ASSERT_TRUE(t::waitUntil([&] { return printer->engine.painting(); }, 180000));
        view.cancel();
        printer->engine.hold(false);
        ASSERT_TRUE(t::waitUntil([&] { return printed.has_value(); }, 180000));
        ASSERT_TRUE(t::waitUntil([&] { return qn::MuPrintView::paintingThreads() == 0; }, 180000));
    }
}

// Copies of a page are painted far faster than the window could be told of
// each: every sheet is painted, and the window told at most once a
// thousandth of the job and once a page, the last time at the end.
TEST(PrintView, ManyCopiesAreToldOnceAThousandth)
{
    const QString base = t::freshFolder("print-told");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 2, QSizeF(10, 10)), {});
    ASSERT_TRUE(opening && opening->session);
    auto printer = std::make_shared<WatchedPrinter>();
    printer->setCopyCount(5000);
    printer->setCollateCopies(false);
    qn::MuPrintView view(opening->session);
    std::vector<double> fractions;
    std::optional<bool> printed;
    ASSERT_TRUE(view.printPages(printer, [&](double f) { fractions.push_back(f); }, [&](bool whole) { printed = whole; }));
    ASSERT_TRUE(t::waitUntil([&] { return printed.has_value(); }, 180000));
    EXPECT_TRUE(*printed);
    EXPECT_EQ(printer->engine.sheets().size(), 10000u);
    EXPECT_EQ(printer->engine.newPages(), 9999);
    EXPECT_LE(fractions.size(), 1002u);
    EXPECT_GE(fractions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_EQ(view.currentPage(), 1);
}

// While a sheet is being painted, no other page is asked of the engine:
// only that sheet's image is held. Cancelling, or closing the tab, while
// it is painted returns at once; the sheet is put down, the job aborted and
// ended, and the printer let go.
TEST(PrintView, ASheetBeingPaintedHoldsTheOnlyImageAndStoppingDoesNotWaitForIt)
{
    const QString base = t::freshFolder("print-held");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 6, QSizeF(300, 400)), {});
    ASSERT_TRUE(opening && opening->session);
    const std::shared_ptr<qn::DocumentSession> session = opening->session;
    const struct {
        const char *what;
        bool close;
    } cases[] = {{"cancel", false}, {"closing the tab", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        t::settleEngineQueue();
        const int pixmaps = qn::livePageEngineObjects().pixmaps;
        auto printer = std::make_shared<WatchedPrinter>();
        printer->engine.hold(true);
        auto view = std::make_unique<qn::MuPrintView>(session);
        std::optional<bool> printed;
        ASSERT_TRUE(view->printPages(printer, {}, [&](bool whole) { printed = whole; }));
        ASSERT_TRUE(t::waitUntil([&] { return printer->engine.painting(); }));
        // Whatever the job would ask of the engine next has been asked and
        // drawn by now.
        for (int i = 0; i < 3; ++i) {
            session->queue().sync([] {});
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(view->heldImages(), 1);
        EXPECT_EQ(qn::livePageEngineObjects().pixmaps, pixmaps + 1) << "the painted sheet's image alone";

        if (c.close)
            view.reset();
        else
            view->cancel();
        EXPECT_TRUE(printer->engine.painting()) << "returned without waiting for the sheet";
        EXPECT_FALSE(printed.has_value());
        printer->engine.hold(false);
        ASSERT_TRUE(t::waitUntil([&] { return qn::MuPrintView::paintingThreads() == 0; }));
        t::settleEngineQueue();
        EXPECT_EQ(printed, c.close ? std::nullopt : std::optional<bool>(false));
        EXPECT_EQ(printer->engine.sheets().size(), 1u);
        EXPECT_EQ(printer->engine.newPages(), 0);
        EXPECT_TRUE(printer->engine.aborted());
        EXPECT_TRUE(printer->engine.ended());
        EXPECT_EQ(printer.use_count(), 1) << "the job let the printer go";
        EXPECT_EQ(qn::livePageEngineObjects().pixmaps, pixmaps);
    }
}

// ---------------------------------------------------------------------------
// The controller

namespace {

std::unique_ptr<MuDocumentController> openedLocal(const QString &path)
{
    t::writeScreenInfo(900, 840);
    std::unique_ptr<MuDocumentController> c(MuDocumentController::initWithType_filename_path(
        "local", QFileInfo(path).completeBaseName(), path, [](const QString &, const QString &) {}));
    t::showWithArea(c.get(), 900, 840);
    EXPECT_TRUE(t::waitUntil([&] { return c->docRef != nullptr; }));
    return c;
}

// Chooses target in the controller's save panel and confirms.
void confirmSave(MuDocumentController *c, const QString &target)
{
    ASSERT_TRUE(c->savePanel);
    c->savePanel->selectFile(target);
    static_cast<QDialog *>(c->savePanel.data())->accept(); // the panel's own accept
}

} // namespace

TEST(DocumentControllerSaving, LocalCopyThroughThePanel)
{
    const QString base = t::freshFolder("ctl-save-local");
    const QString source = writeMarkedPdf(base + "/in/scan.pdf");
    auto c = openedLocal(source);
    qn::CollectionFileModel record;
    record.fileName = "Report";
    record.fileFormat = "PDF";
    record.fileRealPath = source;
    c->collectionFileModel = record;

    c->saveFile();
    ASSERT_TRUE(c->savePanel);
    EXPECT_EQ(c->savePanel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(c->savePanel->acceptMode(), QFileDialog::AcceptSave);
    // Titled in the interface's language, as the menu names the command.
    EXPECT_EQ(c->savePanel->windowTitle(), "另存为");
    EXPECT_EQ(c->savePanel->nameFilters(), (QStringList{"pdf (*.pdf)", "* (*)"})) << "pdf first, any type allowed";
    EXPECT_TRUE(c->savePanel->selectedFiles().value(0).endsWith("/Report.pdf"));
    QDir().mkpath(base + "/out");
    confirmSave(c.get(), base + "/out/Report.pdf");
    ASSERT_TRUE(t::waitUntil([&] { return !c->busySavingOrPrinting(); }));
    EXPECT_EQ(t::readFile(base + "/out/Report.pdf"), t::readFile(source));
    EXPECT_FALSE(c->alertSheet);
    EXPECT_TRUE(c->progressView && c->progressView->isHidden());

    // A source gone by the time the copy runs: the reason in a sheet.
    c->collectionFileModel->fileRealPath = base + "/in/moved.pdf";
    c->saveFile();
    confirmSave(c.get(), base + "/out/Second.pdf");
    ASSERT_TRUE(t::waitUntil([&] { return bool(c->alertSheet); }));
    EXPECT_EQ(c->alertSheet->text(), "提示");
    EXPECT_TRUE(c->alertSheet->informativeText().startsWith("文档未能保存")) << c->alertSheet->informativeText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(base + "/out/Second.pdf"));
}

TEST(DocumentControllerSaving, UnpackedArchivePacksAsXdf)
{
    const QString base = t::freshFolder("ctl-save-xdf");
    const QString folder = t::makePackageFolder(base + "/cache", "88123", 2, 3);
    t::writeScreenInfo(900, 840);
    std::unique_ptr<MuDocumentController> c(
        MuDocumentController::initWithType_path("local-xdf", folder, [](const QString &, const QString &) {}));
    c->view()->resize(900, 840);
    // Opened: the handle stands in for the package's pages.
    const std::vector<QSizeF> sizes(2, QSizeF(500, 700));
    t::writePageSizes("88123", sizes);
    const QString pages = t::writePdfPages(base + "/pages.pdf", sizes);
    c->folderDocumentOpened("88123", "Annual", folder + "/doc.ybs", qn::MuDocRef::initWithFilename(pages), "1", "",
                            "Annual", "pdf");
    // Every piece is on disk already, as a whole fetch records it.
    c->allDownload = true;
    c->allHeadsDownload = true;

    c->saveFile();
    ASSERT_TRUE(c->savePanel) << "a whole folder goes to the panel at once";
    EXPECT_TRUE(!c->progressView || c->progressView->isHidden());
    EXPECT_TRUE(c->savePanel->selectedFiles().value(0).endsWith("/Annual.xdf"));
    EXPECT_EQ(c->savePanel->windowTitle(), "另存为");
    QDir().mkpath(base + "/out");
    confirmSave(c.get(), base + "/out/Annual.xdf");
    ASSERT_TRUE(c->progressView) << "the pack runs behind the panel";
    EXPECT_EQ(c->progressView->geometry(), QRect(300, 370, 300, 100));
    ASSERT_TRUE(t::waitUntil([&] { return !c->busySavingOrPrinting(); }));
    EXPECT_FALSE(c->alertSheet);
    expectUnpacksInto(base + "/out/Annual.xdf", folder, base + "/back");
}

TEST(DocumentControllerPrinting, DialogPrintsEveryPageInTheFirstPagesOrientation)
{
    const QString base = t::freshFolder("ctl-print");
    const QString source = writeMarkedPdf(base + "/wide.pdf", QSizeF(842, 595));
    auto c = openedLocal(source);
    EXPECT_EQ(c->layout.firstPageWidth, 842);

    c->printPDFFile();
    ASSERT_TRUE(c->printPanel);
    QPrinter *printer = c->printPanel->printer();
    EXPECT_EQ(printer->pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(c->printPanel->maxPage(), 3);
    EXPECT_TRUE(c->printPanel->testOption(QAbstractPrintDialog::PrintPageRange));
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(base + "/out.pdf");
    // Past the dialog's own settings, which would choose a real printer.
    c->printPanel->done(QDialog::Accepted);
    ASSERT_TRUE(t::waitUntil([&] { return !c->busySavingOrPrinting(); }));
    EXPECT_EQ(pageCountOf(base + "/out.pdf"), 3);
    EXPECT_TRUE(c->progressView && c->progressView->isHidden());
}

// Printing to a file in a folder where nothing can be written: the panel
// goes, an alert says the document was not printed and why, and nothing
// is left in the folder.
TEST(DocumentControllerPrinting, AFailedPrintIsToldWithItsCause)
{
    const QString base = t::freshFolder("ctl-print-failed");
    auto c = openedLocal(writeMarkedPdf(base + "/doc.pdf"));
    const QString out = t::freshFolder("ctl-print-locked");
    const t::UnwritableFolder locked(out);
    if (locked.error() == 0)
        GTEST_SKIP() << "this filesystem lets this process write in any folder; the failing steps are checked apart";

    c->printPDFFile();
    ASSERT_TRUE(c->printPanel);
    QPrinter *printer = c->printPanel->printer();
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(out + "/out.pdf");
    // Past the dialog's own settings, which would choose a real printer.
    c->printPanel->done(QDialog::Accepted);
    ASSERT_TRUE(t::waitUntil([&] { return !c->busySavingOrPrinting(); }, 180000));
    EXPECT_TRUE(c->progressView && c->progressView->isHidden());
    ASSERT_TRUE(c->alertSheet);
    // Read-only for a user, immutable for root: either way no permission.
    EXPECT_TRUE(locked.error() == EACCES || locked.error() == EPERM) << locked.error();
    EXPECT_EQ(c->alertSheet->informativeText(), printFailure("没有写入权限"));
    EXPECT_TRUE(entriesOf(out).empty());
}

// The preview's column of sheets: where each lies and which a band of the
// view touches, at the zooms that fit the sheet.
TEST(PrintPreview, SheetsLieOneUnderTheOther)
{
    qn::SheetColumn column;
    column.sheet = QSizeF(600, 800);
    column.count = 10;
    column.zoom = 0.5;
    column.viewWidth = 400;
    constexpr double g = qn::SheetColumn::kGap;
    EXPECT_EQ(column.sheetRect(0), QRectF(50, g, 300, 400));
    EXPECT_EQ(column.sheetRect(3), QRectF(50, g + 3 * (400 + g), 300, 400));
    EXPECT_EQ(column.height(), 10 * (400 + g) + g);
    const struct {
        double top, bottom;
        std::pair<int, int> sheets;
    } bands[] = {
        {0, 10, {0, -1}},                     // the gap above the first sheet
        {0, 500, {0, 1}},                     // the first and the top of the second
        {g + 400, g + 400 + g, {1, 0}},       // a gap between two sheets: none
        {g + 399, g + 401, {0, 0}},           // the first sheet's last line
        {5 * (400 + g), 5 * (400 + g) + 1000, {5, 7}}, // the fifth sheet ends where the band begins
        {9 * (400 + g) + g, 99999, {9, 9}},   // past the end
    };
    for (const auto &b : bands) {
        SCOPED_TRACE(b.top);
        const auto got = column.sheetsIn(b.top, b.bottom);
        if (b.sheets.first > b.sheets.second)
            EXPECT_GT(got.first, got.second);
        else
            EXPECT_EQ(got, b.sheets);
    }
    EXPECT_EQ(column.sheetAt(0), 0);
    EXPECT_EQ(column.sheetAt(3 * (400 + g)), 3) << "the gap above a sheet shows it first";
    EXPECT_EQ(qn::SheetColumn::fitWidth(QSizeF(600, 800), QSizeF(632, 300)), 1.0);
    EXPECT_EQ(qn::SheetColumn::fitPage(QSizeF(600, 800), QSizeF(632, 432)), 0.5);
}

// Printing, its preview and the screen hold one rule for a page an earlier
// drawing was stopped on: stopped for its time or past its memory, it
// stays refused, and neither the print nor the preview runs it again.
TEST(PrintPreview, PrintingAndThePreviewHoldAPageTheScreenRefused)
{
    using Refusal = qn::DocumentSession::PageRefusal;
    const QString base = t::freshFolder("print-retry");
    // Strokes as wide as the page: long to draw at the printed size.
    const QString path = t::writeDrawnPdf(base + "/heavy.pdf", {{300, 400, QN_FX_WIDE_STROKE, 300}});
    const struct {
        const char *what;
        int limitMs;
        size_t memory;
        Refusal stopped;
        bool drawnAgain;
    } cases[] = {
        {"stopped for time", 1, 0, Refusal::Time, false},
        {"stopped past its memory", 0, 1, Refusal::Memory, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<qn::DocumentSession> session = t::openSession(path);
        ASSERT_TRUE(session);
        // Each of them asks after the page was stopped so.
        const auto stopOnce = [&] {
            qn::DocumentSession::setWorkTurnLimitForTesting(c.limitMs);
            qn::DocumentSession::setWorkTurnMemoryForTesting(c.memory);
            session->queue().sync([&] {
                EXPECT_TRUE(session->page(0)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400), 4.0).isNull());
            });
            qn::DocumentSession::setWorkTurnLimitForTesting(0);
            qn::DocumentSession::setWorkTurnMemoryForTesting(0);
            return session->pageRefusal(0);
        };
        ASSERT_EQ(stopOnce(), c.stopped);
        // The screen's rule.
        EXPECT_EQ(session->pageRefusalHeld(0) == Refusal::None, c.drawnAgain);

        auto printer = t::pdfPrinter(base + "/printed.pdf");
        qn::MuPrintView view(session);
        std::optional<bool> printed;
        ASSERT_TRUE(view.printPages(printer, {}, [&](bool whole) { printed = whole; }));
        ASSERT_TRUE(t::waitUntil([&] { return printed.has_value(); }, 180000));
        EXPECT_TRUE(*printed);
        EXPECT_EQ(view.skippedPages().empty(), c.drawnAgain) << "the print";

        ASSERT_EQ(stopOnce(), c.stopped);
        qn::MuPrintPreview preview(session, printer);
        preview.show();
        ASSERT_TRUE(t::waitUntil([&] { return preview.drawnSheets() > 0; }, 180000));
        EXPECT_EQ(preview.heldSheets() == 1, c.drawnAgain) << "the preview";
        EXPECT_EQ(session->pageRefusal(0) == Refusal::None, c.drawnAgain);
    }
    t::settleEngineQueue();
}

// The preview shows its first sheet without waiting for the others, holds
// only the sheets in sight however far it is paged, and its print button
// prints every page.
TEST(DocumentControllerPrinting, PreviewDrawsOnlyTheSheetsInSightAndPrints)
{
    const QString base = t::freshFolder("ctl-preview");
    const QString source = t::writePdfPages(base + "/long.pdf", 60, QSizeF(600, 800));
    auto c = openedLocal(source);
    c->printPDFFile();
    ASSERT_TRUE(c->printPanel);
    QPrinter *printer = c->printPanel->printer();
    QPushButton *previewButton = nullptr;
    for (QPushButton *b : c->printPanel->findChildren<QPushButton *>())
        if (b->text() == "预览")
            previewButton = b;
    ASSERT_TRUE(previewButton);
    previewButton->click();
    ASSERT_TRUE(t::waitUntil([&] { return bool(c->previewPanel); }));
    qn::MuPrintPreview *preview = c->previewPanel;
    // Past the dialog's own settings, which would choose a real printer.
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(base + "/out.pdf");
    EXPECT_EQ(preview->windowModality(), Qt::WindowModal);
    EXPECT_EQ(preview->sheetCount(), 60);
    ASSERT_TRUE(t::waitUntil([&] { return preview->drawnSheets() > 0; }));
    EXPECT_EQ(preview->currentSheet(), 0);
    const int inSight = preview->heldSheets();
    EXPECT_GE(inSight, 1);
    EXPECT_LE(inSight, 3);
    for (int sheet : {20, 40, 59}) {
        SCOPED_TRACE(sheet);
        const int drawn = preview->drawnSheets();
        preview->showSheet(sheet);
        // What the page box shows and where the next-page button goes from.
        EXPECT_EQ(preview->currentSheet(), sheet);
        ASSERT_TRUE(t::waitUntil([&] { return preview->drawnSheets() > drawn; }));
        EXPECT_LE(preview->heldSheets(), inSight + 1);
    }
    EXPECT_LT(preview->drawnSheets(), 20) << "the sheets passed over are never drawn";

    QAction *print = nullptr;
    for (QAction *a : preview->findChildren<QAction *>())
        if (a->text() == QCoreApplication::translate("QPrintPreviewDialog", "Print"))
            print = a;
    ASSERT_TRUE(print);
    print->trigger();
    ASSERT_TRUE(t::waitUntil([&] { return !c->previewPanel; }));
    ASSERT_TRUE(t::waitUntil([&] { return !c->busySavingOrPrinting(); }));
    EXPECT_EQ(pageCountOf(base + "/out.pdf"), 60);
}
