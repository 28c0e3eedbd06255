/*
 * Checks that a file the engine cannot open, whether noise, empty, truncated, of an unknown kind
 * or a broken ybs, and also a missing file or an empty path, gives no handle and leaves the counts
 * of live handles and documents where they were.
 */
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "TestEnv.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using qn::MuDocRef;

namespace {

void drainEngineQueue()
{
    qn::drainEngineWork();
}

} // namespace

TEST(MuDocRef, UnopenableFilesGiveNoHandleAndLeaveNothingOpen)
{
    // Queued engine work from earlier tests is drained first, so pending drops do not move the
    // counts taken next.
    drainEngineQueue();
    const int handles = MuDocRef::liveHandles(), docs = MuDocRef::liveDocuments();
    const QString dir = qn::test::freshFolder("bad");
    QByteArray noise(4096, '\0');
    // A fixed seed keeps the noise the same on every run.
    QRandomGenerator gen(13);
    for (char &c : noise)
        c = static_cast<char>(gen.bounded(256));
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"garbage.pdf", noise},
        {"empty.pdf", QByteArray()},
        {"truncated.pdf", QByteArray("%PDF-1.7\n1 0 obj\n<< /Type /Catalog")},
        {"garbage.xps", noise},
        {"garbage.cbz", noise},
        {"notes.unknownkind", noise},
        {"doc.ybs", noise},
        {"broken/doc.ybs", QByteArray("<doc><subdoc hdir=\"1/h.ebt\" size=\"x\"><page")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qn::test::writeFile(dir + "/" + c.name, c.bytes));
        EXPECT_FALSE(MuDocRef::initWithFilename(dir + "/" + c.name));
    }
    EXPECT_FALSE(MuDocRef::initWithFilename(dir + "/missing.pdf"));
    EXPECT_FALSE(MuDocRef::initWithFilename(QString()));
    // Drained again so any release queued by the failed opens has run before the counts are
    // compared.
    drainEngineQueue();
    EXPECT_EQ(MuDocRef::liveHandles(), handles);
    EXPECT_EQ(MuDocRef::liveDocuments(), docs);
}
