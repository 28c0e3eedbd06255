// The online piece chain of the document controller: the pieces of a
// page in sight, the whole-document fetch behind the progress panel, and
// the first page's thumbnail.
#include "MuDocumentController.h"

#include "AtomicFile.h"
#include "EngineGlobals.h"
#include "ImageHelpers.h"
#include "MainThread.h"
#include "MuPageView.h"
#include "MuPostilParserTool.h"
#include "OwnFiles.h"
#include "PXMProgressView.h"
#include "PieceChain.h"
#include "SessionManagerTool.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>

#include <sys/stat.h>

namespace qn {
namespace {

// Thumbnails being written, so two renders of one first page never both
// find the file missing and write it twice.
QMutex &thumbnailLock()
{
    static QMutex lock;
    return lock;
}

QSet<QString> &thumbnailsInFlight()
{
    static QSet<QString> paths;
    return paths;
}

// A regular file at path itself, a link there not followed.
bool isRegularFileItself(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// ---------------------------------------------------------------------------
// The visible-page chain

void MuDocumentController::startVisiblePageChain(int page)
{
    if (typeString == kDocumentLocal || !session)
        return;
    const PieceMap &map = pieceMap;
    const int head = map.headOfPage(page);
    // A page no head holds stays blank.
    if (head < 0 || page >= map.pageUrls.size())
        return;
    QPointer<MuDocumentController> weak(this);
    const QString pageUrl = map.pageUrls.at(page);
    const QString headFolder = map.headFolder(head);
    session->downloadWith(
        map.headUrls.at(head), QString::fromLatin1(PieceMap::kHeadFileName), headFolder, page, head,
        [weak, pageUrl, headFolder](int p) {
            if (weak)
                weak->downloadPage(pageUrl, PieceMap::pageFileName(p), headFolder, p, QString(), QString());
        },
        [weak, page](const HttpError &) {
            if (weak)
                weak->pieceFailed(page);
        },
        {}, {});
}

// A failed piece is not fetched again while the document stays open, so
// its page would otherwise show a spinner for ever.
void MuDocumentController::pieceFailed(int page)
{
    if (MuPageViewBase *pageView = pageViewOfPage(page))
        pageView->showNothingToDraw();
}

// The downloader takes the expected lengths from "length.plist" itself; the
// two lengths are part of the request's form only.
void MuDocumentController::downloadPage(const QString &url, const QString &fileName, const QString &filePath,
                                        int page, const QString &, const QString &)
{
    if (!session)
        return;
    QPointer<MuDocumentController> weak(this);
    session->downloadWith(
        url, fileName, filePath, page,
        [weak](int p) {
            if (weak)
                weak->finishedDownload(p);
        },
        [weak, page](const HttpError &) {
            if (weak)
                weak->pieceFailed(page);
        },
        {}, {}, {});
}

void MuDocumentController::finishedDownload(int page)
{
    if (page < 0 || page >= layout.pageCount || !docRef)
        return;
    const QSizeF box = pageBox(page);
    const bool moving = scroll_animating || scale_animating;
    if (MuPageViewBase *pageView = pageViewOfPage(page)) {
        if (moving) {
            pageView->loadPageWithSize(box);
            return;
        }
        const QRectF part = visiblePartOfPageView(pageView);
        if (!part.isEmpty())
            pageView->reSizeImageWithSize(box, part, layout.zoom.ratio);
    } else if (page == 0 && !firstImagePath().isEmpty() && !isRegularFileItself(firstImagePath())) {
        // The page went out of sight before its pieces came. Off screen a
        // page view is only of use for the first page, whose image becomes
        // the thumbnail: one is made for it, outside the document view, and
        // goes once its render has run.
        QPointer<MuDocumentController> weak(this);
        MuPageViewBase *detached = pageViewFactory(pageFrame(0), docRef, 0, [weak](const QImage &image) {
            if (weak)
                weak->saveFirstImage(image);
        });
        if (!detached)
            return;
        if (auto *real = dynamic_cast<MuPageView *>(detached))
            real->setDelegate(this);
        detached->loadPageWithSize(box);
        const QObjectGuard guard(detached);
        docRef->queue().async(SerialQueue::Lane::Interactive, [guard] {
            postToMain(guard, [guard] { delete guard.get(); });
        });
        if (moving)
            return;
    } else if (moving) {
        return;
    }

    // The site may hold annotations of the document that the store lacks;
    // only a site document's manager asks.
    MuPostilParserTool::pxm_sectionsWithManager(manager, {});
    if (finishDownload)
        finishDownload();
}

// ---------------------------------------------------------------------------
// The head and page chains

void MuDocumentController::downLoadHead(int head)
{
    QPointer<MuDocumentController> weak(this);
    runHeadChain(session, pieceMap, head,
                 [weak] { return !weak.isNull(); });
}

void MuDocumentController::downloadPage(int page, VoidBlock doneBlock, ErrorBlock errorBlock)
{
    QPointer<MuDocumentController> weak(this);
    PageChainCallbacks callbacks;
    callbacks.alive = [weak] { return !weak.isNull(); };
    callbacks.progress = [weak](float fraction) {
        if (weak && weak->progressView)
            weak->progressView->progressIndicator()->setDoubleValue(fraction);
    };
    callbacks.done = std::move(doneBlock);
    callbacks.error = std::move(errorBlock);
    runPageChain(session, pieceMap, layout.pageCount, page,
                 std::move(callbacks));
}

void MuDocumentController::loadAllPieces(bool withHeads, VoidBlock done, ErrorBlock error)
{
    if (typeString == kDocumentLocal || (allDownload && (allHeadsDownload || !withHeads))) {
        if (done)
            done();
        return;
    }
    // The fetch cannot be stopped: the panel shows no cancel button.
    showProgressView({});

    QPointer<MuDocumentController> weak(this);
    // A page is read with its head, so with heads the fetch is complete only
    // once both chains have ended: pages already on disk can finish the page
    // chain before the heads arrive, and a page whose head failed would read
    // as empty. The first failure of either chain ends the fetch.
    struct Join {
        bool pages = false;
        bool heads = true;
        bool ended = false;
    };
    auto join = std::make_shared<Join>();
    join->heads = !withHeads;
    auto finish = [weak, join, done, error, withHeads](const HttpError *failure) {
        if (join->ended || (!failure && !(join->pages && join->heads)))
            return;
        join->ended = true;
        // Every end of the fetch takes the panel down before the caller hears of it.
        if (!weak)
            return;
        weak->hideProgressView();
        if (failure) {
            if (error)
                error(*failure);
            return;
        }
        weak->allDownload = true;
        if (withHeads)
            weak->allHeadsDownload = true;
        if (done)
            done();
    };
    if (withHeads) {
        runHeadChain(
            session, pieceMap, 0, [weak] { return !weak.isNull(); },
            [join, finish](const HttpError *failure) {
                join->heads = true;
                finish(failure);
            });
    }
    downloadPage(
        0,
        [join, finish] {
            join->pages = true;
            finish(nullptr);
        },
        [finish](const HttpError &e) { finish(&e); });
}

// ---------------------------------------------------------------------------
// The thumbnail

QString MuDocumentController::firstImagePath() const
{
    if (!historyFileModel || !historyFileModel->fileCachePath || historyFileModel->fileCachePath->isEmpty())
        return {};
    return *historyFileModel->fileCachePath + QStringLiteral("/FirstImage.png");
}

// Encoding and writing run on a worker: the first page's image is handed
// back on the main thread, which must not wait for a PNG encoder. Only a
// regular file of the folder's own is a thumbnail: anything else in its
// place (a link among them) is set aside and a fresh one written.
void MuDocumentController::saveFirstImage(const QImage &image)
{
    const QString path = firstImagePath();
    if (path.isEmpty() || image.isNull() || isRegularFileItself(path))
        return;
    {
        QMutexLocker locker(&thumbnailLock());
        if (thumbnailsInFlight().contains(path))
            return;
        thumbnailsInFlight().insert(path);
    }
    // Into the document's own folder only, never one made since under its
    // name.
    const FolderClaim claim =
        folderClaim.isSet() && QFileInfo(path).path() == folderClaim.path ? folderClaim : claimFolder(QFileInfo(path).path());
    QThreadPool::globalInstance()->start([image, path, claim] {
        const ClaimedFolder folder(claim);
        const QString at = folder.pathOf(QFileInfo(path).fileName());
        if (!folder.holds()) {
            tellFolderGone(claim);
        } else if (keepReaderFilePlace(at) == ReaderFilePlace::Free) {
            const QByteArray png = dataWithImage(image);
            if (!png.isEmpty())
                writeFileAtomically(at, png);
        }
        QMutexLocker locker(&thumbnailLock());
        thumbnailsInFlight().remove(path);
    });
}

} // namespace qn
