// The main of every test binary: a temporary home and XDG folders, so no
// test touches the real ones, and a QApplication on the offscreen platform.
#include "Locale.h"

#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string makeTempHome()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qn-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    return tmpl;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string home = makeTempHome();
    setenv("HOME", home.c_str(), 1);
    for (auto [var, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                            {"XDG_CACHE_HOME", "/.cache"}, {"XDG_RUNTIME_DIR", "/run"}}) {
        const std::string path = home + sub;
        QDir().mkpath(QString::fromStdString(path));
        setenv(var, path.c_str(), 1);
    }
    chmod((home + "/run").c_str(), 0700);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    unsetenv("XDG_DOCUMENTS_DIR");

    ::testing::InitGoogleTest(&argc, argv);
    // As the application does, for the web views.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    qn::applyNumericLocale();
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("QN_KEEP_TEST_HOME"))
        QDir(QString::fromStdString(home)).removeRecursively();
    return rc;
}
