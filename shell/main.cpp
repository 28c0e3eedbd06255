#include "AppDelegate.h"
#include "DeferredIconStyle.h"
#include "DocumentSession.h"
#include "EndSignals.h"
#include "Launch.h"
#include "Locale.h"
#include "NamedImages.h"
#include "SingleInstance.h"
#include "SQLTool.h"
#include "SiteSettings.h"
#include "WebGraphics.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QImageReader>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <future>
#include <thread>

int main(int argc, char **argv)
{
    // The arguments are open requests only: Qt is not given them to parse.
    const QStringList requests = qn::openRequestsFromArguments(argc, argv);
    // Before any thread starts: it may change the environment.
    qn::BusAutolaunchHold busHold;
    // Every document's engine work runs in a worker process of its own,
    // started from beside this binary; the first starts now, so it is ready
    // by the time the toolkit and the window are.
    {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            qn::DocumentSession::useWorkerProcesses(
                QString::fromStdString((self.parent_path() / "quillnest-worker").string()));
    }
    int qtArgc = 1;
    // The web views share their GL contexts with the widgets; the shared
    // one is made with the first web page, not at start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qn::deferWebGraphics();
    // Fontconfig reads its configuration while the display connection is
    // made. The font database is filled beside the rest of the start once
    // the application exists, unless this launch only hands its request
    // over. (Font files are opened per thread: only the database is shared.)
    std::promise<bool> fontsWanted;
    std::thread fonts([wanted = fontsWanted.get_future()]() mutable {
        FcInit();
        if (wanted.get())
            QFontDatabase::families();
    });
    QApplication app(qtArgc, argv);
    qn::applyNumericLocale();
    QApplication::setApplicationName(QStringLiteral("quillnest"));
    // The delegate decides when closing a window ends the application.
    QApplication::setQuitOnLastWindowClosed(false);

    // One reader per user: a later launch hands its first item over and ends.
    qn::SingleInstance instance;
    const QString first = requests.isEmpty() ? QString() : qn::SingleInstance::absoluteRequest(requests.first());
    const bool handedOver = instance.handOver(first, 1000);
    fontsWanted.set_value(!handedOver);
    if (handedOver) {
        fonts.join();
        return 0;
    }
    qn::installToolkitTranslation();
    // The store is opened (checked, and made when fresh) beside the window's
    // building; its first user on the main thread waits for it. Started
    // first: a thread's start waits while another thread loads a library.
    std::thread store([] { qn::SQLTool::sharedSQLTool(); });
    QApplication::setStyle(new qn::DeferredIconStyle);
    // The first frame's artwork, the image format plugins and the session
    // bus come up beside the start too: the menu
    // bar asks the bus for a global menu, and the event loop's accessibility
    // bridge connects to it as it starts. With no bus to reach, no global
    // menu can take the menu bar.
    std::thread warm;
    if (busHold.holding())
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    else
        warm = std::thread([] { QDBusConnection::sessionBus(); });
    std::thread images([] {
        qn::warmNamedImages(qn::launchImages());
        QImageReader::supportedImageFormats();
    });
    // The document's opening turn starts now, in its worker process, and
    // runs while the rest of the application starts.
    std::unique_ptr<qn::DocumentSession::EarlyOpening> early = qn::AppDelegate::openEarly(first);
    instance.listen();

    qn::SiteSettings::loadFile();
    qn::AppDelegate delegate;
    // A session's end, a closed terminal or Ctrl+C quits as the quit
    // command does: pending writes land, a half-printed file goes.
    qn::quitOnEndSignals([&delegate] { delegate.quitAsAsked(); });
    qn::routeLaterLaunches(instance, delegate);
    // A request given at launch arrives while launching, as from the desktop.
    if (!first.isEmpty())
        delegate.openRequest(first, std::move(early));
    QTimer::singleShot(0, &delegate, &qn::AppDelegate::applicationDidFinishLaunching);
    // The icon is drawn for the window manager at several sizes: after the
    // first frame, which does not show it.
    qn::afterFirstFrame([] { QApplication::setWindowIcon(qn::namedIcon(QStringLiteral("quillnest.svg"))); });
    const int status = app.exec();
    store.join();
    images.join();
    if (warm.joinable())
        warm.join();
    fonts.join();
    return status;
}
