// A reader started by the end-signal tests: it opens a document, makes one
// change that is still pending when the test's signal arrives, and then
// lives on as the reader does. The end signals are blocked from the start
// (every thread inherits that), and the main thread holds still until the
// signal waits, so nothing it would do later lands the change before it.
//
//   end_signals_child page|rectangle|print DOCUMENT [PRINTED-FILE]
//   end_signals_child stuck
//
// It says on standard output: "store PATH" (then reads a line before the
// rectangle), "folder PATH", "expect VALUE", "pending" when the signal may
// come, "closing" when the window begins to close, "quitting" (stuck).
#include "AppDelegate.h"
#include "AppPaths.h"
#include "EndSignals.h"
#include "MainWindowController.h"
#include "MuDocumentController.h"
#include "MuPageView.h"
#include "MuPrintView.h"
#include "PostilStoreWriter.h"
#include "readerTool.h"
#include "SiteSettings.h"
#include "StartServices.h"
#include "TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QPrinter>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <pthread.h>
#include <unistd.h>

namespace {

sigset_t endSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&set, signal);
    return set;
}

void say(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Holds the main thread until the test's signal waits, then lets it in.
void takeTheSignal()
{
    const sigset_t set = endSignals();
    for (;;) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGTERM) || sigismember(&pending, SIGHUP) || sigismember(&pending, SIGINT))
            break;
        usleep(1000);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

class NoStartServices : public qn::StartServices {
public:
    void httpForStart(qn::AppDelegate &) override {}
    void showFunctionWithSuccess(std::function<void(const QByteArray &)>,
                                 std::function<void(const qn::HttpError &)>) override
    {
    }
};

std::atomic<bool> g_closing{false};

class CloseTeller : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            g_closing = true;
            say(QStringLiteral("closing"));
        }
        return QObject::eventFilter(watched, event);
    }
};

qn::MuPageView *firstPageView(qn::MuDocumentController *doc)
{
    for (qn::MuPageViewBase *view : doc->pageViews())
        if (auto *page = dynamic_cast<qn::MuPageView *>(view); page && page->number() == 0)
            return page;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString scenario = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    if (scenario == QLatin1String("stuck")) {
        qn::quitOnEndSignals([] {
            say(QStringLiteral("quitting"));
            for (;;)
                pause();
        });
        say(QStringLiteral("pending"));
        takeTheSignal();
        return app.exec();
    }
    if (argc < 3)
        return 2;
    const QString document = QString::fromLocal8Bit(argv[2]);
    qn::SiteSettings::setSiteBase(QStringLiteral("http://127.0.0.1:1"));
    qn::SiteSettings::setApiBase(QStringLiteral("http://127.0.0.1:1"));
    qn::AppDelegate::Options options;
    options.services = std::make_shared<NoStartServices>();
    qn::AppDelegate delegate(options);
    // As the reader's entry point does.
    qn::quitOnEndSignals([&delegate] { delegate.quitAsAsked(); });
    delegate.applicationDidFinishLaunching();
    delegate.openRequest(document);
    qn::MainWindowController *window = delegate.mainWindowController();
    CloseTeller teller;
    window->window()->installEventFilter(&teller);
    qn::MuDocumentController *doc = nullptr;
    if (!qn::test::waitUntil([&] {
            doc = window->currentDocument();
            return doc && doc->manager && firstPageView(doc);
        }, 120000))
        return 3;

    if (scenario == QLatin1String("page")) {
        // A page change the remembered page's writer holds back: the one
        // before it was written a moment ago, and the next write waits
        // for the main thread, held from here on.
        const QString folder = qn::readerTool::documentFolder(doc->key);
        const QString file = folder + QStringLiteral("/.page");
        say(QStringLiteral("folder ") + folder);
        const auto pageInFile = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        };
        doc->gotoPage(1);
        if (!qn::test::waitUntil([&] { return doc->current == 1 && pageInFile() == "1"; }, 120000))
            return 4;
        doc->gotoPage(2);
        if (!qn::test::waitUntil([&] { return doc->current == 2; }, 120000))
            return 5;
        say(QStringLiteral("expect 2"));
    } else if (scenario == QLatin1String("rectangle")) {
        say(QStringLiteral("store ") + doc->manager->filePath);
        std::string go;
        std::getline(std::cin, go);
        // The rectangle's write is held once it has read the file, as a
        // stalled disk would hold it, until the window begins to close: it
        // is pending when the signal comes, and the quit waits for it.
        if (!doc->manager->writer)
            return 9;
        doc->manager->writer->setStepHook([](qn::postil::WriteStep step) {
            if (step == qn::postil::WriteStep::Read)
                while (!g_closing)
                    usleep(1000);
        });
        const qsizetype before = doc->manager->sections.size();
        doc->rectangularPostilDrawingRect(QRectF(40, 50, 120, 80), firstPageView(doc));
        if (doc->manager->sections.size() != before + 1)
            return 6;
        say(QStringLiteral("expect ") + doc->manager->sections.last()->value(QStringLiteral("id")));
    } else if (scenario == QLatin1String("print") && argc > 3) {
        const QString target = QString::fromLocal8Bit(argv[3]);
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(target);
        // A job of the tab, as its print command starts one: it goes with
        // the tab.
        auto *job = new qn::MuPrintView(doc->docRef, doc);
        if (!job->printPages(printer, {}, {}))
            return 8;
        // The job's part beside the target: "<file>.part-<pid>." and six
        // characters no one can guess.
        const QFileInfo info(target);
        const QString prefix = QStringLiteral("%1.part-%2.").arg(info.fileName()).arg(QCoreApplication::applicationPid());
        QString part;
        const auto partWritten = [&] {
            for (const QFileInfo &entry : info.dir().entryInfoList({prefix + "*"}, QDir::Files | QDir::Hidden)) {
                if (entry.fileName().size() == prefix.size() + 6 && entry.size() > 0) {
                    part = entry.filePath();
                    return true;
                }
            }
            return false;
        };
        if (!qn::test::waitUntil(partWritten, 120000))
            return 7;
        say(QStringLiteral("expect ") + part);
    } else {
        return 2;
    }
    say(QStringLiteral("pending"));
    takeTheSignal();
    return app.exec();
}
