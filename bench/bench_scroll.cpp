// A probe of the main thread while paging through a document: a document
// tab (its controller's view in a window of 900 x 840) goes one screen down
// per key press, a press every 16 ms, through up to 500 pages, as the Page
// Down key does. The probe takes every stretch the main thread is busy
// between two waits of its event loop (key handling, layout, painting,
// arriving page images) and prints their p50, p95, p99 and maximum, with
// the paints of the page area and the writes of the toolbar's page text
// per key press.
//
//   bench_scroll [FILE] [--pages N]
//
// With no FILE, a generated 600-page PDF is used. The reference is the
// frame budget of a 60 Hz screen, 16 ms.
#include "EngineGlobals.h"
#include "Locale.h"
#include "MuDocumentController.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "Plist.h"
#include "ScreenScale.h"
#include "bench_documents.h"
#include "bench_figures.h"
#include "pdf_fixture.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {


// Counts paint events of one widget and its children.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char **argv)
{
    const bool workers = bench::useWorkers(argc, argv);
    std::printf("documents: %s\n", workers ? "in worker processes" : "in process");
    // The plain event dispatcher announces exactly when it waits and wakes.
    setenv("QT_NO_GLIB", "1", 1);
    bench::DocumentApp app(argv);
    const QTemporaryDir &home = app.home;

    QString path;
    int pages = 500;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            pages = std::max(1, std::atoi(argv[++i]));
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    if (path.isEmpty()) {
        path = home.filePath("pages.pdf");
        if (!bench::writeTextPdf(path.toStdString(), 600))
            return 1;
    }

    auto *c = qn::MuDocumentController::initWithType_filename_path("local", "bench", path, nullptr);
    QWidget window;
    window.resize(900, 840);
    QWidget *view = c->view();
    view->setParent(&window);
    view->setGeometry(0, 0, 900, 840);
    window.show();
    // As the main window does: pages rendered for the screen's pixels.
    qn::setSharedScreenScale(float(window.devicePixelRatioF()));
    // The opening turn runs on the engine queue.
    while (c->isOpening())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    c->boundsDidChangeNotification();
    if (c->layout.pageCount <= 0) {
        std::fprintf(stderr, "cannot open %s\n", path.toLocal8Bit().constData());
        return 1;
    }
    const int target = std::min(pages, c->layout.pageCount - 1);
    // Let the first pages arrive before the probe starts.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    PaintCounter paints;
    for (QWidget *w : c->canvas()->viewport()->findChildren<QWidget *>())
        w->installEventFilter(&paints);
    c->canvas()->viewport()->installEventFilter(&paints);
    int pageTextWrites = 0;
    QObject::connect(c->toolView()->pageTextField, &QLineEdit::textChanged, [&] { ++pageTextWrites; });

    // Busy stretches of the main thread: from waking up to the next wait.
    std::vector<double> busy;
    QElapsedTimer clock;
    clock.start();
    qint64 awakeAt = -1;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] {
        if (awakeAt < 0)
            awakeAt = clock.nsecsElapsed();
    });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        if (awakeAt >= 0)
            busy.push_back((clock.nsecsElapsed() - awakeAt) / 1e6);
        awakeAt = -1;
    });

    int presses = 0;
    QTimer press;
    press.setInterval(16);
    QObject::connect(&press, &QTimer::timeout, [&] {
        // Page views made on the way are counted too.
        for (QWidget *w : c->canvas()->viewport()->findChildren<QWidget *>())
            w->removeEventFilter(&paints), w->installEventFilter(&paints);
        if (c->current >= target) {
            press.stop();
            QTimer::singleShot(300, app.app.get(), &QCoreApplication::quit);
            return;
        }
        c->gotoNextScreenPage();
        ++presses;
    });
    press.start();
    const auto started = bench::Clock::now();
    QApplication::exec();
    const double seconds = bench::secondsSince(started);

    std::printf("paging, %s: %d key presses to page %d, %.2f s\n", path.toLocal8Bit().constData(), presses,
                c->current + 1, seconds);
    std::printf("main-thread busy stretches: %zu; p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms "
                "(reference: 16 ms frame; ratio p95 %.3f)\n",
                busy.size(), percentile(busy, 0.5), percentile(busy, 0.95), percentile(busy, 0.99),
                percentile(busy, 1.0), percentile(busy, 0.95) / 16.0);
    std::printf("per key press: %.2f paints of the page area, %.2f writes of the page text\n",
                presses ? double(paints.paints) / presses : 0.0, presses ? double(pageTextWrites) / presses : 0.0);
    delete c;
    return 0;
}
