#pragma once

// Fixture documents written through the engine on its queue, for the test
// binaries of every layer. Each fails the calling test on an engine error.

#include <mupdf/fitz.h>

#include <QString>

#include <functional>

namespace qn::test {

// Runs engine work of a fixture writer on the engine queue; its code must
// be 0 (the message goes into the failure).
void runFixtureWriter(const std::function<int(fz_context *ctx, char *err, size_t errlen)> &write);

// Runs a writer of one file at `path`, its folder made first; returns path.
QString writeFixtureFile(const QString &path,
                         const std::function<int(fz_context *ctx, const char *file, char *err, size_t errlen)> &write);

// The engine's other formats (see writer_formats.h for their contents).
QString writeCbz(const QString &path, int pageCount);
QString writeXps(const QString &path, int pageCount);
QString writeEpub(const QString &path, int chapterCount);
// Hostile ones: an EPUB nesting that many elements, a PDF with a script.
QString writeNestedEpub(const QString &path, int nesting);
QString writeNestedEpub(const QString &path, int nesting, int repeats);
QString writeScriptPdf(const QString &path, const char *script);

} // namespace qn::test
