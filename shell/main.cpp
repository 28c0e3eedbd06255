#include "AppDelegate.h"
#include "Launch.h"
#include "Locale.h"
#include "NamedImages.h"
#include "SingleInstance.h"
#include "SQLTool.h"
#include "SiteSettings.h"
#include "WebGraphics.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImageReader>
#include <QTimer>

#include <thread>

int main(int argc, char **argv)
{
    // The arguments are open requests only: Qt is not given them to parse.
    const QStringList requests = qn::openRequestsFromArguments(argc, argv);
    int qtArgc = 1;
    // The web views share their GL contexts with the widgets; the shared
    // one is made with the first web page, not at start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qn::deferWebGraphics();
    QApplication app(qtArgc, argv);
    qn::applyNumericLocale();
    QApplication::setApplicationName(QStringLiteral("quillnest"));
    QApplication::setWindowIcon(qn::namedIcon(QStringLiteral("quillnest.svg")));
    // The delegate decides when closing a window ends the application.
    QApplication::setQuitOnLastWindowClosed(false);

    // One reader per user: a later launch hands its first item over and ends.
    qn::SingleInstance instance;
    const QString first = requests.isEmpty() ? QString() : qn::SingleInstance::absoluteRequest(requests.first());
    if (instance.handOver(first, 1000))
        return 0;
    // The document's opening turn starts now, on the engine worker, and
    // runs while the rest of the application starts.
    std::unique_ptr<qn::DocumentSession::EarlyOpening> early = qn::AppDelegate::openEarly(first);
    instance.listen();
    // The image format plugins and the font database, with the fallbacks
    // of the window's Chinese texts, load beside the rest of the start: the
    // first icon and the first text wait only for what is still loading.
    std::thread warm([] {
        QImageReader::supportedImageFormats();
        QFontMetrics(QGuiApplication::font()).horizontalAdvance(QStringLiteral("首页最近阅读"));
    });
    // The store is opened (checked, and made when fresh) beside the window's
    // building; its first user on the main thread waits for it.
    std::thread store([] { qn::SQLTool::sharedSQLTool(); });

    qn::SiteSettings::loadFile();
    qn::AppDelegate delegate;
    qn::routeLaterLaunches(instance, delegate);
    // A request given at launch arrives while launching, as from the desktop.
    if (!first.isEmpty())
        delegate.openRequest(first, std::move(early));
    QTimer::singleShot(0, &delegate, &qn::AppDelegate::applicationDidFinishLaunching);
    const int status = app.exec();
    store.join();
    warm.join();
    return status;
}
