/*
 * Reads a document folder's cache plists into a map of piece addresses and head boundaries, builds
 * a piece downloader loaded with the folder's length and status tables, and drives two fetch
 * chains over it. Each chain is a shared object that stays alive through the callbacks it hands to
 * downloadWith, and it moves on by one piece per answer. A Stepper turns answers that arrive
 * during their own request into further turns of one loop instead of nested calls. Page n is
 * stored in the folder of the head that headOfPage returns, under pageFileName(n).
 */
#include "PieceChain.h"

#include "FiledMessage.h"
#include "Plist.h"
#include "SessionManagerTool.h"
#include "SingleOperationQueue.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace qn {
namespace {

// Joins folder and name with a slash; the size bound passed along comes from documentPlistBound
// for that name.
QVariant readFolderPlist(const QString &documentFolder, const QString &name)
{
    return plistReadFile(documentFolder + QLatin1Char('/') + name, documentPlistBound(name));
}

// Anything that is not a list gives an empty result, so a missing key yields no entries.
QStringList texts(const QVariant &list)
{
    QStringList out;
    for (const QVariant &v : list.toList())
        out.append(v.toString());
    return out;
}

} // namespace

PieceMap PieceMap::read(const QString &documentFolder)
{
    PieceMap map;
    map.folder = documentFolder;
    // With no folder there is nothing to read, and the map holds no heads and no pages.
    if (documentFolder.isEmpty())
        return map;
    const QVariantMap source = readFolderPlist(documentFolder, QStringLiteral("httpSource.plist")).toMap();
    map.headUrls = texts(source.value(QStringLiteral("head")));
    map.pageUrls = texts(source.value(QStringLiteral("page")));
    for (const QString &entry : texts(source.value(QStringLiteral("ebtNumber")))) {
        bool ok = false;
        // Surrounding spaces are ignored, so " 12 " still counts as 12.
        const qint64 n = entry.trimmed().toLongLong(&ok);
        // An entry that is no number holds no page, and neither do the heads
        // after it, whose order it would break.
        if (!ok)
            break;
        map.ebtNumber.append(n);
    }
    return map;
}

int PieceMap::headOfPage(int page) const
{
    // A negative page belongs to no head.
    if (page < 0)
        return -1;
    // With ebtNumber [4, 9], page 2 tests 3 against 4 and lands in head 0; page 3 tests 4, fails 4
    // > 4 and lands in head 1; page 8 finds no head. A head that ebtNumber has but headUrls lacks
    // also counts as none.
    for (int i = 0; i < ebtNumber.size(); ++i) {
        if (ebtNumber.at(i) > qint64(page) + 1)
            return i < headUrls.size() ? i : -1;
    }
    return -1;
}

QString PieceMap::headFolder(int head) const
{
    // Head 0 lives in "<folder>/1", head 1 in "<folder>/2".
    return folder + QLatin1Char('/') + QString::number(head + 1);
}

QString PieceMap::pageFileName(int page)
{
    // Page 0 is stored as "1.ebt".
    return QString::number(page + 1) + QStringLiteral(".ebt");
}

std::shared_ptr<SessionManagerTool> pieceSessionForFolder(const QString &documentFolder)
{
    auto session = std::make_shared<SessionManagerTool>();
    session->setQueue(&SingleOperationQueue::sharedOperationQueue());
    // With no folder the session starts with none of the three tables loaded.
    if (documentFolder.isEmpty())
        return session;
    const QVariant lengths = readFolderPlist(documentFolder, QStringLiteral("length.plist"));
    // Each table is installed only when its file reads as the expected type; otherwise the
    // session's table stays as it was.
    if (lengths.typeId() == QMetaType::QVariantMap)
        session->setFileLengthDict(lengths.toMap());
    const QVariant heads = readFolderPlist(documentFolder, QStringLiteral("headStatus.plist"));
    if (heads.typeId() == QMetaType::QVariantList)
        session->setHeadStatusArray(heads.toList());
    const QVariant pages = readFolderPlist(documentFolder, QStringLiteral("pageStatus.plist"));
    if (pages.typeId() == QMetaType::QVariantList)
        session->setFileStatusArray(pages.toList());
    return session;
}

HttpError pageWithoutHead()
{
    return SessionManagerTool::outOfRangeError();
}

// ---------------------------------------------------------------------------
// Chains. Each runs as a loop: an answer that arrives inside its request
// (a piece on disk) only marks the next step, which the loop then takes,
// so a chain over a complete folder never nests one call per piece.

namespace {

// A call to pump made during step(), as when a piece on disk answers at once, only sets again, and
// the outer loop runs step once more. A call made outside any step starts a fresh loop, so the
// stack stays flat however many pieces answer synchronously.
struct Stepper {
    bool running = false;
    bool again = false;
    // Runs step() until it neither ended nor was answered inside itself.
    template <class Step>
    void pump(Step step)
    {
        if (running) {
            again = true;
            return;
        }
        running = true;
        do {
            again = false;
            step();
        } while (again);
        running = false;
    }
};

// Walks the heads in order from head, one success at a time; the callbacks hold a shared pointer
// to the chain, which keeps it alive while a request is pending.
struct HeadChain : std::enable_shared_from_this<HeadChain> {
    std::shared_ptr<SessionManagerTool> session;
    PieceMap map;
    int head = 0;
    ChainAlive alive;
    HeadChainEnded ended;
    Stepper stepper;

    void pump()
    {
        stepper.pump([this] { step(); });
    }
    void end(const HttpError *failure)
    {
        // Moving the callback out first means that a second end, including one reached from inside
        // the callback, finds nothing to call.
        HeadChainEnded call = std::move(ended);
        ended = {};
        if (call)
            call(failure);
    }
    void step()
    {
        // An empty alive counts as alive; an owner that went stops the chain without calling
        // ended.
        if (alive && !alive())
            return;
        // Past the last head, by ebtNumber or by address, the chain has finished.
        if (head < 0 || head >= map.ebtNumber.size() || head >= map.headUrls.size()) {
            end(nullptr);
            return;
        }
        auto self = shared_from_this();
        session->downloadWith(
            map.headUrls.at(head), QString::fromLatin1(PieceMap::kHeadFileName), map.headFolder(head), -1, head,
            [self](int) {
                ++self->head;
                self->pump();
            },
            [self](const HttpError &error) {
                if (self->alive && !self->alive())
                    return;
                self->end(&error);
            },
            {}, {});
    }
};

// Fetches pages from counter up to pageCount - 1, one per answer; once ended is set, no step or
// answer acts again.
struct PageChain : std::enable_shared_from_this<PageChain> {
    std::shared_ptr<SessionManagerTool> session;
    PieceMap map;
    int pageCount = 0;
    int counter = 0;
    bool ended = false;
    PageChainCallbacks callbacks;
    Stepper stepper;

    void pump()
    {
        stepper.pump([this] { step(); });
    }
    void fail(const HttpError &error)
    {
        // Set before the callback, so anything the callback triggers finds the chain over.
        ended = true;
        if (callbacks.error)
            callbacks.error(error);
    }
    void step()
    {
        if (ended || (callbacks.alive && !callbacks.alive()))
            return;
        // Only a chain started past the last page gets here: nothing is
        // left to fetch, and its caller must not wait for ever.
        if (counter >= pageCount) {
            ended = true;
            if (callbacks.done)
                callbacks.done();
            return;
        }
        const int page = counter;
        // A page is stored in its head's folder, so a page outside every head cannot be placed and
        // ends the chain.
        const int head = map.headOfPage(page);
        if (head < 0 || page >= map.pageUrls.size()) {
            fail(pageWithoutHead());
            return;
        }
        auto self = shared_from_this();
        session->downloadWith(
            map.pageUrls.at(page), PieceMap::pageFileName(page), map.headFolder(head), page,
            [self](int p) { self->answered(p); },
            [self](const HttpError &error) {
                if (self->callbacks.alive && !self->callbacks.alive())
                    return;
                self->fail(error);
            },
            {}, {}, {});
    }
    void answered(int p)
    {
        if (ended || (callbacks.alive && !callbacks.alive()))
            return;
        // With one page the fraction below would divide by zero, so singlePage replaces progress.
        if (p == 0 && pageCount == 1) {
            if (callbacks.singlePage)
                callbacks.singlePage();
            ended = true;
            if (callbacks.done)
                callbacks.done();
            return;
        }
        // The fraction comes from the answered page: with pageCount 5, page 2 gives 0.5 and page 4
        // gives 1.0, which ends the chain.
        const float v = float(p) / float(pageCount - 1);
        if (callbacks.progress)
            callbacks.progress(v);
        if (v == 1.0f) {
            ended = true;
            if (callbacks.done)
                callbacks.done();
            return;
        }
        // The next page is asked for through pump, which loops rather than recursing when this
        // answer came synchronously.
        ++counter;
        pump();
    }
};

} // namespace

void runHeadChain(const std::shared_ptr<SessionManagerTool> &session, const PieceMap &map, int head,
                  ChainAlive alive, HeadChainEnded ended)
{
    // Without a session the chain ends at once, as if every head were done.
    if (!session) {
        if (ended)
            ended(nullptr);
        return;
    }
    auto chain = std::make_shared<HeadChain>();
    chain->session = session;
    chain->map = map;
    chain->head = head;
    chain->alive = std::move(alive);
    chain->ended = std::move(ended);
    chain->pump();
}

void runPageChain(const std::shared_ptr<SessionManagerTool> &session, const PieceMap &map, int pageCount, int from,
                  PageChainCallbacks callbacks)
{
    // Nothing to fetch: done at once, so no caller waits behind a panel.
    if (pageCount <= 0) {
        if (callbacks.done)
            callbacks.done();
        return;
    }
    // Without a session the chain fails with the out-of-range error.
    if (!session) {
        if (callbacks.error)
            callbacks.error(pageWithoutHead());
        return;
    }
    auto chain = std::make_shared<PageChain>();
    chain->session = session;
    chain->map = map;
    chain->pageCount = pageCount;
    // A negative start is read as page 0.
    chain->counter = std::max(0, from);
    chain->callbacks = std::move(callbacks);
    chain->pump();
}

} // namespace qn
