// What the benchmarks that run a document tab share: a temporary home for
// the settings files, the document area the main window would write, and a
// generated text PDF for runs without a real document. Header only.
#pragma once

#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "Locale.h"
#include "MuDocumentController.h"
#include "Plist.h"
#include "pdf_fixture.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Before the application object: settings, store and caches in the
// temporary home, kept out of the user's own (a page remembered from an
// earlier run would start the paging elsewhere); offscreen unless a
// platform is asked for.
inline void useHome(const QTemporaryDir &home)
{
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        setenv(var, home.path().toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_RUNTIME_DIR", home.path().toUtf8().constData(), 0);
}

// Documents open in worker processes of their own, as the reader opens
// them, unless the arguments ask for `--in-process` (which is taken out of
// them): the engine's work then runs in this process, as before workers.
inline bool useWorkers(int &argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--in-process") {
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            return false;
        }
    }
    qn::DocumentSession::useWorkerProcesses(QStringLiteral(QN_WORKER_PROGRAM));
    // The references still run the engine here.
    qn::makeEngineOnce();
    return true;
}

// After the application object: the locale rule and a document area of
// 900 x 840, as the main window would have written it.
inline void writeDocumentArea()
{
    qn::applyNumericLocale();
    QVariantMap area;
    area.insert(QStringLiteral("quillnest-mainWidth"), QStringLiteral("900"));
    area.insert(QStringLiteral("quillnest-mainHeight"), QStringLiteral("840"));
    qn::plistWriteFile(qn::MuDocumentController::screenInfoPath(), area);
}

// A PDF of `pages` pages of two text lines, every seventh page landscape.
inline bool writeTextPdf(const std::string &path, int pages)
{
    std::vector<qn_fx_page> list(static_cast<size_t>(pages));
    static const qn_fx_text lines[] = {{72, 100, 12, "A line of text on every page."},
                                       {72, 300, 24, "Another, larger line of text."}};
    for (int i = 0; i < pages; ++i)
        list[static_cast<size_t>(i)] = {i % 7 == 3 ? 842.0f : 595.0f, i % 7 == 3 ? 595.0f : 842.0f, lines, 2, nullptr, 0};
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync([&] {
        rc = qn_fx_write_pdf(qn::sharedEngineContext(), path.c_str(), list.data(), pages, nullptr, 0, err, sizeof err);
    });
    if (rc != 0)
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), err);
    return rc == 0;
}

// The application of a benchmark over document tabs: its temporary home,
// the application object and the document area, in that order.
struct DocumentApp {
    QTemporaryDir home;
    int argc = 1;
    std::unique_ptr<QApplication> app;
    explicit DocumentApp(char **argv)
    {
        useHome(home);
        app = std::make_unique<QApplication>(argc, argv);
        writeDocumentArea();
    }
};

} // namespace bench
