/*
 * Shared setup for viewer tests. PDF fixtures are written through the engine's shared context
 * inside a sync call on the engine queue; plist files the document controller reads are written at
 * the paths it takes them from; and a controller's view is shown at an exact document area and
 * waited on until its opening has been taken in. Problems are reported through gtest checks, so
 * helpers return normally or stop early instead of throwing.
 */
#include "support_viewer.h"

#include "AppPaths.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuDocumentController.h"
#include "MuScrollView.h"
#include "Plist.h"
#include "TestEnv.h"
#include "fixture_documents.h"
#include "pdf_fixture.h"

#include <QPrinter>

#include <malloc.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

namespace qn::test {

QString writeDrawnPdf(const QString &path, const std::vector<qn_fx_drawn_page> &pages)
{
    // writeFixtureFile supplies the context and error buffer; the lambda only passes the page
    // array and its count.
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_drawn_pdf(ctx, file, pages.data(), int(pages.size()), err, errlen);
    });
}

std::shared_ptr<DocumentSession> openSession(const QString &path)
{
    // Opened with empty options; when there is no result the caller gets null.
    const auto opening = DocumentSession::open(path, {});
    return opening ? opening->session : nullptr;
}

QString writePdfPages(const QString &path, const std::vector<QSizeF> &sizes)
{
    // The parent folder is made first so the write has somewhere to land.
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::vector<qn_fx_page> pages;
    for (const QSizeF &s : sizes)
        pages.push_back({float(s.width()), float(s.height()), nullptr, 0, nullptr, 0});
    const QByteArray file = path.toUtf8();
    char err[256] = {};
    // Starts at -1 so a write that never ran still fails the check below.
    int rc = -1;
    // The lambda captures rc and err by reference, and sync returns once it has run, so both are
    // set afterwards.
    sharedEngineQueue().sync([&] {
        rc = qn_fx_write_pdf(sharedEngineContext(), file.constData(), pages.data(), int(pages.size()), nullptr, 0,
                             err, sizeof err);
    });
    // Non-fatal: the path is returned even on failure, with err explaining it.
    EXPECT_EQ(rc, 0) << err;
    return path;
}

QString writePdfPages(const QString &path, int n, QSizeF size)
{
    return writePdfPages(path, std::vector<QSizeF>(size_t(n), size));
}

std::shared_ptr<QPrinter> pdfPrinter(const QString &file)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    return printer;
}

void writeScreenInfo(double width, double height)
{
    QVariantMap info;
    // Numbers are stored as strings rounded to whole units: 899.6 becomes "900".
    info.insert("quillnest-mainWidth", QString::asprintf("%.0f", width));
    info.insert("quillnest-mainHeight", QString::asprintf("%.0f", height));
    // ASSERT_TRUE in a void helper only returns from the helper; the calling test goes on unless
    // it checks for a fatal failure.
    ASSERT_TRUE(plistWriteFile(MuDocumentController::screenInfoPath(), info));
}

void writeSetupInfo(const QVariantMap &values)
{
    if (values.isEmpty()) {
        QFile::remove(MuDocumentController::setupInfoPath());
        return;
    }
    ASSERT_TRUE(plistWriteFile(MuDocumentController::setupInfoPath(), values));
}

void writePageSizes(const QString &key, const std::vector<QSizeF> &sizes)
{
    QVariantList list;
    for (const QSizeF &s : sizes) {
        QVariantMap entry;
        entry.insert("width", QString::asprintf("%.0f", s.width()));
        entry.insert("height", QString::asprintf("%.0f", s.height()));
        list.append(entry);
    }
    // The folder is named by key under the cache folder and made before the write.
    const QString folder = cacheFolder() + "/" + key;
    QDir().mkpath(folder);
    ASSERT_TRUE(plistWriteFile(folder + "/pageSize.plist", list));
}

void showWithArea(MuDocumentController *controller, int width, int height)
{
    QWidget *view = controller->view();
    const QScrollBar *bar = controller->canvas()->verticalScrollBar();
    // The style's vertical scroll bar width is added so the bar does not eat into the document
    // area: width 900 with a 15-pixel bar sizes the view 915 wide.
    const int barWidth = controller->canvas()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
    view->resize(width + barWidth, height);
    view->show();
    // Waits up to three minutes for the window system to show it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, 180000));
    // A local file's opening turn has a result soon; an online document
    // may wait for the site, so its checks wait themselves.
    if (controller->typeString == QLatin1String("local")) {
        ASSERT_TRUE(waitForOpen(controller));
    }
}

bool waitForOpen(MuDocumentController *controller, int timeoutMs)
{
    // Polls until the opening flag drops or the time-out passes.
    const bool opened = waitUntil([controller] { return !controller->isOpening(); }, timeoutMs);
    // The passes the opening posted.
    QCoreApplication::processEvents();
    return opened;
}

size_t heapInUse()
{
    // glibc's mallinfo2: uordblks counts bytes in allocated chunks, hblkhd bytes in separately
    // mapped blocks.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

QStringList tableTexts(std::initializer_list<double> values)
{
    QStringList out;
    // "%f" always writes six decimals: 1.5 gives "1.500000", 0 gives "0.000000".
    for (double v : values)
        out << QString::asprintf("%f", v);
    return out;
}

} // namespace qn::test
