#pragma once

#include "MuPostilSectionModel.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace qn::postil {

// The longest line (without its line feed) a reader of the store format
// takes; every line we write fits it.
inline constexpr qsizetype kMaxLineBytes = 10238;
// A store file is read only up to this size; a larger one is left alone.
inline constexpr qint64 kMaxStoreBytes = 64LL * 1024 * 1024;
// Nor more records than this: a thousand pages marked a hundred times each
// is far beyond real use, and each record costs memory whatever its bytes.
inline constexpr qsizetype kMaxStoreRecords = 100000;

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

// Whether a store's bytes hold more records than kMaxStoreRecords, the
// placeholder before the first header counted: such a store is neither
// read nor written.
bool overRecordBound(const QByteArray &bytes);

// What a read of a store's bytes found.
struct StoreRead {
    // The records, in file order.
    QList<PostilSection> sections;
    // More than kMaxStoreRecords records: the read stopped there and
    // sections is empty.
    bool overBound = false;
    // The one line standard error gets for the lines that were skipped:
    // path, the first one's number and how many, never their bytes.
    QByteArray diagnostic;
};

// The records of a store file's bytes; path only names the file in the
// diagnostic.
StoreRead readStore(const QByteArray &bytes, const QString &path);

// Rectangle and point lists: items joined by "|", each item numbers
// separated by single blanks, read in single precision.
QList<QRectF> rectsWithString(const QString &text);
QList<QPointF> pointsWithString(const QString &text);

} // namespace qn::postil
