/*
 * Lets tests call the C fixture writers. Each write* helper makes the target's folder and passes
 * the path as UTF-8, with its count, to one qn_fx_write_* function. That call runs on the engine
 * queue with the shared engine context. A nonzero result becomes a non-fatal test failure carrying
 * the engine's message.
 */
#include "fixture_documents.h"

#include "EngineGlobals.h"
#include "writer_formats.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace qn::test {

void runFixtureWriter(const std::function<int(fz_context *ctx, char *err, size_t errlen)> &write)
{
    // Zeroed so a writer that sets no message leaves an empty string in the failure.
    char err[256] = {};
    // Stays -1 unless the write runs, so a write that never ran still fails the check.
    int rc = -1;
    // The engine must exist before its queue and context are used.
    makeEngineOnce();
    sharedEngineQueue().sync([&] { rc = write(sharedEngineContext(), err, sizeof err); });
    // EXPECT_EQ does not stop the test; the caller goes on with whatever the writer left at the
    // path.
    EXPECT_EQ(rc, 0) << err;
}

QString writeFixtureFile(const QString &path,
                         const std::function<int(fz_context *ctx, const char *file, char *err, size_t errlen)> &write)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // file is a local that outlives the sync call, so the pointer the lambda captures by reference
    // stays valid while the writer runs.
    const QByteArray file = path.toUtf8();
    runFixtureWriter(
        [&](fz_context *ctx, char *err, size_t errlen) { return write(ctx, file.constData(), err, errlen); });
    // path is returned even when the write failed.
    return path;
}

QString writeCbz(const QString &path, int pageCount)
{
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_cbz(ctx, file, pageCount, err, errlen);
    });
}

QString writeXps(const QString &path, int pageCount)
{
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_xps(ctx, file, pageCount, err, errlen);
    });
}

QString writeEpub(const QString &path, int chapterCount)
{
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_epub(ctx, file, chapterCount, err, errlen);
    });
}

QString writeNestedEpub(const QString &path, int nesting)
{
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_nested_epub(ctx, file, nesting, err, errlen);
    });
}

QString writeNestedEpub(const QString &path, int nesting, int repeats)
{
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_repeated_nested_epub(ctx, file, nesting, repeats, err, errlen);
    });
}

QString writeScriptPdf(const QString &path, const char *script)
{
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_script_pdf(ctx, file, script, err, errlen);
    });
}

} // namespace qn::test
