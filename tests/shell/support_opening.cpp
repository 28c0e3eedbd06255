/*
 * Builds fixture documents for the shell tests and reads back an open document's annotations.
 * writeOpeningPdf makes a blank PDF of equal pages through the engine's fixture writer.
 * writeDocumentFolder lays out an online document's folder: a ybs package, its "docSrc.xml" and
 * "pageSize.plist". underlinesOf counts underline sections in a loaded store. The folder writer
 * reports failed writes only through gtest expectations and still returns the folder path.
 */
#include "support_opening.h"

#include "EngineGlobals.h"
#include "MuDocumentController.h"
#include "MuPostilParserManager.h"
#include "Plist.h"
#include "TestEnv.h"
#include "pdf_fixture.h"
#include "writer_formats.h"
#include "writer_swf.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantList>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qn::test {

QString writeOpeningPdf(const QString &path, int pageCount, QSizeF size)
{
    // Every page gets the same size and no content (null pointers, zero counts); pageCount 3 at
    // the default size gives three 600 by 800 entries.
    std::vector<qn_fx_page> pages(size_t(pageCount),
                                  qn_fx_page{float(size.width()), float(size.height()), nullptr, 0, nullptr, 0});
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_pdf(ctx, file, pages.data(), pageCount, nullptr, 0, err, errlen);
    });
}

QString writeDocumentFolder(const QString &parent, const QString &code, const QString &name, int pageCount)
{
    using namespace qn::fx;
    const QString folder = parent + QLatin1Char('/') + code;
    std::vector<PackagePage> pages;
    QVariantList sizes;
    for (int i = 0; i < pageCount; ++i) {
        pages.push_back({600, 800, simplePage()});
        // Sizes are stored as strings and numbered from zero, so pageCount 2 gives entries
        // numbered "0" and "1".
        sizes << QVariantMap{{"width", "600"}, {"height", "800"}, {"number", QString::number(i)}};
    }
    EXPECT_TRUE(writeYbsPackage(folder, {{simpleHeader(600, 800), pages}}));
    // arg(code, name) fills %1 and %2 in one pass, then arg(pageCount) fills the remaining %3;
    // p_id is always 77.
    const QString info = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><p_id>77</p_id>"
                                        "<p_code>%1</p_code><p_name>%2</p_name><p_pagecount>%3</p_pagecount>"
                                        "<p_doc_format>PDF</p_doc_format></root>")
                             .arg(code, name)
                             .arg(pageCount);
    EXPECT_TRUE(writeFile(folder + "/docSrc.xml", info.toUtf8()));
    EXPECT_TRUE(plistWriteFile(folder + "/pageSize.plist", sizes));
    return folder;
}

int underlinesOf(const MuDocumentController *document)
{
    const auto &sections = document->manager->sections;
    // The store is dereferenced directly, so the document's manager must already be loaded.
    return int(std::count_if(sections.cbegin(), sections.cend(),
                             [](const qn::PostilSection &s) { return s->sectionName == "underline"; }));
}

} // namespace qn::test
