#include "EngineGlobals.h"
#include "Locale.h"
#include "NamedImages.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

// Temporary placeholder for the application delegate and main window,
// replaced when the shell's start-up lands.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qn::applyNumericLocale();
    QApplication::setApplicationName(QStringLiteral("quillnest"));
    QApplication::setWindowIcon(qn::namedIcon(QStringLiteral("quillnest.svg")));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("quillnest"));
    window.setCentralWidget(new QLabel(QStringLiteral("quillnest"), &window));
    window.resize(1000, 700);
    window.show();
    qn::makeEngineOnce();
    return app.exec();
}
