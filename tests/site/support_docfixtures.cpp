/*
 * Writes PDF fixtures through the engine and edits or queries them on the shared engine queue, so
 * the engine context is only used from that queue. The writers hand writeFixtureFile a callback
 * that writes the file and fills an error buffer. The outline editor opens the document, rewrites
 * the matching entries, saves to a side file and then swaps that file in for the original.
 */
#include "support_docfixtures.h"

#include "EngineGlobals.h"
#include "writer_formats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <mupdf/pdf.h>

#include <cstring>

namespace qn::test {

QString writePdf(const QString &path, int pageCount, const qn_fx_outline *outline, int outlineCount)
{
    // Every page gets 612 by 792, with null pointers and zero counts in its remaining fields.
    std::vector<qn_fx_page> pages(static_cast<size_t>(pageCount), qn_fx_page{612, 792, nullptr, 0, nullptr, 0});
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_pdf(ctx, file, pages.data(), pageCount, outline, outlineCount, err, errlen);
    });
}

QString writeEncryptedPdf(const QString &path, const char *userPassword, const char *ownerPassword)
{
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_encrypted_pdf(ctx, file, userPassword, ownerPassword, err, errlen);
    });
}

void pointOutlineEntryAtMissingName(const QString &path, const char *title)
{
    const QByteArray file = path.toUtf8();
    const QByteArray edited = (path + QStringLiteral(".edited")).toUtf8();
    // doc is declared outside the try so that it can be dropped after the try returns, whether the
    // engine work succeeded or failed.
    EngineResult r;
    sharedEngineQueue().sync([&] {
        pdf_document *doc = nullptr;
        r = engineTry(sharedEngineContext(), [&](fz_context *ctx) {
            doc = pdf_open_document(ctx, file.constData());
            pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
            // The outline tree is walked depth first with a fixed 64-slot stack. Next and First
            // are pushed only while two slots are free, so a very wide or deep outline stops
            // descending instead of overrunning the array.
            pdf_obj *stack[64];
            int n = 0;
            stack[n++] = pdf_dict_getp(ctx, root, "Outlines/First");
            while (n > 0) {
                pdf_obj *item = stack[--n];
                // Next and First are pushed even when they are absent, and the resulting nulls are
                // popped and skipped here.
                if (!item)
                    continue;
                if (n < 62) {
                    stack[n++] = pdf_dict_get(ctx, item, PDF_NAME(Next));
                    stack[n++] = pdf_dict_get(ctx, item, PDF_NAME(First));
                }
                const char *t = pdf_to_text_string(ctx, pdf_dict_get(ctx, item, PDF_NAME(Title)));
                // Every entry with the matching title is rewritten, not just the first. Its Dest
                // becomes the 7-byte name "missing".
                if (t && strcmp(t, title) == 0)
                    pdf_dict_put_string(ctx, item, PDF_NAME(Dest), "missing", 7);
            }
            // The edit is saved to a separate file, and it replaces the original below only after
            // the engine work has succeeded.
            pdf_save_document(ctx, doc, edited.constData(), nullptr);
        });
        pdf_drop_document(sharedEngineContext(), doc);
    });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(QString::fromUtf8(edited), path));
}

int countPagesOnQueue(fz_document *doc)
{
    // -1 is the answer unless the count call succeeds, and it is set again after an engine error.
    int count = -1;
    sharedEngineQueue().sync([&] {
        const EngineResult r = engineTry(sharedEngineContext(), [&](fz_context *ctx) { count = fz_count_pages(ctx, doc); });
        if (!r.ok)
            count = -1;
    });
    return count;
}

} // namespace qn::test
