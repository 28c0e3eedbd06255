#include "MuPostilParserTool.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "MainThread.h"
#include "OwnFiles.h"
#include "PostilReports.h"
#include "PostilStoreFormat.h"
#include "PostilStoreWriter.h"
#include "SaveFailures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qn {
namespace {

using postil::printStoreDiagnostic;
using postil::reportStoreUnreadable;
using postil::storeUnreadableReason;


// The whole store file, or nothing when it exists but cannot be read (not
// a regular file among others) or is over the bound. A missing file reads
// as empty. stamp, when given, receives the file the bytes came from.
// Writes still queued for the store land first.
std::optional<QByteArray> readStoreBytes(const QString &path, MuPostilParserTool::FileStamp *stamp = nullptr)
{
    postil::waitForStoreWrites(path);
    if (stamp)
        *stamp = MuPostilParserTool::stampOf(path);
    QFile file;
    // Never through a link: the place was made a regular file of the
    // folder's own as the store was read, and one that is something else
    // since is not written over.
    switch (openOwnFileNoLink(file, path)) {
    case OwnFileOpen::Absent:
        return QByteArray();
    case OwnFileOpen::Opened:
        break;
    default:
        reportStoreUnreadable(path);
        return std::nullopt;
    }
    struct stat st;
    if (stamp && ::fstat(file.handle(), &st) == 0)
        *stamp = postil::stampOfStatus(st);
    const QByteArray bytes = readUpToBound(file, postil::kMaxStoreBytes);
    if (file.error() != QFileDevice::NoError) {
        reportStoreUnreadable(path);
        return std::nullopt;
    }
    if (bytes.size() > postil::kMaxStoreBytes) {
        postil::reportStoreOversized(path);
        return std::nullopt;
    }
    return bytes;
}

void printOverBound(const QString &path, bool recordBound)
{
    if (recordBound)
        printStoreDiagnostic("annotation store " + path.toUtf8() + " holds a record of more than " +
                             QByteArray::number(postil::kMaxRecordFigures) + " figures or a value of more than " +
                             QByteArray::number(postil::kMaxValueBytes) + " bytes; it is left unchanged\n");
    else
        printStoreDiagnostic("annotation store " + path.toUtf8() + " holds more than " +
                             QByteArray::number(postil::kMaxStoreRecords) + " records, " +
                             QByteArray::number(postil::kMaxStoreFigures) + " figures or " +
                             QByteArray::number(postil::kMaxPageFigures) + " figures on a page; it is left unchanged\n");
}

// The records and figures of what the store writes of a list, and its
// highest numeric id.
void tallyList(const QList<PostilSection> &sections, postil::FigureTally &figures, qsizetype &records,
               qint64 &highestId)
{
    figures = postil::FigureTally();
    records = 0;
    highestId = std::numeric_limits<qint64>::min();
    const QString id = QStringLiteral("id");
    for (const PostilSection &s : sections) {
        if (postil::passesWriteTest(*s)) {
            figures.add(*s);
            ++records;
        }
        bool numeric = false;
        const qint64 n = s->value(id).toLongLong(&numeric);
        if (numeric)
            highestId = std::max(highestId, n);
    }
}

// The bound a record's block alone passes (one record's own), and the
// record as the writer keeps it: its block and the values the block reads
// back as, when it reads back as one record (the writer tells the file's
// bounds from those values).
struct BlockCheck {
    postil::StoreBound bound = postil::StoreBound::None;
    postil::RecordCopy copy;
};
BlockCheck checkBlock(const MuPostilSectionModel &section, QByteArray block)
{
    const postil::StoreRead read = postil::readStore(block, QString());
    BlockCheck check;
    check.copy = {quintptr(&section), section.sectionName, section.dictionary, std::move(block), 1, false};
    if (read.overBound) {
        check.bound = read.bound;
        return check;
    }
    if (read.sections.size() != 2) // the placeholder and the record
        return check;
    const MuPostilSectionModel &back = *read.sections.last();
    check.copy.name = back.sectionName;
    check.copy.values = back.dictionary;
    check.copy.headers = read.spans.empty() ? 1 : read.spans.back().headers;
    check.copy.exact = true;
    return check;
}

// The bound the list's tally passes, if any.
postil::StoreBound listBound(const MuPostilParserManager &manager)
{
    if (manager.listRecords > postil::kMaxStoreRecords)
        return postil::StoreBound::Records;
    if (!manager.listFigures.within())
        return manager.listFigures.pastPageBound() ? postil::StoreBound::PageFigures
                                                   : postil::StoreBound::StoreFigures;
    return postil::StoreBound::None;
}

// Whether the store may be changed at all; when not, the manager says why.
bool mayChange(MuPostilParserManager &manager)
{
    if (manager.storeWritable && manager.writer)
        return true;
    manager.lastFailure = manager.unwritableReason.isEmpty() ? storeUnreadableReason() : manager.unwritableReason;
    return false;
}

void makeUnwritable(MuPostilParserManager &manager, const QString &reason)
{
    manager.storeWritable = false;
    manager.unwritableReason = reason;
}

// Open stores by path: a second document over the same store shares the
// first one's manager.
std::map<QString, std::weak_ptr<MuPostilParserManager>> &openStores()
{
    static auto *stores = new std::map<QString, std::weak_ptr<MuPostilParserManager>>;
    return *stores;
}

// A site "del" names a record by its id, so ids stay unique in a store: a
// record made in the same millisecond as another takes the next free one.
// One record (an annotation just made) is looked for among the others
// without gathering them; a batch (an import stamps every record with one
// time), or a record whose id is taken, gathers the ids in use once, and
// each taken id remembers the last one given for it, so a batch costs no
// more than its records.
std::atomic<long long> g_idLooks{0};

class IdsInUse {
public:
    IdsInUse(MuPostilParserManager &manager, qsizetype batch) : manager_(manager)
    {
        if (batch > 1)
            gather();
    }

    void makeUnique(MuPostilSectionModel &section)
    {
        QString id = section.value(kId);
        bool numeric = false;
        qint64 given = id.toLongLong(&numeric);
        if (numeric && taken(id)) {
            gather();
            const qint64 asked = given;
            given = std::max(asked, lastGiven_.value(asked, asked));
            do {
                ++given;
                ++g_idLooks;
            } while (ids_.contains(QString::number(given)));
            lastGiven_.insert(asked, given);
            id = QString::number(given);
            section.dictionary.insert(kId, id);
        }
        if (gathered_)
            ids_.insert(id);
        else
            given_.insert(id);
        if (numeric)
            manager_.highestId = std::max(manager_.highestId, given);
    }

private:
    bool taken(const QString &id) const
    {
        if (gathered_)
            return ids_.contains(id);
        if (given_.contains(id))
            return true;
        // A new record's id is the time it was made, past every id listed:
        // no record need be looked at.
        if (id.toLongLong() > manager_.highestId)
            return false;
        for (const PostilSection &s : manager_.sections) {
            ++g_idLooks;
            const auto found = s->dictionary.constFind(kId);
            if (found != s->dictionary.constEnd() && *found == id)
                return true;
        }
        return false;
    }

    void gather()
    {
        if (gathered_)
            return;
        gathered_ = true;
        g_idLooks += manager_.sections.size();
        for (const PostilSection &s : manager_.sections)
            ids_.insert(s->value(kId));
        ids_.unite(given_);
    }

    inline static const QString kId = QStringLiteral("id");
    MuPostilParserManager &manager_;
    bool gathered_ = false;
    QSet<QString> ids_;
    QSet<QString> given_; // before gathering
    QHash<qint64, qint64> lastGiven_;
};

// The tallies before a change, and nothing yet of what it did.
MuPostilParserManager::Unconfirmed changeFrom(const MuPostilParserManager &manager)
{
    MuPostilParserManager::Unconfirmed change;
    change.listFigures = manager.listFigures;
    change.listRecords = manager.listRecords;
    return change;
}

// Takes the very record out of the list wherever it is, noting where it
// was.
void takeOut(MuPostilParserManager &manager, const PostilSection &section, MuPostilParserManager::Unconfirmed &change)
{
    QList<PostilSection> &list = manager.sections;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].get() == section.get())
            change.removed.append({i, list[i]});
        else if (kept++ != i)
            list[kept - 1] = std::move(list[i]);
    }
    list.resize(kept);
}

// Takes the changes back, last first, to the list and tallies before the
// first of them.
void takeBack(MuPostilParserManager &manager, const std::deque<MuPostilParserManager::Unconfirmed> &changes)
{
    if (changes.empty())
        return;
    QList<PostilSection> &list = manager.sections;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        list.resize(list.size() - it->appended);
        for (const auto &[at, record] : it->removed)
            list.insert(at, record);
        for (const auto &[record, values] : it->changedValues)
            record->dictionary = values;
    }
    const MuPostilParserManager::Unconfirmed &first = changes.front();
    manager.listFigures = first.listFigures;
    manager.listRecords = first.listRecords;
}

postil::PendingReport reportOf(postil::ReportAction action, const MuPostilSectionModel &section,
                               const MuPostilParserManager &manager)
{
    return {action, section.copy(), manager.documentKey()};
}

// Hands the change to the store's writer; undo is what it did to the list
// and the tallies before it.
void queueChange(MuPostilParserManager &manager, MuPostilParserManager::Unconfirmed undo, postil::StoreChange change)
{
    undo.serial = manager.writer->queue(std::move(change));
    manager.unconfirmed.push_back(std::move(undo));
}

// Queues a change that took `removed` out of the list and appended `record`
// (a replacement, or the same record moved): the record and the list are
// checked as a read checks them, and a check that fails takes the change
// back with its reason. `deleted` is the site's report of what went.
bool queueReplacement(MuPostilParserManager &manager, MuPostilParserManager::Unconfirmed undo,
                      const MuPostilSectionModel *removed, const MuPostilSectionModel &record,
                      const postil::PendingReport &deleted)
{
    auto refuse = [&](postil::StoreBound bound) {
        takeBack(manager, {undo});
        manager.lastFailure = postil::storeBoundFailure(bound);
        return false;
    };
    postil::StoreChange change;
    change.removed.push_back(quintptr(removed));
    const bool written = postil::passesWriteTest(record);
    if (written) {
        // The new record alone is walked as a read walks it.
        BlockCheck check = checkBlock(record, postil::formatBlock(record));
        if (check.bound != postil::StoreBound::None)
            return refuse(check.bound);
        manager.listFigures.add(record);
        ++manager.listRecords;
        change.added.push_back(std::move(check.copy));
    }
    if (const postil::StoreBound bound = listBound(manager); bound != postil::StoreBound::None)
        return refuse(bound);
    if (manager.reportsToSite) {
        change.reports.push_back(deleted);
        if (written)
            change.reports.push_back(reportOf(postil::ReportAction::Add, record, manager));
    }
    queueChange(manager, std::move(undo), std::move(change));
    return true;
}

// What the writer made of the changes: those in the file are reported to
// the site; a write that failed puts the list back as the file holds it,
// and is told. Main thread; the manager may have gone since (its document
// closed), its reports go out all the same.
bool takeOutcomes(const std::weak_ptr<MuPostilParserManager> &weak, const std::shared_ptr<postil::StoreWriter> &writer)
{
    bool allWritten = true;
    for (postil::StoreOutcome &outcome : writer->takeOutcomes()) {
        const PostilManager manager = weak.lock();
        const bool own = manager && manager->writer == writer;
        if (outcome.written) {
            while (own && !manager->unconfirmed.empty() && manager->unconfirmed.front().serial <= outcome.lastSerial)
                manager->unconfirmed.pop_front();
            for (const postil::PendingReport &report : outcome.reports)
                postil::sendReport(report.action, *report.record, report.documentKey);
            continue;
        }
        allWritten = false;
        if (own && !manager->unconfirmed.empty()) {
            takeBack(*manager, manager->unconfirmed);
            manager->unconfirmed.clear();
            manager->lastFailure = outcome.failure;
            if (outcome.unwritable)
                makeUnwritable(*manager, outcome.unwritableReason);
        }
        writer->resume();
        reportChangeNotSaved(QStringLiteral("批注"), outcome.failure);
        if (own) {
            std::erase_if(manager->listBackListeners, [](const std::function<bool()> &listener) { return !listener(); });
        }
    }
    return allWritten;
}

// Every store's writer, with its manager, while either lives: quitting
// takes the outcomes of all of them at once. Main thread.
struct WriterOfManager {
    std::weak_ptr<MuPostilParserManager> manager;
    std::weak_ptr<postil::StoreWriter> writer;
};
std::vector<WriterOfManager> &allWriters()
{
    static auto *writers = new std::vector<WriterOfManager>;
    return *writers;
}

std::shared_ptr<postil::StoreWriter> writerFor(const PostilManager &manager, postil::StoreWalk walk,
                                               MuPostilParserTool::FileStamp stamp,
                                               std::vector<postil::RecordCopy> records, FolderClaim folder = {})
{
    static bool quitHooked = false;
    if (!quitHooked) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            quitHooked = true;
            // What is still being written lands, and what fails is told
            // (printed, the window being gone) before the process ends.
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { MuPostilParserTool::flushAll(); });
        }
    }
    auto writer =
        postil::makeStoreWriter(manager->filePath, std::move(walk), stamp, std::move(records), std::move(folder));
    std::erase_if(allWriters(), [](const WriterOfManager &w) { return w.writer.expired(); });
    allWriters().push_back({manager, writer});
    const std::weak_ptr<MuPostilParserManager> weak = manager;
    const std::weak_ptr<postil::StoreWriter> weakWriter = writer;
    writer->setOutcomeReady([weak, weakWriter] {
        // On the worker, which holds the writer while it writes.
        postToMain(nullptr, [weak, writer = weakWriter.lock()] {
            if (writer)
                takeOutcomes(weak, writer);
        });
    });
    return writer;
}

} // namespace

QString MuPostilParserManager::documentKey() const
{
    if (filePath.isEmpty())
        return QString();
    return QFileInfo(filePath).dir().dirName();
}

QString MuPostilParserTool::storePathForKey(const QString &key)
{
    // The key names one folder of the cache folder and nothing else.
    if (key.isEmpty() || key == QLatin1String(".") || key == QLatin1String("..") || key.contains(QLatin1Char('/')) ||
        key.contains(QChar(0)))
        return QString();
    return cacheFolder() + QLatin1Char('/') + key + QLatin1Char('/') + QLatin1String(kStoreFileName);
}

PostilManager MuPostilParserTool::createFileWithFileNumber(const QString &key)
{
    auto manager = std::make_shared<MuPostilParserManager>();
    manager->filePath = storePathForKey(key);
    return manager;
}

MuPostilParserTool::StoreLoad MuPostilParserTool::readStoreAt(const QString &path)
{
    StoreLoad load;
    load.path = path;
    // A document of this store closed a moment ago may still be writing.
    postil::waitForStoreWrites(path);
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    // A link at the folder's name is no document's folder: nothing is read
    // or made through it, and the writes that meet it are refused.
    if (isLinkAt(folder)) {
        tellFolderGone(FolderClaim{folder});
        return load;
    }
    // Anything but a regular file in the store's place (a link, a folder,
    // a FIFO) holds no annotation of this folder: it is set aside unopened
    // and told, and the document gets a store of its own.
    switch (keepReaderFilePlace(path)) {
    case ReaderFilePlace::Regular:
        break;
    case ReaderFilePlace::Free:
        // Through the folder's descriptor, as every later write.
        if (const ClaimedFolder claimed(folder);
            !claimed.holds() || !writeFileAtomically(claimed.pathOf(QFileInfo(path).fileName()), QByteArray())) {
            // Neither found nor made: an empty store whose writes will say why.
            return load;
        }
        break;
    case ReaderFilePlace::Stuck:
        reportStoreUnreadable(path);
        load.state = StoreLoad::State::Unreadable;
        return load;
    }
    load.folder = claimFolder(folder);
    const std::optional<QByteArray> bytes = readStoreBytes(path, &load.stamp);
    if (!bytes) {
        load.state = QFileInfo(path).size() > postil::kMaxStoreBytes ? StoreLoad::State::OverBound
                                                                      : StoreLoad::State::Unreadable;
        return load;
    }
    postil::StoreRead read = postil::readStore(*bytes, path);
    printStoreDiagnostic(read.diagnostic);
    if (read.overBound) {
        printOverBound(path, read.recordOverBound);
        load.state = StoreLoad::State::OverBound;
        load.recordOverBound = read.recordOverBound;
    }
    load.stored = postil::recordsOfRead(*bytes, read);
    load.sections = std::move(read.sections);
    load.walk = std::move(read.walk);
    tallyList(load.sections, load.listFigures, load.listRecords, load.highestId);
    return load;
}

MuPostilParserTool::FileStamp MuPostilParserTool::stampOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return FileStamp();
    return postil::stampOfStatus(st);
}

bool MuPostilParserTool::isCurrent(const StoreLoad &load)
{
    return load.path.isEmpty() || stampOf(load.path) == load.stamp;
}

PostilManager MuPostilParserTool::openedStore(const QString &key, const QString &documentKind)
{
    const QString path = storePathForKey(key);
    if (path.isEmpty())
        return nullptr;
    auto found = openStores().find(path);
    if (found == openStores().end())
        return nullptr;
    PostilManager open = found->second.lock();
    // A store whose folder went is not the store of a folder made since
    // under its name.
    if (open && open->writer && open->writer->folder().isSet() && !claimHolds(open->writer->folder()))
        return nullptr;
    if (open)
        open->reportsToSite = open->reportsToSite || postil::isSiteDocument(documentKind, key);
    return open;
}

PostilManager MuPostilParserTool::adoptStore(const QString &key, const QString &documentKind, StoreLoad load)
{
    if (PostilManager open = openedStore(key, documentKind))
        return open;
    // Read again until a read is the file as it stands (a few times at
    // most: a file that keeps changing under the reader is taken as last
    // read, and its own writer's appends keep their bytes all the same).
    for (int tries = 0; tries < 3 && !isCurrent(load); ++tries)
        load = readStoreAt(load.path);
    auto manager = std::make_shared<MuPostilParserManager>();
    manager->filePath = load.path;
    manager->sections = std::move(load.sections);
    manager->listFigures = load.listFigures;
    manager->listRecords = load.listRecords;
    manager->highestId = load.highestId;
    if (!load.path.isEmpty())
        manager->writer =
            writerFor(manager, std::move(load.walk), load.stamp, std::move(load.stored), std::move(load.folder));
    switch (load.state) {
    case StoreLoad::State::Read:
        break;
    case StoreLoad::State::Unreadable:
        makeUnwritable(*manager, storeUnreadableReason());
        break;
    case StoreLoad::State::OverBound:
        makeUnwritable(*manager, postil::storeOverBoundReason(load.recordOverBound));
        if (load.recordOverBound)
            tellOnce(QStringLiteral("批注文件“%1”中有一条批注超过上限（%2），未读取，也不会改写。")
                         .arg(load.path, postil::recordBoundsText()));
        else
            tellOnce(QStringLiteral("批注文件“%1”超过上限（%2），未读取，也不会改写。")
                         .arg(load.path, postil::storeBoundsText()));
        break;
    }
    manager->reportsToSite = postil::isSiteDocument(documentKind, key);
    if (!load.path.isEmpty())
        openStores()[load.path] = manager;
    return manager;
}

PostilManager MuPostilParserTool::loadFileWithFileNumber(const QString &key, const QString &documentKind)
{
    const QString path = storePathForKey(key);
    if (path.isEmpty()) {
        auto manager = createFileWithFileNumber(key);
        makeUnwritable(*manager, QStringLiteral("文档没有可用的批注文件位置"));
        return manager;
    }
    if (PostilManager open = openedStore(key, documentKind))
        return open;
    return adoptStore(key, documentKind, readStoreAt(path));
}

PostilManager MuPostilParserTool::loadFileWithPath(const QString &path)
{
    auto manager = std::make_shared<MuPostilParserManager>();
    manager->filePath = path;
    if (!QFile::exists(path)) {
        reportStoreUnreadable(path);
        manager->writer = writerFor(manager, postil::StoreWalk(), FileStamp(), {});
        return manager;
    }
    FileStamp stamp;
    const std::optional<QByteArray> bytes = readStoreBytes(path, &stamp);
    if (!bytes) {
        // What it holds is not known, so it is never replaced.
        makeUnwritable(*manager, storeUnreadableReason());
        return manager;
    }
    postil::StoreRead read = postil::readStore(*bytes, path);
    printStoreDiagnostic(read.diagnostic);
    if (read.overBound) {
        printOverBound(path, read.recordOverBound);
        makeUnwritable(*manager, postil::storeOverBoundReason(read.recordOverBound));
    }
    std::vector<postil::RecordCopy> stored = postil::recordsOfRead(*bytes, read);
    manager->sections = std::move(read.sections);
    tallyList(manager->sections, manager->listFigures, manager->listRecords, manager->highestId);
    manager->writer = writerFor(manager, std::move(read.walk), stamp, std::move(stored));
    return manager;
}

bool MuPostilParserTool::addSection(const PostilSection &section, const PostilManager &manager, bool isSynchronous)
{
    if (!section)
        return false;
    return addSections({section}, manager, isSynchronous);
}

long long MuPostilParserTool::idLooksForTesting()
{
    return g_idLooks.load();
}

bool MuPostilParserTool::addSections(const QList<PostilSection> &sections, const PostilManager &manager,
                                     bool isSynchronous)
{
    if (!manager)
        return false;
    MuPostilParserManager::Unconfirmed undo = changeFrom(*manager);
    QList<PostilSection> written;
    IdsInUse ids(*manager, sections.size());
    for (const PostilSection &section : sections) {
        if (!section)
            continue;
        ids.makeUnique(*section);
        manager->sections.append(section);
        ++undo.appended;
        if (postil::passesWriteTest(*section))
            written.append(section);
    }
    if (written.isEmpty())
        return true;
    auto refuse = [&](const QString &why = QString()) {
        takeBack(*manager, {undo});
        if (!why.isEmpty())
            manager->lastFailure = why;
        return false;
    };
    if (!mayChange(*manager))
        return refuse();
    // Checked as a read of the file would check it, from the list's tally
    // and the new records alone; the writer checks again against the file
    // as it finds it.
    postil::StoreChange change;
    for (const PostilSection &section : std::as_const(written)) {
        BlockCheck check = checkBlock(*section, postil::formatBlock(*section));
        if (check.bound != postil::StoreBound::None)
            return refuse(postil::storeBoundFailure(check.bound));
        manager->listFigures.add(*section);
        ++manager->listRecords;
        change.added.push_back(std::move(check.copy));
        if (isSynchronous && manager->reportsToSite)
            change.reports.push_back(reportOf(postil::ReportAction::Add, *section, *manager));
    }
    if (const postil::StoreBound bound = listBound(*manager); bound != postil::StoreBound::None)
        return refuse(postil::storeBoundFailure(bound));
    queueChange(*manager, std::move(undo), std::move(change));
    return true;
}

bool MuPostilParserTool::delectSection(const PostilSection &given, const PostilManager &manager)
{
    // Held here: given may be a place in the very list the record leaves.
    const PostilSection section = given;
    if (!section || !manager)
        return false;
    if (!mayChange(*manager))
        return false;
    MuPostilParserManager::Unconfirmed undo = changeFrom(*manager);
    takeOut(*manager, section, undo);
    if (!undo.removed.isEmpty() && postil::passesWriteTest(*section)) {
        manager->listFigures.remove(*section);
        --manager->listRecords;
    }
    if (const postil::StoreBound bound = listBound(*manager); bound != postil::StoreBound::None) {
        takeBack(*manager, {undo});
        manager->lastFailure = postil::storeBoundFailure(bound);
        return false;
    }
    postil::StoreChange change;
    change.removed.push_back(quintptr(section.get()));
    if (manager->reportsToSite)
        change.reports.push_back(reportOf(postil::ReportAction::Delete, *section, *manager));
    queueChange(*manager, std::move(undo), std::move(change));
    return true;
}

bool MuPostilParserTool::replaceSection(const PostilSection &given, const PostilSection &replacement,
                                        const PostilManager &manager)
{
    // Held here: given may be a place in the very list the record leaves.
    const PostilSection section = given;
    if (!section || !replacement || !manager)
        return false;
    if (!mayChange(*manager))
        return false;
    MuPostilParserManager::Unconfirmed undo = changeFrom(*manager);
    // Unique against the old record too: the site tells them apart by id.
    IdsInUse(*manager, 1).makeUnique(*replacement);
    takeOut(*manager, section, undo);
    if (!undo.removed.isEmpty() && postil::passesWriteTest(*section)) {
        manager->listFigures.remove(*section);
        --manager->listRecords;
    }
    manager->sections.append(replacement);
    ++undo.appended;
    const postil::PendingReport deleted =
        manager->reportsToSite ? reportOf(postil::ReportAction::Delete, *section, *manager) : postil::PendingReport{};
    return queueReplacement(*manager, std::move(undo), section.get(), *replacement, deleted);
}

bool MuPostilParserTool::moveSection(const PostilSection &given, const MuPostilSectionModel::Dictionary &values,
                                     const PostilManager &manager)
{
    // Held here: given may be a place in the very list the record leaves.
    const PostilSection section = given;
    if (!section || !manager)
        return false;
    if (!mayChange(*manager))
        return false;
    MuPostilParserManager::Unconfirmed undo = changeFrom(*manager);
    const postil::PendingReport deleted = reportOf(postil::ReportAction::Delete, *section, *manager);
    const bool wasWritten = postil::passesWriteTest(*section);
    takeOut(*manager, section, undo);
    if (!undo.removed.isEmpty() && wasWritten) {
        manager->listFigures.remove(*section);
        --manager->listRecords;
    }
    undo.changedValues.append({section, section->dictionary});
    section->dictionary = values;
    // Unique against the old values too: the site tells them apart by id.
    IdsInUse ids(*manager, 1);
    if (section->value(QStringLiteral("id")) == deleted.record->value(QStringLiteral("id")))
        section->dictionary.insert(QStringLiteral("id"), QString::number(manager->highestId + 1));
    ids.makeUnique(*section);
    manager->sections.append(section);
    ++undo.appended;
    return queueReplacement(*manager, std::move(undo), section.get(), *section, deleted);
}

void MuPostilParserTool::flushAll()
{
    postil::waitForAllStoreWrites();
    // Taken from a copy: telling a failure may run code that opens a store.
    const std::vector<WriterOfManager> writers = allWriters();
    for (const WriterOfManager &w : writers) {
        const std::shared_ptr<postil::StoreWriter> writer = w.writer.lock();
        if (!writer)
            continue;
        // Changes waiting for a folder another process holds are not
        // written over its file: they are told as not saved and dropped in
        // one step, so what the user reads stays true however soon the
        // holder lets go. Dropped, they are not told again when the quit
        // comes here a second time (the window closing, then the
        // application).
        qsizetype held = 0;
        do {
            held += writer->abandonHeldChanges();
            // A write that took the folder just now lands and is told as
            // any other.
            writer->waitIdle();
            takeOutcomes(w.manager, writer);
        } while (writer->heldChanges() > 0);
        if (held > 0)
            reportChangeNotSaved(QStringLiteral("批注"),
                                 QStringLiteral("%1（%2 处更改，“%3”）").arg(postil::storeHeldReason()).arg(held).arg(writer->path()));
    }
}

bool MuPostilParserTool::flush(const PostilManager &manager)
{
    if (!manager || !manager->writer)
        return true;
    manager->writer->waitIdle();
    return takeOutcomes(manager, manager->writer) && manager->unconfirmed.empty();
}

QList<QList<PostilSection>> MuPostilParserTool::getPageArrayWithNumber(unsigned pageCount, const PostilManager &manager)
{
    QList<QList<PostilSection>> pages(pageCount);
    if (!manager)
        return pages;
    for (const PostilSection &s : manager->sections) {
        if (!postil::isKnownKind(s->sectionName))
            continue;
        const int page = postil::leadingInt(s->value(QStringLiteral("page")));
        if (page >= 0 && static_cast<unsigned>(page) < pageCount)
            pages[page].append(s);
    }
    return pages;
}

QList<PostilSection> MuPostilParserTool::getNotesManager(const PostilManager &manager)
{
    QList<PostilSection> notes;
    if (!manager)
        return notes;
    // Each page read once, not at every comparison: a store may hold a
    // hundred thousand records, and this runs on the main thread.
    std::vector<std::pair<int, PostilSection>> paged;
    for (const PostilSection &s : manager->sections) {
        if (postil::isKnownKind(s->sectionName))
            paged.emplace_back(postil::leadingInt(s->value(QStringLiteral("page"))), s);
    }
    std::stable_sort(paged.begin(), paged.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    notes.reserve(qsizetype(paged.size()));
    for (auto &p : paged)
        notes.append(std::move(p.second));
    return notes;
}

QList<QRectF> MuPostilParserTool::rectsWithString(const QString &text)
{
    return postil::rectsWithString(text);
}

QList<QPointF> MuPostilParserTool::pointsWithString(const QString &text)
{
    return postil::pointsWithString(text);
}

void MuPostilParserTool::pxm_sectionsWithManager(const PostilManager &manager,
                                                 std::function<void(const std::optional<QJsonValue> &)> backBlock)
{
    // Only site documents ask: a local file's name never goes to the site.
    if (!manager || !manager->reportsToSite) {
        if (backBlock)
            backBlock(std::nullopt);
        return;
    }
    postil::requestSiteAnnotations(manager->documentKey(), std::move(backBlock));
}

} // namespace qn
