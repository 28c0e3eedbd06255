// Where the pieces of an online document lie and the chains that fetch
// them through its piece downloader. Nothing here touches a widget: the
// document controller shows what the chains report.
#pragma once

#include "HttpTool.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace qn {

class SessionManagerTool;

// The piece addresses and head boundaries of a document folder, as its
// cache files ("httpSource.plist") give them.
struct PieceMap {
    QString folder;
    QStringList headUrls;     // one per head, in head order
    QStringList pageUrls;     // one per page, in page order
    QList<qint64> ebtNumber;  // per head: the 1-based first page of the next head

    static constexpr const char *kHeadFileName = "h.ebt";

    // Reads the folder's "httpSource.plist"; a missing or unreadable file
    // gives a map that holds no page.
    static PieceMap read(const QString &documentFolder);

    // The head that holds page n (0-based): the first head whose entry is
    // greater than n + 1; -1 when no head holds it or it has no address.
    int headOfPage(int page) const;
    // The folder of head i (0-based): the document folder's "i + 1".
    QString headFolder(int head) const;
    // "%d.ebt" of page + 1.
    static QString pageFileName(int page);
};

// A piece downloader over a document folder's cache files ("length.plist",
// "headStatus.plist", "pageStatus.plist"), fetching on the process-wide
// one-at-a-time queue, so all open documents fetch one piece at a time. A
// missing file leaves its table empty.
std::shared_ptr<SessionManagerTool> pieceSessionForFolder(const QString &documentFolder);

// The error that ends a page chain at a page no head holds.
HttpError pageWithoutHead();

// Whether the chain's owner is still there; a chain whose owner went
// makes no further request and calls nothing.
using ChainAlive = std::function<bool()>;

// The head chain: asks for every head from `head` on, one after the
// other; a failed head ends it. ended, when given, runs once at the end
// with null after the last head or with the failure (not when the owner
// went).
using HeadChainEnded = std::function<void(const HttpError *failure)>;
void runHeadChain(const std::shared_ptr<SessionManagerTool> &session, const PieceMap &map, int head,
                  ChainAlive alive, HeadChainEnded ended = {});

// The page chain: asks for every page from `from` up to pageCount - 1,
// one after the other in page order. After each page it reports the
// fraction done (page / (pageCount - 1)); done runs once, after the last
// page; error runs once with the first failure and ends the chain. A
// one-page document reports no fraction (singlePage runs instead); a
// document without pages, or a chain started past its last page, is done
// at once. Pieces already on disk are
// answered inside the request, so over a complete folder the whole chain
// runs as one loop within the call that starts it.
struct PageChainCallbacks {
    std::function<void(float fraction)> progress;
    std::function<void()> singlePage;
    std::function<void()> done;
    std::function<void(const HttpError &error)> error;
    ChainAlive alive;
};
void runPageChain(const std::shared_ptr<SessionManagerTool> &session, const PieceMap &map, int pageCount, int from,
                  PageChainCallbacks callbacks);

} // namespace qn
