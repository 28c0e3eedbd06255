#pragma once

#include "MuPostilParserManager.h"
#include "MuPostilSectionModel.h"
#include "PostilStoreWriter.h"

#include <QJsonValue>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace qn {

// The store operations of the annotations. Each change goes to the store
// file as it is made; there is no save step. Main thread only.
class MuPostilParserTool {
public:
    // The store file's name inside the document folder.
    static constexpr const char *kStoreFileName = "docSrc.xml.xdm";

    // Which file a read found at the store's path.
    using FileStamp = PostilFileStamp;
    static FileStamp stampOf(const QString &path);

    // What a read of a store file found.
    struct StoreLoad {
        enum class State { Read, Unreadable, OverBound };
        QString path;
        QList<PostilSection> sections;
        State state = State::Read;
        // Over the bound of one record rather than the store's.
        bool recordOverBound = false;
        // The file the read took its bytes from.
        FileStamp stamp;
        // The read's walk of its bytes, and the records and figures of
        // what the store writes of the list, for the writer to go on from.
        postil::StoreWalk walk;
        postil::FigureTally listFigures;
        qsizetype listRecords = 0;
        qint64 highestId = std::numeric_limits<qint64>::min();
        // The records of the list the store writes, for its writer.
        std::vector<postil::RecordCopy> stored;
        // The document's folder as the store was read from it: the only
        // folder its writer writes into.
        FolderClaim folder;
    };
    // Reads the store file at path, making its folder and an empty file
    // when missing; diagnostics go to standard error. Touches nothing
    // shared, so it may run on any thread: a store near the bounds takes
    // seconds, and the viewer reads it off the main thread.
    static StoreLoad readStoreAt(const QString &path);
    // The manager already open for the key's store; none when no document
    // has it open.
    static PostilManager openedStore(const QString &key, const QString &documentKind);
    // Whether the store file is still the one the load read.
    static bool isCurrent(const StoreLoad &load);
    // The manager of the key's store made of what readStoreAt found there,
    // or the one already open for it (another document may have opened it
    // while this one was reading). A load whose file has changed since is
    // read again first, on this thread, so a later rewrite never writes an
    // old list over another writer's records. A store over the bound is
    // told to the user once.
    static PostilManager adoptStore(const QString &key, const QString &documentKind, StoreLoad load);

    // The manager of a document's store "<cache>/<key>/docSrc.xml.xdm" at
    // once: openedStore, or adoptStore of readStoreAt on this thread.
    // documentKind is the document's kind ("web", "local-xdf", "local"):
    // only site documents whose key is a site code report to the site.
    static PostilManager loadFileWithFileNumber(const QString &key, const QString &documentKind);
    // An empty manager for the key's store path, for a store that can be
    // neither found nor made.
    static PostilManager createFileWithFileNumber(const QString &key);
    // A new manager with the records of the file at path.
    static PostilManager loadFileWithPath(const QString &path);

    // Every change below is checked at once against what a read of the
    // store would refuse (its bounds, one record's own) and against a store
    // that cannot be written: a refused change leaves the list as it was,
    // returns false, and the manager's lastFailure says why. A change taken
    // is made to the list at once and written to the file off the main
    // thread, changes queued meanwhile in one write. A write that fails
    // (or finds the file passing a bound through another writer's records)
    // puts the list back as the file holds it, says why in lastFailure,
    // tells the user, and calls the manager's listBackListeners. Reports to
    // the site go out once their change is in the file, even if its
    // document has closed by then.

    // Appends the record to the list, and to the file when it passes the
    // write test; once written, reports it to the site when isSynchronous
    // is set. A record whose id another record of the store
    // already has takes the next free millisecond first.
    static bool addSection(const PostilSection &section, const PostilManager &manager, bool isSynchronous);
    // addSection for several records, in order, with one read and one write
    // of the file: an import of many records rewrites the store once.
    static bool addSections(const QList<PostilSection> &sections, const PostilManager &manager, bool isSynchronous);
    // Records and ids looked at so far to keep added records' ids unique,
    // for checks that a batch costs no more than its records.
    static long long idLooksForTesting();
    // Removes the record (this very object) from the list, rewrites the
    // file and, once written, reports the deletion to the site.
    static bool delectSection(const PostilSection &section, const PostilManager &manager);
    // Puts replacement in the place of section: section leaves the list and
    // replacement joins at its end (the newest record). The file is
    // rewritten once, atomically, so it holds either the old record or the
    // new one, never neither; after that write the deletion and the
    // addition are reported, in that order.
    static bool replaceSection(const PostilSection &section, const PostilSection &replacement,
                               const PostilManager &manager);

    // Moves the record (this very object) to the end of the list with its
    // values changed to values (a record dragged to another place, as the
    // newest record): one change and one write, so the file holds it at
    // its old place or its new one, never neither. A change the file does
    // not take puts the record back with its old values. Once written, the
    // deletion of the old values and the addition of the new are reported.
    static bool moveSection(const PostilSection &section, const MuPostilSectionModel::Dictionary &values,
                            const PostilManager &manager);

    // Waits until the file holds every change made so far, or the write
    // failed and the list is back as the file holds it; true when the file
    // holds them all.
    static bool flush(const PostilManager &manager);
    // Waits until every store's changes are in their files or failed, and
    // takes their outcomes at once, so a change that failed is told now
    // (quitting: the main thread runs no later task to tell it). Changes
    // waiting for a folder another process holds are told as not saved
    // and dropped: never written after the user was told. Main thread.
    static void flushAll();

    // pageCount lists, list i holding the records of the known kinds on
    // page i in store order. Records on no such page are left out.
    static QList<QList<PostilSection>> getPageArrayWithNumber(unsigned pageCount, const PostilManager &manager);
    // The records of the known kinds, highest page first, store order
    // within a page.
    static QList<PostilSection> getNotesManager(const PostilManager &manager);

    static QList<QRectF> rectsWithString(const QString &text);
    static QList<QPointF> pointsWithString(const QString &text);

    // Asks the site for the document's annotations ("/annotate.php"). The
    // callback runs on the main thread with the reply's "postil" value, or
    // with nothing when the reply has none. A document that does not
    // report to the site gets nothing at once and no request goes out.
    // Failed requests and replies with a "result" other than 0 call nothing.
    static void pxm_sectionsWithManager(const PostilManager &manager,
                                        std::function<void(const std::optional<QJsonValue> &postil)> backBlock);

    // The store path of a document key; empty when the key is not one
    // plain folder name.
    static QString storePathForKey(const QString &key);
};

} // namespace qn
