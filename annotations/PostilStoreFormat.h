#pragma once

#include "MuPostilSectionModel.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <iterator>
#include <vector>

namespace qn::postil {

// The longest line (without its line feed) a reader of the store format
// takes; every line we write fits it.
inline constexpr qsizetype kMaxLineBytes = 10238;
// A store file is read only up to this size; a larger one is left alone.
inline constexpr qint64 kMaxStoreBytes = 64LL * 1024 * 1024;
// Nor more records than this (a store of exactly this many reads): a
// thousand pages marked a hundred times each is far beyond real use, and
// each record costs memory whatever its bytes.
inline constexpr qsizetype kMaxStoreRecords = 100000;
// What one record may hold. The lines of a text markup or a note on one
// page, or a pen stroke of minutes, stay far below these; a record past
// one of them is malformed, and its store is refused whole as over its
// bounds (never rewritten, so nothing of it is lost). Rectangles or
// points in one list ("rect", "maxrect", "points"):
inline constexpr qsizetype kMaxRecordFigures = 20000;
// Bytes of one value, once read whole:
inline constexpr qsizetype kMaxValueBytes = 1024 * 1024;
// Rectangles and points of the whole store, for the memory they take:
inline constexpr qsizetype kMaxStoreFigures = 2000000;
// and of the records of one page, which are drawn together: a page holding
// that many still draws in well under a second.
inline constexpr qsizetype kMaxPageFigures = 100000;
// Keys a record keeps in memory: the ten value keys and others up to this
// count. Later keys of others are dropped as they are read; nothing reads
// them, and a rewrite writes only the ten value keys.
inline constexpr qsizetype kMaxRecordKeys = 20;

// The block of a record: the header line and one "key = value" line for
// each of the ten value keys. A value that the plain line cannot carry
// (a line break, a NUL, a blank at either end, or too long for the line)
// is written as a flattened plain line followed by "key~1", "key~2", ...
// lines holding the exact value percent-encoded, so other readers still
// read every record and ours reads the value back whole.
QByteArray formatBlock(const MuPostilSectionModel &section);

// Whether the store writes the record: a known type word or any other but
// "none", and a first "maxrect" rectangle of non-zero width and height.
bool passesWriteTest(const MuPostilSectionModel &section);

// Whether a store's bytes hold more records (section headers) than
// kMaxStoreRecords: such a store is neither read nor written.
bool overRecordBound(const QByteArray &bytes);

// Whether a record holds more than kMaxRecordFigures rectangles or points
// in a list or a value of more than kMaxValueBytes: the store neither
// reads nor writes such a record.
bool overRecordFigureBound(const MuPostilSectionModel &section);
// The rectangles and points a record keeps read ("rect" and "points"), and
// those of them its kind draws.
qsizetype figureCount(const MuPostilSectionModel &section);
qsizetype drawnFigureCount(const MuPostilSectionModel &section);

// The figures of records added one by one (and taken away again): whether
// they pass the store's bounds (kMaxStoreFigures of the figures kept,
// kMaxPageFigures of those drawn on one page). Records of the type "none"
// count for nothing.
class FigureTally {
public:
    // False once the records counted pass a bound.
    bool add(const MuPostilSectionModel &section);
    // Takes away a record added before, with the values it had then.
    void remove(const MuPostilSectionModel &section);
    // Whether the records counted now pass no bound.
    bool within() const { return total_ <= kMaxStoreFigures && pagesOver_ == 0; }
    // Which bound they passed.
    bool pastPageBound() const { return pagesOver_ > 0; }

private:
    qsizetype total_ = 0;
    QHash<int, qsizetype> pages_;
    qsizetype pagesOver_ = 0;
};

// The bound a store's bytes pass, if any: the store's records, one
// record's own bounds, the store's figures or one page's.
enum class StoreBound { None, Records, Record, StoreFigures, PageFigures };

struct StoreRead;

// Where one record of a read lies in the bytes read: from its header line
// (the start of the bytes for the placeholder) to the next record's, and
// how many header lines that holds.
struct RecordSpan {
    qint64 begin = 0;
    qint64 end = 0;
    qsizetype headers = 0;
};

// The walk a read makes of a store's bytes, fed in pieces, in file order:
// after each piece it tells the bound a read of all the bytes fed so far
// would refuse them for. The writer keeps the walk of the file as it last
// read or wrote it, and walks only the bytes a change adds: a save costs
// what it changes, not what the store holds.
class StoreWalk {
public:
    StoreWalk();
    // A walk that has closed `records` records of these figures, as after
    // the bytes the store writes for them.
    static StoreWalk afterRecords(qsizetype records, const FigureTally &figures);

    // Walks the bytes that follow those fed so far (a line may be split
    // across two pieces). With keep, the records closed meanwhile are
    // appended there while no bound is passed, and with spans where each
    // lies in the bytes fed since the walk began.
    void feed(QByteArrayView bytes, QList<PostilSection> *keep = nullptr, std::vector<RecordSpan> *spans = nullptr);
    // The bound a read of every byte fed so far finds, the last line and
    // record closed as at the end of a file (on a copy: more may be fed).
    StoreBound bound() const;

private:
    friend struct StoreRead readStore(const QByteArray &bytes, const QString &path);
    void line(QByteArrayView raw, QList<PostilSection> *keep, std::vector<RecordSpan> *spans);
    bool finish(const PostilSection &section, QList<PostilSection> *keep, std::vector<RecordSpan> *spans);
    void close(QList<PostilSection> *keep, std::vector<RecordSpan> *spans);
    void refuse(bool recordBound);

    qsizetype headers_ = 0;
    FigureTally figures_;
    PostilSection current_;
    int continuationLines_[std::size(kValueKeys)] = {};
    qsizetype continuationBytes_[std::size(kValueKeys)] = {};
    qsizetype otherKeys_ = 0;
    StoreBound found_ = StoreBound::None;
    // The last line so far, without its line feed yet.
    QByteArray pending_;
    // Bytes of the lines walked whole (where the next line starts), and
    // where the record being read starts and its header lines.
    qint64 offset_ = 0;
    qint64 recordStart_ = 0;
    qsizetype recordHeaders_ = 0;
    // For a read's diagnostic.
    int lineNumber_ = 0;
    int skipped_ = 0;
    int firstSkipped_ = 0;
    qsizetype droppedKeys_ = 0;
};

// Bytes of stores walked so far by this process, reads and the writer's
// checks alike: what a save costs in the store's bytes.
qint64 bytesWalked();

// What a read of a store's bytes found.
struct StoreRead {
    // The records, in file order.
    QList<PostilSection> sections;
    // More than kMaxStoreRecords records, a record over one of its own
    // bounds, or more than kMaxStoreFigures figures (kMaxPageFigures on one
    // page): the read stopped there and sections is empty.
    bool overBound = false;
    // Which bound: one record's (kMaxRecordFigures, kMaxValueBytes) or
    // the store's (kMaxStoreRecords, kMaxStoreFigures, kMaxPageFigures).
    bool recordOverBound = false;
    // The very bound.
    StoreBound bound = StoreBound::None;
    // The one line standard error gets for the lines that were skipped:
    // path, the first one's number and how many, never their bytes.
    QByteArray diagnostic;
    // The walk of the bytes, for the writer to go on from.
    StoreWalk walk;
    // Where each of sections lies in the bytes.
    std::vector<RecordSpan> spans;
};

// The records of a store file's bytes; path only names the file in the
// diagnostic.
StoreRead readStore(const QByteArray &bytes, const QString &path);

// Rectangle and point lists: items joined by "|", each item numbers
// separated by single blanks, read in single precision.
QList<QRectF> rectsWithString(const QString &text);
QList<QPointF> pointsWithString(const QString &text);

} // namespace qn::postil
