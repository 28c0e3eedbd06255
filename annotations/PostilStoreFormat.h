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

// The records of a store file's bytes, in file order. Problems are
// appended to diagnostics as the lines standard error gets; path only
// names the file in them.
QList<PostilSection> readStore(const QByteArray &bytes, const QString &path, QByteArray *diagnostics);

// Rectangle and point lists: items joined by "|", each item numbers
// separated by single blanks, read in single precision.
QList<QRectF> rectsWithString(const QString &text);
QList<QPointF> pointsWithString(const QString &text);

} // namespace qn::postil
