/*
 * Table-driven tests of the folder rule: judgeFolder turns one folder's FolderFacts into a
 * Judgement of rank and claim, chooseFolder picks among several folders' facts, and
 * pdfFirstIdOfTail reads a document id from a PDF's tail bytes. Two helpers build facts for a
 * recorded folder or an earlier one. Each row runs under SCOPED_TRACE, so a failing check names
 * its case.
 */
#include "OpenChecks.h"

#include <gtest/gtest.h>

#include <string>

using namespace qn::folderrule;

namespace {

// Short aliases keep each case row on one readable line.
constexpr Fact Same = Fact::Same, Differs = Fact::Differs, Unknown = Fact::Unknown;

// Each argument compares the record with the file as it is now. saved and now default to Unknown
// and Now::Any, so rows that don't depend on them can leave them out.
FolderFacts recorded(Fact path, Fact node, Fact content, Fact saved = Unknown, Now now = Now::Any)
{
    // Fields not set here, such as givenOrder and recordedAt, keep FolderFacts' defaults;
    // TheBestRankedClaimWins sets those itself through its at lambda.
    FolderFacts f;
    f.folder = Folder::Recorded;
    f.path = path;
    f.node = node;
    f.content = content;
    f.saved = saved;
    f.now = now;
    return f;
}

// Only the folder kind is set and the comparison fields stay at their defaults, so rows built from
// this expect the kind alone to give the claim.
FolderFacts earlier(Folder folder)
{
    FolderFacts f;
    f.folder = folder;
    return f;
}

} // namespace

// Facts in, claim out, one case a row: the file's own folder in each way a
// user keeps a document, and another's in each way another file comes to
// look like it. The rank says which wins where two folders claim the file.
TEST(FolderRule, EachFactsOfAFolderGiveOneClaim)
{
    // row is the rank judgeFolder reports, and -1 goes with NotIts. In chooseFolder a lower row
    // wins: for example, EarlierOwnDigest at row 8 loses to copyGone at row 6.
    const struct {
        const char *what;
        FolderFacts facts;
        int row;
        Claim claim;
    } cases[] = {
        {"opened again unchanged", recorded(Same, Same, Same), 0, Claim::Its},
        {"a hard link to the recorded file", recorded(Differs, Differs, Same, Unknown, Now::ThisFile), 1,
         Claim::ItsElsewhere},
        {"the recorded path leads to it through a link, its bytes since changed",
         recorded(Differs, Same, Differs, Differs, Now::ThisFile), 1, Claim::ItsElsewhere},
        {"the same bytes written again as a new file", recorded(Same, Differs, Same), 2, Claim::Its},
        {"recorded with its content, before nodes", recorded(Same, Unknown, Same), 2, Claim::Its},
        {"an editor's save renamed over it, the same document id", recorded(Same, Differs, Differs, Same), 3,
         Claim::Its},
        {"an incremental update in place", recorded(Same, Same, Differs, Same), 3, Claim::Its},
        {"moved", recorded(Differs, Same, Same, Unknown, Now::Gone), 4, Claim::Its},
        {"moved, then saved", recorded(Differs, Same, Differs, Same, Now::Gone), 5, Claim::Its},
        {"moved to another disk", recorded(Differs, Differs, Same, Unknown, Now::Gone), 6, Claim::Its},
        {"a copy kept, the original deleted", recorded(Differs, Unknown, Same, Unknown, Now::Gone), 6, Claim::Its},
        {"a record of its path alone", recorded(Same, Unknown, Unknown), 7, Claim::Its},
        {"a record before nodes, its content changed", recorded(Same, Unknown, Differs, Differs), 7, Claim::Its},
        {"an earlier folder of its digest key", earlier(Folder::EarlierOwnDigest), 8, Claim::Its},
        {"an earlier folder of the name, its history this file's", earlier(Folder::EarlierNameOfThis), 9,
         Claim::Its},
        // Another's.
        {"another file copied over it (the same node)", recorded(Same, Same, Differs, Differs), -1, Claim::NotIts},
        {"another file renamed over it", recorded(Same, Differs, Differs, Differs), -1, Claim::NotIts},
        {"a copy while its file is still there", recorded(Differs, Differs, Same, Unknown, Now::There), -1,
         Claim::NotIts},
        {"moved, the file of its old place the same bytes", recorded(Differs, Same, Same, Unknown, Now::There), -1,
         Claim::NotIts},
        {"a node used again by another file", recorded(Differs, Same, Differs, Differs, Now::Gone), -1,
         Claim::NotIts},
        {"another document elsewhere, the first gone", recorded(Differs, Differs, Differs, Differs, Now::Gone), -1,
         Claim::NotIts},
        // A copy grown or saved elsewhere cannot be told from the document
        // saved, then moved: neither is given the folder.
        {"a file elsewhere that shows a save of it, the first gone",
         recorded(Differs, Differs, Differs, Same, Now::Gone), -1, Claim::NotIts},
        {"unreadable now, at another path", recorded(Differs, Unknown, Unknown, Unknown, Now::Gone), -1,
         Claim::NotIts},
        {"an earlier folder of the name, its history another's", earlier(Folder::EarlierNameOfAnother), -1,
         Claim::NotIts},
        {"an earlier folder of a counted name", earlier(Folder::EarlierOther), -1, Claim::NotIts},
    };
    // The extra parentheses stop the comma inside Judgement{...} from splitting the macro's
    // arguments. Both rank and claim are compared together.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judgeFolder(c.facts), (Judgement{c.row, c.claim}));
    }
}

// Of the folders that claim a file, it opens the best-ranked; within one
// rank the names it is first given come first, then the record written
// last; none when no folder claims it.
TEST(FolderRule, TheBestRankedClaimWins)
{
    // Takes the facts by value and returns a copy with the two tie-break fields set, so the shared
    // fact sets below stay unchanged.
    auto at = [](FolderFacts f, int givenOrder, qint64 recordedAt) {
        f.givenOrder = givenOrder;
        f.recordedAt = recordedAt;
        return f;
    };
    // Their rows in the first test are: moved 4, copyGone 6, replaced -1, saved 3, unchanged 0.
    const FolderFacts moved = recorded(Differs, Same, Same, Unknown, Now::Gone);
    const FolderFacts copyGone = recorded(Differs, Differs, Same, Unknown, Now::Gone);
    const FolderFacts replaced = recorded(Same, Same, Differs, Differs);
    const FolderFacts saved = recorded(Same, Differs, Differs, Same);
    const FolderFacts unchanged = recorded(Same, Same, Same);
    // chosen is an index into folders, or nullopt when no folder claims the file. For "unchanged
    // over saved again", saved has rank 3 and was recorded at 9, while unchanged has rank 0 and
    // was recorded at 1. Index 1 wins, so rank outweighs record time. For "one rank: the name
    // first given", givenOrder 0 beats 1 even though it was recorded earlier.
    const struct {
        const char *what;
        QList<FolderFacts> folders;
        std::optional<qsizetype> chosen;
    } cases[] = {
        {"no folder", {}, std::nullopt},
        {"only another file's", {at(replaced, 0, 5)}, std::nullopt},
        // Two identical copies, each with its folder, both moved: each
        // goes with its node, whichever was recorded last.
        {"its own node over an identical copy's", {at(copyGone, 0, 9), at(moved, 1, 1)}, 1},
        {"unchanged over saved again", {at(saved, 0, 9), at(unchanged, 1, 1)}, 1},
        {"saved again over a copy whose file is gone", {at(copyGone, 0, 9), at(saved, 1, 1)}, 1},
        {"a record over an earlier folder", {at(earlier(Folder::EarlierOwnDigest), 0, 0), at(copyGone, 3, 1)}, 1},
        {"one rank: the name first given", {at(copyGone, 1, 9), at(copyGone, 0, 1)}, 1},
        {"one rank, one name order: the last recorded", {at(copyGone, 4, 1), at(copyGone, 4, 9)}, 1},
    };
    // The comparison is on the whole optional, so a wrong index and a wrong nullopt both fail.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chooseFolder(c.folders), c.chosen);
    }
}

// The first /ID element of the last trailer, in any form a writer puts it.
TEST(FolderRule, APdfsDocumentIdIsTheFirstElementOfItsLastTrailersId)
{
    // An empty id means none was found. The rows show the edge cases: a lone trailing hex digit is
    // padded with 0 (0A1B2C3D4 gives 0A1B2C3D40), literal strings decode their escapes (\101 gives
    // A), a 2-byte id is rejected while a 4-byte one is kept, and only the last trailer counts.
    const struct {
        const char *what;
        std::string tail;
        QByteArray id;
    } cases[] = {
        {"hex strings", "trailer\n<< /Size 5 /ID [<0A1B2C3D4E5F><998877665544>] >>\nstartxref\n9\n%%EOF\n",
         QByteArray::fromHex("0A1B2C3D4E5F")},
        {"spaces and lower case in the hex", "<</ID [ < 0a1b 2c3d > <00> ]>>", QByteArray::fromHex("0a1b2c3d")},
        {"an odd count of hex digits", "<</ID[<0A1B2C3D4>]>>", QByteArray::fromHex("0A1B2C3D40")},
        {"a literal string with escapes", "<</ID [(ab\\(c\\)\\101\\n) (x)]>>", QByteArray("ab(c)A\n")},
        {"the last of two trailers (an incremental update)",
         "trailer <</ID [<11111111><22222222>]>> startxref 1 %%EOF\n"
         "trailer <</Prev 1 /ID [<11111111><33333333>]>> startxref 2 %%EOF",
         QByteArray::fromHex("11111111")},
        {"an xref stream's dictionary", "5 0 obj <</Type/XRef/ID[<CAFEBABE><00>]/W[1 2 1]>>stream\n",
         QByteArray::fromHex("CAFEBABE")},
        {"a longer name is not the key", "<</IDTree [<12345678>]>>", QByteArray()},
        {"a name that ends the tail", "<</ID", QByteArray()},
        {"no array", "<</ID <12345678>>>", QByteArray()},
        {"too short to tell documents apart", "<</ID [<0102><0304>]>>", QByteArray()},
        {"an unended string", "<</ID [<0A1B2C3D", QByteArray()},
        {"not hex", "<</ID [<0A1B2C3G>]>>", QByteArray()},
        {"none", "trailer << /Size 5 >>", QByteArray()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The view is built from data and size so the whole tail is passed as given.
        EXPECT_EQ(qn::pdfFirstIdOfTail(QByteArrayView(c.tail.data(), qsizetype(c.tail.size()))), c.id);
    }
}
