#include "DocumentSaving.h"
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "MuDocumentController.h"
#include "MuPrintPreview.h"
#include "MuPrintView.h"
#include "PXMProgressView.h"
#include "TestEnv.h"
#include "pdf_fixture.h"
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
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include <signal.h>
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
bool printAndWait(qn::MuPrintView &view, QPrinter &printer, const std::function<void(double)> &progress = {})
{
    std::optional<bool> printed;
    if (!view.printPages(&printer, progress, [&](bool whole) { printed = whole; }))
        return false;
    EXPECT_TRUE(t::waitUntil([&] { return printed.has_value(); }, 30000));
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

// The archive unpacks into the same files as the folder it was packed
// from; the unpacker checks every member's CRC before it writes anything.
void expectUnpacksInto(const QString &archive, const QString &folder, const QString &scratch)
{
    ASSERT_EQ(xdf_unpack_to(QFile::encodeName(archive).constData(), QFile::encodeName(scratch).constData()), 1);
    EXPECT_EQ(t::readTree(scratch + "/" + QFileInfo(folder).fileName()), t::readTree(folder));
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

TEST(PrintLayout, ChosenRangeAndCopies)
{
    struct Case {
        const char *what;
        int from, to, count, copies;
        bool collate;
        std::vector<int> pages;
    };
    const Case cases[] = {
        {"all pages", 0, 0, 3, 1, true, {0, 1, 2}},
        {"pages 3 to 4 of 10", 3, 4, 10, 1, true, {2, 3}},
        {"range past the end is clamped", 2, 9, 3, 1, true, {1, 2}},
        {"collated copies", 1, 2, 5, 2, true, {0, 1, 0, 1}},
        {"uncollated copies", 1, 2, 5, 2, false, {0, 0, 1, 1}},
        {"no pages", 0, 0, 0, 1, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qn::printedPages(c.from, c.to, c.count, c.copies, c.collate), c.pages);
    }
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

// The printed PDF holds one sheet per page, each looking like its page.
TEST(PrintView, PrintsEveryPageToAPdfThatMatchesTheSource)
{
    const QString base = t::freshFolder("print-pdf");
    const QString source = writeMarkedPdf(base + "/marked.pdf");
    auto opening = qn::DocumentSession::open(source, {});
    ASSERT_TRUE(opening && opening->session);

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(base + "/printed.pdf");
    printer.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    qn::MuPrintView view(opening->session);
    double last = 0;
    ASSERT_TRUE(printAndWait(view, printer, [&](double f) { last = f; }));
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(view.currentPage(), 2);
    ASSERT_EQ(pageCountOf(base + "/printed.pdf"), 3);
    EXPECT_EQ(entriesOf(base), (std::vector<QString>{"marked.pdf", "printed.pdf"}));

    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const QImage want = renderedPage(source, n);
        const QImage got = renderedPage(base + "/printed.pdf", n);
        const Difference d = compare(want, got);
        EXPECT_LT(d.mean, 1.0);
        // A page printed in another page's place differs far more.
        if (n > 0) {
            EXPECT_GT(compare(renderedPage(source, n - 1), got).mean, 4 * d.mean + 1);
        }
    }

    // A cancelled print leaves the earlier file as it was.
    const QByteArray before = t::readFile(base + "/printed.pdf");
    EXPECT_FALSE(printAndWait(view, printer, [&](double) { view.cancel(); }));
    EXPECT_EQ(t::readFile(base + "/printed.pdf"), before);
    EXPECT_EQ(entriesOf(base), (std::vector<QString>{"marked.pdf", "printed.pdf"}));
}

// While a job waits for its pages the window answers: a click elsewhere
// is handled at once, and the panel's cancel button stops the job.
TEST(PrintView, TheWindowAnswersWhileTheJobWaits)
{
    const QString base = t::freshFolder("print-panel");
    auto opening = qn::DocumentSession::open(t::writePdfPages(base + "/p.pdf", 12, QSizeF(600, 800)), {});
    ASSERT_TRUE(opening && opening->session);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(base + "/printed.pdf");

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
        &printer,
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
    ASSERT_TRUE(t::waitUntil([&] { return printed.has_value(); }, 30000));
    EXPECT_FALSE(*printed);
    EXPECT_EQ(elsewhereClicks, 1);
    EXPECT_EQ(sheetsAtClick, 2) << "handled while the job was still on its pages";
    EXPECT_LT(sheets, 12);
    EXPECT_FALSE(view.printing());
    EXPECT_FALSE(QFileInfo::exists(base + "/printed.pdf"));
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
    ASSERT_TRUE(t::waitUntil([&] { return !c->busySavingOrPrinting(); }, 60000));
    EXPECT_EQ(pageCountOf(base + "/out.pdf"), 60);
}
