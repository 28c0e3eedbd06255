// Memory given back after closing: the process's resident size with no
// document, then with a document tab open and paged through (pages
// rendered for a screen of scale 2), then after the tab has closed and its
// engine objects have been dropped. The target is the closed size within
// 10 MB of the size with no document.
//
//   bench_memory [FILE] [--pages N] [--tabs N]
//
// With no FILE, a generated 300-page PDF is used. --tabs opens that many
// tabs of the file at once before closing them all.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "Locale.h"
#include "MuDocumentController.h"
#include "MuPageRender.h"
#include "Plist.h"
#include "ScreenScale.h"
#include "bench_documents.h"
#include "pdf_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {


// Resident memory in MiB: all of it, or only the anonymous part (heap and
// other private memory, leaving out mapped files such as the program's and
// libraries' code and built-in fonts, which stay resident once touched).
double residentMiB(const char *field = "VmRSS:")
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long kib = 0;
        if (key == field && status >> kib)
            return double(kib) / 1024.0;
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

double anonymousMiB()
{
    return residentMiB("RssAnon:");
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        qn::sharedEngineQueue().sync([] {});
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    spin(200);
    qn::sharedEngineQueue().sync([] {});
}

} // namespace

int main(int argc, char **argv)
{
    bench::DocumentApp app(argv);
    const QTemporaryDir &home = app.home;
    qn::setSharedScreenScale(2.0f);

    QString path;
    int pages = 100, tabs = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            pages = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--tabs") && i + 1 < argc)
            tabs = std::max(1, std::atoi(argv[++i]));
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    if (path.isEmpty()) {
        path = home.filePath("pages.pdf");
        if (!bench::writeTextPdf(path.toStdString(), 300))
            return 1;
    }

    QWidget window;
    window.resize(900, 840);
    window.show();
    settle();
    const double empty = residentMiB(), emptyAnon = anonymousMiB();

    std::vector<qn::MuDocumentController *> open;
    double peak = empty;
    for (int t = 0; t < tabs; ++t) {
        auto *c = qn::MuDocumentController::initWithType_filename_path("local", "bench", path, nullptr);
        QWidget *view = c->view();
        view->setParent(&window);
        view->setGeometry(0, 0, 900, 840);
        view->show();
        // The opening turn runs on the engine queue.
        while (c->isOpening())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        c->boundsDidChangeNotification();
        const int last = std::min(pages, c->layout.pageCount) - 1;
        while (c->current < last) {
            c->gotoNextScreenPage();
            spin(30);
            peak = std::max(peak, residentMiB());
        }
        spin(300);
        peak = std::max(peak, residentMiB());
        open.push_back(c);
    }
    const double withTabs = residentMiB();
    for (qn::MuDocumentController *c : open)
        delete c;
    settle();
    const double closed = residentMiB(), closedAnon = anonymousMiB();

    std::printf("memory, %s, %d tab(s) paged through %d pages at screen scale 2\n", path.toLocal8Bit().constData(),
                tabs, pages);
    std::printf("resident: no document %.1f MiB, peak %.1f MiB, tabs open %.1f MiB, all closed %.1f MiB\n", empty, peak,
                withTabs, closed);
    std::printf("anonymous: no document %.1f MiB, all closed %.1f MiB\n", emptyAnon, closedAnon);
    std::printf("closed - no document: %.1f MiB resident, %.1f MiB anonymous (target <= 10 MB); live documents %d, "
                "page pixmaps %d\n",
                closed - empty, closedAnon - emptyAnon, qn::DocumentSession::liveDocuments(),
                qn::livePageEngineObjects().pixmaps);
    return 0;
}
