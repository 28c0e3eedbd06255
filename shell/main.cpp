#include "EngineGlobals.h"
#include "Locale.h"
#include "NamedImages.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

// Temporary placeholder for the application delegate and main window,
// replaced when the shell's start-up lands.
int main(int argc, char **argv)
{
    // The arguments are open requests only: Qt is not given them to parse.
    QStringList requests;
    for (int i = 1; i < argc; ++i)
        requests << QString::fromLocal8Bit(argv[i]);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    qn::applyNumericLocale();
    QApplication::setApplicationName(QStringLiteral("quillnest"));
    QApplication::setWindowIcon(qn::namedIcon(QStringLiteral("quillnest.svg")));

    qn::SingleInstance instance;
    const QString first = requests.isEmpty() ? QString() : qn::SingleInstance::absoluteRequest(requests.first());
    if (instance.handOver(first, 1000))
        return 0;
    instance.listen();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("quillnest"));
    window.setCentralWidget(new QLabel(QStringLiteral("quillnest"), &window));
    window.resize(1000, 700);
    window.show();
    QObject::connect(&instance, &qn::SingleInstance::requestReceived, &window, [&window](const QString &) {
        window.raise();
        window.activateWindow();
    });
    qn::makeEngineOnce();
    return app.exec();
}
