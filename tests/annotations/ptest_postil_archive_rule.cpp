// Which standing annotation store an archive's unpacker keeps: one whose
// records the store's reader finds.
#include "MuPostilParserTool.h"
#include "PostilArchiveRule.h"
#include "PostilStoreFormat.h"
#include "TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <optional>

namespace t = qn::test;

TEST(PostilArchiveRule, OnlyAStoreWithRecordsIsKept)
{
    const QString dir = t::freshFolder("archive-rule");
    const QByteArray record = "[underline]\npage = 0\n\n\n";
    // Values before any header only fill the placeholder, so they make no record. The last case
    // holds nothing but line feeds and is still kept, because a store one byte past kMaxStoreBytes
    // is left alone rather than read.
    const struct {
        const char *what;
        std::optional<QByteArray> bytes; // none: no file
        bool kept;
    } cases[] = {
        {"no file", std::nullopt, false},
        {"empty, as every open makes it", QByteArray(), false},
        {"blank lines", QByteArray("\n \n\t\n"), false},
        {"values without a section", QByteArray("page = 1\ncolor = #98F5FF\n"), false},
        {"one record", record, true},
        {"a record after a syntax error", QByteArray("abc\n") + record, true},
        {"a comment line only", QByteArray("; [underline]\n"), false},
        {"a record on a last line without its line feed", QByteArray("\n[underline]"), true},
        {"a store too large to read is left alone", QByteArray(qn::postil::kMaxStoreBytes + 1, '\n'), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, named by its description, so a file written for one case
        // never meets another case's check.
        const QString folder = dir + "/" + QString::fromUtf8(c.what);
        const QString store = folder + "/" + QLatin1String(qn::MuPostilParserTool::kStoreFileName);
        if (c.bytes) {
            // A failed write stops the whole test here, not just this case, since ASSERT returns
            // from the test body.
            ASSERT_TRUE(t::writeFile(store, *c.bytes));
            // The same bytes under another name are any file: replaced.
            ASSERT_TRUE(t::writeFile(folder + "/notes.xdm", *c.bytes));
            EXPECT_FALSE(qn::keepsExistingAnnotations(folder + "/notes.xdm"));
        }
        // With no file written, the missing store must also count as not kept.
        EXPECT_EQ(qn::keepsExistingAnnotations(store), c.kept);
    }
}
