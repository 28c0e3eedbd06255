/*
 * Tests readerTool::httpMessageWithLocalPath on unpacked document folders written into the cache
 * folder. writeFolder lays out a package, docSrc.xml and pageSize.plist, and message.plist when a
 * name is given. recordInto turns the eight-value done callback into Done rows, which the tests
 * then read. They check which file each value comes from, and that incomplete or unsafe folders
 * end with exactly one damaged failure and no document. They also check that each reload hands
 * over a new MuDocRef and releases the previous one, and that a tool deleted mid-open calls
 * nothing.
 */
#include "AppPaths.h"
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "support_opener.h"
#include "Plist.h"
#include "TestEnv.h"
#include "readerTool.h"
#include "support_docfixtures.h"
#include "support_network_marks.h"
#include "writer_swf.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

using qn::MuDocRef;
using qn::readerTool;

namespace {

// One done callback as recorded: the eight values in callback order, the session behind the opened
// document, and its failure reason.
struct Done {
    QString key, title, path, p_id, imageStr, title2, format;
    std::shared_ptr<MuDocRef> ref;
    qn::OpenFailure failure = qn::OpenFailure::None;
};

readerTool::DoneBlock recordInto(QList<Done> &calls)
{
    // The lambda keeps a reference to calls, so the list must outlive every callback the tool can
    // still make.
    return [&calls](const QString &key, const QString &title, const QString &path,
                    const std::shared_ptr<qn::OpenedDocument> &opened_ref, const QString &p_id, const QString &imageStr,
                    const QString &title2, const QString &format) {
        const auto ref = qn::test::sessionOf(opened_ref);
        // A null opened document is recorded as Damaged, so an open that hands over nothing reads
        // the same as one that reports damage.
        calls.append({key, title, path, p_id, imageStr, title2, format, ref,
                      opened_ref ? opened_ref->failure() : qn::OpenFailure::Damaged});
    };
}

QString infoXml(const QString &code, const QString &name)
{
    // p_id 77, cover c.png and format PDF are fixed, while the message.plist written below uses
    // 78, m.png and DOC. Each field therefore shows which file it was read from.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><p_id>77</p_id><p_code>%1</p_code>"
                          "<p_name>%2</p_name><p_pic>http://pics.test/c.png</p_pic><p_doc_format>PDF</p_doc_format>"
                          "</root>")
        .arg(code, name);
}

// An unpacked document folder: the package with two pages, the page sizes
// and the information; message.plist only when a name is given for it.
void writeFolder(const QString &folder, const QString &code, const QString &xmlName,
                 const QString &plistName = QString())
{
    using namespace qn::fx;
    // Two 600 by 800 pages, matching the two entries written to pageSize.plist.
    ASSERT_TRUE(writeYbsPackage(folder, {{simpleHeader(600, 800), {{600, 800, simplePage()}, {600, 800, simplePage()}}}}));
    ASSERT_TRUE(qn::test::writeFile(folder + "/docSrc.xml", infoXml(code, xmlName).toUtf8()));
    const QVariantList sizes = {QVariantMap{{"width", "600"}, {"height", "800"}, {"number", "0"}},
                                QVariantMap{{"width", "600"}, {"height", "800"}, {"number", "1"}}};
    ASSERT_TRUE(qn::plistWriteFile(folder + "/pageSize.plist", sizes));
    // Without a plist name, the reader has only docSrc.xml to take the values from.
    if (!plistName.isEmpty()) {
        ASSERT_TRUE(qn::plistWriteFile(folder + "/message.plist",
                                       QVariantMap{{"p_id", "78"}, {"p_code", code}, {"p_name", plistName},
                                                   {"p_pic", "http://pics.test/m.png"}, {"p_doc_format", "DOC"}}));
    }
}

// The folder is named by the key alone, so a case can make the folder name and the code inside it
// differ on purpose.
QString cacheFolderOf(const QString &key)
{
    return qn::cacheFolder() + "/" + key;
}

} // namespace

TEST(ReaderFolder, OpensAnUnpackedFolderAndHandsOverTheEightValuesInOrder)
{
    // With message.plist present its values win over docSrc.xml for title, p_id, cover and format;
    // otherwise docSrc.xml supplies them. The expected path is not used, because the path is
    // compared with the folder's doc.ybs.
    const struct {
        const char *name, *code;
        QString plistName;
        Done expected;
    } cases[] = {
        {"with message.plist", "40001", "From plist",
         {"40001", "From plist", "", "78", "http://pics.test/m.png", "From plist", "DOC", nullptr}},
        {"information only", "40002", QString(),
         {"40002", "From xml", "", "77", "http://pics.test/c.png", "From xml", "PDF", nullptr}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = cacheFolderOf(c.code);
        writeFolder(folder, c.code, "From xml", c.plistName);
        QList<Done> calls;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessageWithLocalPath(folder, recordInto(calls), {}, {});
        // The callback comes after the call returns, so the test waits for it.
        ASSERT_TRUE(qn::test::waitUntil([&] { return !calls.isEmpty(); }));
        const Done &d = calls.first();
        EXPECT_EQ(d.key, c.expected.key);
        EXPECT_EQ(d.title, c.expected.title);
        EXPECT_EQ(d.path, folder + "/doc.ybs");
        EXPECT_EQ(d.p_id, c.expected.p_id);
        EXPECT_EQ(d.imageStr, c.expected.imageStr);
        EXPECT_EQ(d.title2, c.expected.title2);
        EXPECT_EQ(d.format, c.expected.format);
        ASSERT_TRUE(d.ref);
        EXPECT_FALSE(d.ref->interactive());
        // Two pages, as written into the package.
        EXPECT_EQ(qn::test::countPagesOnQueue(d.ref->doc()), 2);
        // The code from the information ends up in fileNumber; here it equals the folder name.
        EXPECT_EQ(tool.fileNumber, c.code);
        EXPECT_EQ(tool.filename, "doc.ybs");
    }
}

// Nothing completes an unpacked folder later, so one that cannot open
// says so at once: one failed open (damaged), and nothing opened.
TEST(ReaderFolder, IncompleteOrUnsafeFoldersOpenNothingAndSaySo)
{
    // A complete package next to the cache folder: an unsafe key that
    // reached the file system would open it.
    const QString outside = QDir::cleanPath(qn::cacheFolder() + "/../escape");
    writeFolder(outside, "escape", "Outside");

    // Each case starts from a complete folder and removes or spoils one part, so a single defect
    // is what must stop the open.
    const struct {
        const char *name;
        std::function<QString()> make;
    } cases[] = {
        {"no pageSize.plist", [] {
             const QString f = cacheFolderOf("40010");
             writeFolder(f, "40010", "x");
             QFile::remove(f + "/pageSize.plist");
             return f;
         }},
        {"no doc.ybs", [] {
             const QString f = cacheFolderOf("40011");
             writeFolder(f, "40011", "x");
             QFile::remove(f + "/doc.ybs");
             return f;
         }},
        {"no docSrc.xml", [] {
             const QString f = cacheFolderOf("40012");
             writeFolder(f, "40012", "x");
             QFile::remove(f + "/docSrc.xml");
             return f;
         }},
        {"information is not XML", [] {
             const QString f = cacheFolderOf("40013");
             writeFolder(f, "40013", "x");
             qn::test::writeFile(f + "/docSrc.xml", "p_code=40013");
             return f;
         }},
        {"code climbs out", [] {
             const QString f = cacheFolderOf("40014");
             // Cleaned against the cache folder, the code ../escape names the complete outside
             // folder; the open must refuse it, not open that package.
             writeFolder(f, "../escape", "x");
             return f;
         }},
        {"code with a separator", [] {
             const QString f = cacheFolderOf("40015");
             // This also resolves to the outside folder once cleaned: cache/a/../../escape.
             writeFolder(f, "a/../../escape", "x");
             return f;
         }},
        {"no code", [] {
             const QString f = cacheFolderOf("40016");
             // An empty code gives no key at all.
             writeFolder(f, "", "x");
             return f;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.make();
        QList<Done> calls;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessageWithLocalPath(folder, recordInto(calls), {}, {});
        EXPECT_TRUE(calls.isEmpty()); // later, never within the call
        ASSERT_TRUE(qn::test::waitUntil([&] { return !calls.isEmpty(); }));
        // Engine work the open queued has finished, so a second callback would already be counted
        // below.
        ASSERT_TRUE(qn::test::afterEngineWork());
        ASSERT_EQ(calls.size(), 1);
        // Only the failure reason arrives: no session is handed over.
        EXPECT_EQ(calls[0].ref, nullptr);
        EXPECT_EQ(calls[0].failure, qn::OpenFailure::Damaged);
    }
}

TEST(ReaderFolder, EveryReloadOpensAFreshHandleAndLetsTheOldOneGo)
{
    const QString folder = cacheFolderOf("40020");
    writeFolder(folder, "40020", "Twice");
    // Drained first, so documents from earlier tests that are still closing do not shift the
    // baseline.
    qn::drainEngineWork();
    const int docs = MuDocRef::liveDocuments();
    {
        std::shared_ptr<MuDocRef> held; // the controller's docRef
        int calls = 0;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        // reload is called without an open before it, so the folder is reached from fileNumber
        // alone.
        tool.fileNumber = "40020";
        tool.doneBlock = [&](const QString &, const QString &, const QString &, const std::shared_ptr<qn::OpenedDocument> &opened_ref,
                             const QString &, const QString &, const QString &, const QString &) {
            const auto ref = qn::test::sessionOf(opened_ref);
            // A reload never hands back the handle the controller already holds.
            EXPECT_NE(ref, held);
            held = ref;
            ++calls;
        };
        // Two reloads back to back: each must answer once, with its own handle.
        tool.reload();
        tool.reload();
        EXPECT_TRUE(qn::test::waitUntil([&] { return calls == 2; }));
        // One more event pass, so a third callback would show before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 2);
        qn::drainEngineWork();
        // Only the handle in held is alive: the first one was released once held took the second.
        EXPECT_EQ(MuDocRef::liveDocuments(), docs + 1);
    }
    qn::drainEngineWork();
    // With the tool and held out of scope, the count is back at the baseline.
    EXPECT_EQ(MuDocRef::liveDocuments(), docs);
}

TEST(ReaderFolder, AnOpenerThatIsGoneCallsNothing)
{
    const QString folder = cacheFolderOf("40030");
    writeFolder(folder, "40030", "Gone");
    QList<Done> calls;
    // On the heap, so it can be deleted while its open is still pending.
    auto *tool = new readerTool;
    tool->opener = qn::test::readerOpener();
    tool->httpMessageWithLocalPath(folder, recordInto(calls), {}, {});
    delete tool;
    // The open's queued work has run by now, so an empty list means the callback was dropped, not
    // merely late.
    ASSERT_TRUE(qn::test::afterEngineWork());
    EXPECT_TRUE(calls.isEmpty());
}
