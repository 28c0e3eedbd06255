#include "PostilStoreFormat.h"

#include "MuPostilConfig.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <charconv>
#include <iterator>
#include <cmath>

namespace qn::postil {
namespace {

// The store's white space is the C locale's: bytes only, so no UTF-8
// character is ever taken for one.
bool isBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray trimmedBytes(const QByteArray &bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isBlankByte(bytes[begin]))
        ++begin;
    while (end > begin && isBlankByte(bytes[end - 1]))
        --end;
    return bytes.mid(begin, end - begin);
}

QByteArray rightTrimmedBytes(const QByteArray &bytes)
{
    qsizetype end = bytes.size();
    while (end > 0 && isBlankByte(bytes[end - 1]))
        --end;
    return bytes.left(end);
}

QByteArray asciiLower(QByteArray bytes)
{
    for (char &c : bytes) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return bytes;
}

QByteArray plainPrefix(const char *key)
{
    return QByteArray(key) + " = ";
}

bool fitsPlainLine(const QByteArray &prefix, const QByteArray &value)
{
    if (prefix.size() + value.size() > kMaxLineBytes)
        return false;
    if (value.contains('\n') || value.contains('\r') || value.contains('\0'))
        return false;
    return value.isEmpty() || (!isBlankByte(value.front()) && !isBlankByte(value.back()));
}

// What the plain line carries of a value it cannot hold whole: line
// breaks as blanks, no NUL, no edge blanks, cut at a character boundary.
QByteArray flattenedValue(const QByteArray &value, qsizetype room)
{
    QByteArray flat;
    flat.reserve(value.size());
    for (char c : value) {
        if (c == '\0')
            continue;
        flat += (c == '\n' || c == '\r') ? ' ' : c;
    }
    flat = trimmedBytes(flat);
    if (flat.size() > room) {
        qsizetype cut = room;
        // Step back over UTF-8 continuation bytes to a character's start.
        while (cut > 0 && (static_cast<unsigned char>(flat[cut]) & 0xC0) == 0x80)
            --cut;
        flat = rightTrimmedBytes(flat.left(cut));
    }
    return flat;
}

QByteArray continuationKey(const char *key, int n)
{
    return QByteArray(key) + '~' + QByteArray::number(n);
}

// Puts back the exact value of each key that has continuation lines, when
// those lines still belong to the plain line beside them (a writer that
// knows nothing of them may have changed the plain value and kept them).
void joinContinuations(MuPostilSectionModel &section)
{
    for (const char *key : kValueKeys) {
        QByteArray encoded;
        int n = 1;
        for (;; ++n) {
            const QString k = QString::fromLatin1(continuationKey(key, n));
            auto it = section.dictionary.find(k);
            if (it == section.dictionary.end())
                break;
            encoded += it.value().toLatin1();
            section.dictionary.erase(it);
        }
        if (n == 1)
            continue;
        const QByteArray value = QByteArray::fromPercentEncoding(encoded);
        const QString plainKey = QString::fromLatin1(key);
        const QByteArray plain = section.dictionary.value(plainKey).toUtf8();
        if (flattenedValue(value, kMaxLineBytes - plainPrefix(key).size()) == plain)
            section.dictionary.insert(plainKey, QString::fromUtf8(value));
    }
}

// A number at the start of the text in single precision; anything else,
// and anything not finite, reads as 0.
double readFloat(QStringView part)
{
    // Only ASCII makes up a number: other characters stand as a byte that
    // ends one, so a usual number costs no allocation.
    char buffer[64];
    QByteArray longPart;
    const char *p = buffer;
    const char *end = buffer;
    if (part.size() <= qsizetype(sizeof buffer)) {
        for (qsizetype i = 0; i < part.size(); ++i) {
            const char16_t c = part[i].unicode();
            buffer[i] = c < 0x80 ? static_cast<char>(c) : '\x7f';
        }
        end = buffer + part.size();
    } else {
        longPart = part.toUtf8();
        p = longPart.constData();
        end = p + longPart.size();
    }
    while (p < end && isBlankByte(*p))
        ++p;
    if (p < end && *p == '+')
        ++p;
    float value = 0;
    const auto [stop, ec] = std::from_chars(p, end, value, std::chars_format::general);
    (void)stop;
    if (ec != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

// The pieces of a list with at least minParts blank-separated parts.
template <typename Item, typename Make>
QList<Item> readList(QString text, qsizetype minParts, Make make)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    QList<Item> out;
    for (QStringView piece : QStringView(text).split(QLatin1Char('|'))) {
        qsizetype b = 0;
        qsizetype e = piece.size();
        while (b < e && (piece[b] == QLatin1Char(' ') || piece[b] == QLatin1Char('\t')))
            ++b;
        while (e > b && (piece[e - 1] == QLatin1Char(' ') || piece[e - 1] == QLatin1Char('\t')))
            --e;
        const QList<QStringView> parts = piece.mid(b, e - b).split(QLatin1Char(' '));
        if (parts.size() >= minParts)
            out.append(make(parts));
    }
    return out;
}

// The header lines of the bytes, counted without making anything: a store
// over the record bound is refused before any record costs memory.
qsizetype countHeaders(const QByteArray &bytes)
{
    qsizetype count = 0;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype next = bytes.indexOf('\n', pos);
        if (next < 0)
            next = bytes.size();
        qsizetype b = pos;
        qsizetype e = next;
        while (b < e && isBlankByte(bytes[b]))
            ++b;
        while (e > b && isBlankByte(bytes[e - 1]))
            --e;
        if (e > b && bytes[b] == '[' && bytes[e - 1] == ']')
            ++count;
        pos = next + 1;
    }
    return count;
}

// The value key that a continuation key ("rect~3") continues, -1 for any
// other key.
int continuedValueKey(QByteArrayView key)
{
    const qsizetype tilde = key.indexOf('~');
    if (tilde <= 0 || tilde + 1 >= key.size())
        return -1;
    for (qsizetype i = tilde + 1; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9')
            return -1;
    }
    const QByteArrayView base = key.first(tilde);
    for (int i = 0; i < int(std::size(kValueKeys)); ++i) {
        if (base == QByteArrayView(kValueKeys[i]))
            return i;
    }
    return -1;
}

bool isValueKey(QByteArrayView key)
{
    return std::any_of(std::begin(kValueKeys), std::end(kValueKeys),
                       [&](const char *k) { return key == QByteArrayView(k); });
}

// What the continuation lines of one value may add up to: the value at
// its bound, percent-encoded, on lines our writer fills but for the last.
constexpr qsizetype kMaxEncodedValueBytes = 3 * kMaxValueBytes;
constexpr int kMaxContinuationLines = int(kMaxEncodedValueBytes / (kMaxLineBytes / 2)) + 1;

// The pieces of a list value: what a read of it walks, whether or not a
// piece gives a figure.
qsizetype piecesOf(const QString &text)
{
    return text.isEmpty() ? 0 : text.count(QLatin1Char('|')) + 1;
}

// The UTF-8 length of a text, without making it.
qsizetype utf8Length(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

} // namespace

QByteArray formatBlock(const MuPostilSectionModel &section)
{
    QByteArray out = '[' + section.sectionName.toUtf8() + "]\n";
    for (const char *key : kValueKeys) {
        const QByteArray value = section.value(QString::fromLatin1(key)).toUtf8();
        const QByteArray prefix = plainPrefix(key);
        if (fitsPlainLine(prefix, value)) {
            out += prefix + value + '\n';
            continue;
        }
        out += prefix + flattenedValue(value, kMaxLineBytes - prefix.size()) + '\n';
        const QByteArray encoded = value.toPercentEncoding();
        qsizetype pos = 0;
        for (int n = 1; pos < encoded.size(); ++n) {
            const QByteArray linePrefix = continuationKey(key, n) + " = ";
            qsizetype take = std::min(kMaxLineBytes - linePrefix.size(), encoded.size() - pos);
            // Never split a "%XX" triplet across two lines.
            if (pos + take < encoded.size()) {
                if (encoded[pos + take - 1] == '%')
                    take -= 1;
                else if (encoded[pos + take - 2] == '%')
                    take -= 2;
            }
            out += linePrefix + encoded.mid(pos, take) + '\n';
            pos += take;
        }
    }
    return out;
}

bool overRecordBound(const QByteArray &bytes)
{
    return countHeaders(bytes) > kMaxStoreRecords;
}

qsizetype figureCount(const MuPostilSectionModel &section)
{
    return piecesOf(section.value(QStringLiteral("rect"))) + piecesOf(section.value(QStringLiteral("points")));
}

qsizetype drawnFigureCount(const MuPostilSectionModel &section)
{
    switch (toolCodeOfKind(section.sectionName)) {
    case kPostilUnderline:
    case kPostilHighlight:
    case kPostilStrikeOut:
    case kPostilWavyLine:
    case kPostilNote:
        return piecesOf(section.value(QStringLiteral("rect")));
    case kPostilRectangle:
    case kPostilEllipse:
        return 1;
    case kPostilPen:
    case kPostilStraightLine:
    case kPostilArrowLine:
        return piecesOf(section.value(QStringLiteral("points")));
    default:
        return 0;
    }
}

bool FigureTally::add(const MuPostilSectionModel &section)
{
    if (isNone(section.sectionName))
        return true;
    total_ += figureCount(section);
    qsizetype &page = pages_[leadingInt(section.value(QStringLiteral("page")))];
    const bool wasOver = page > kMaxPageFigures;
    page += drawnFigureCount(section);
    if (!wasOver && page > kMaxPageFigures)
        ++pagesOver_;
    return within();
}

void FigureTally::remove(const MuPostilSectionModel &section)
{
    if (isNone(section.sectionName))
        return;
    total_ -= figureCount(section);
    qsizetype &page = pages_[leadingInt(section.value(QStringLiteral("page")))];
    const bool wasOver = page > kMaxPageFigures;
    page -= drawnFigureCount(section);
    if (wasOver && page <= kMaxPageFigures)
        --pagesOver_;
}

bool overRecordFigureBound(const MuPostilSectionModel &section)
{
    for (const char *key : {"rect", "maxrect", "points"}) {
        if (piecesOf(section.value(QLatin1String(key))) > kMaxRecordFigures)
            return true;
    }
    for (const QString &value : section.dictionary) {
        // A UTF-16 unit is at most three bytes of UTF-8.
        if (value.size() * 3 > kMaxValueBytes && utf8Length(value) > kMaxValueBytes)
            return true;
    }
    return false;
}

bool passesWriteTest(const MuPostilSectionModel &section)
{
    if (isNone(section.sectionName))
        return false;
    // No rectangle reads as the zero one, which fails too.
    const QRectF first = section.figures().firstMaxRect;
    return first.width() != 0 && first.height() != 0;
}

namespace {

std::atomic<qint64> walkedBytes{0};

} // namespace

qint64 bytesWalked()
{
    return walkedBytes.load(std::memory_order_relaxed);
}

StoreWalk::StoreWalk() : current_(MuPostilSectionModel::initContentWithDic()) {}

StoreWalk StoreWalk::afterRecords(qsizetype records, const FigureTally &figures)
{
    StoreWalk walk;
    walk.headers_ = records;
    walk.figures_ = figures;
    return walk;
}

void StoreWalk::refuse(bool recordBound)
{
    found_ = recordBound               ? StoreBound::Record
             : figures_.pastPageBound() ? StoreBound::PageFigures
                                        : StoreBound::StoreFigures;
}

// Whether the record may be kept: within its own bounds and the store's.
// Its figures are read here, off the main thread, once.
bool StoreWalk::finish(const PostilSection &section, QList<PostilSection> *keep, std::vector<RecordSpan> *spans)
{
    joinContinuations(*section);
    if (overRecordFigureBound(*section)) {
        refuse(true);
        return false;
    }
    if (!figures_.add(*section)) {
        refuse(false);
        return false;
    }
    if (keep) {
        if (isKnownKind(section->sectionName))
            section->figures();
        keep->append(section);
        if (spans)
            spans->push_back({recordStart_, offset_, recordHeaders_});
    }
    return true;
}

void StoreWalk::line(QByteArrayView raw, QList<PostilSection> *keep, std::vector<RecordSpan> *spans)
{
    ++lineNumber_;
    QByteArrayView line = raw;
    while (!line.isEmpty() && isBlankByte(line.front()))
        line = line.sliced(1);
    while (!line.isEmpty() && isBlankByte(line.back()))
        line.chop(1);
    if (line.isEmpty() || line.front() == '#' || line.front() == ';')
        return;
    if (line.front() == '[' && line.back() == ']') {
        // Counted past a bound too: more records than the bound is the
        // first thing a read refuses.
        ++headers_;
        if (found_ != StoreBound::None)
            return;
        const QByteArray name = trimmedBytes(line.sliced(1, line.indexOf(']') - 1).toByteArray());
        if (!current_->sectionName.isEmpty()) {
            if (!finish(current_, keep, spans))
                return;
            recordStart_ = offset_;
            recordHeaders_ = 0;
            current_ = MuPostilSectionModel::initContentWithDic();
            std::fill(std::begin(continuationLines_), std::end(continuationLines_), 0);
            std::fill(std::begin(continuationBytes_), std::end(continuationBytes_), 0);
            otherKeys_ = 0;
        }
        current_->sectionName = QString::fromUtf8(name);
        ++recordHeaders_;
        return;
    }
    if (found_ != StoreBound::None)
        return;
    const qsizetype eq = line.indexOf('=');
    if (eq > 0) {
        const QByteArray key = asciiLower(trimmedBytes(line.first(eq).toByteArray()));
        const QByteArray value = trimmedBytes(line.sliced(eq + 1).toByteArray());
        if (value.size() > kMaxValueBytes) {
            refuse(true);
            return;
        }
        const int continued = continuedValueKey(key);
        if (continued >= 0) {
            continuationBytes_[continued] += value.size();
            if (++continuationLines_[continued] > kMaxContinuationLines ||
                continuationBytes_[continued] > kMaxEncodedValueBytes) {
                refuse(true);
                return;
            }
        }
        const QString k = sharedKey(key);
        if (continued < 0 && !isValueKey(key) && !current_->dictionary.contains(k)) {
            if (otherKeys_ + qsizetype(std::size(kValueKeys)) >= kMaxRecordKeys) {
                ++droppedKeys_;
                return;
            }
            ++otherKeys_;
        }
        current_->dictionary.insert(k, QString::fromUtf8(value));
        return;
    }
    if (skipped_++ == 0)
        firstSkipped_ = lineNumber_;
}

void StoreWalk::feed(QByteArrayView bytes, QList<PostilSection> *keep, std::vector<RecordSpan> *spans)
{
    walkedBytes.fetch_add(bytes.size(), std::memory_order_relaxed);
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype next = bytes.indexOf('\n', pos);
        if (next < 0) {
            pending_ += bytes.sliced(pos);
            return;
        }
        if (pending_.isEmpty()) {
            line(bytes.sliced(pos, next - pos), keep, spans);
            offset_ += next - pos + 1;
        } else {
            pending_ += bytes.sliced(pos, next - pos);
            const QByteArray joined = std::exchange(pending_, QByteArray());
            line(joined, keep, spans);
            offset_ += joined.size() + 1;
        }
        pos = next + 1;
    }
}

// The end of the bytes: a last line without a line feed is a line like
// any other, and the record being read is closed.
void StoreWalk::close(QList<PostilSection> *keep, std::vector<RecordSpan> *spans)
{
    if (!pending_.isEmpty()) {
        const QByteArray last = std::exchange(pending_, QByteArray());
        line(last, keep, spans);
        offset_ += last.size();
    }
    if (found_ == StoreBound::None && !isNone(current_->sectionName))
        finish(current_, keep, spans);
}

StoreBound StoreWalk::bound() const
{
    StoreWalk end = *this;
    // Closing joins the record's values in place: the copy's own.
    end.current_ = current_->copy();
    end.close(nullptr, nullptr);
    if (end.headers_ > kMaxStoreRecords)
        return StoreBound::Records;
    return end.found_;
}

StoreRead readStore(const QByteArray &bytes, const QString &path)
{
    StoreRead read;
    // Counted before any record costs memory.
    if (overRecordBound(bytes)) {
        read.overBound = true;
        read.bound = StoreBound::Records;
        return read;
    }
    StoreWalk &walk = read.walk;
    walk.feed(bytes, &read.sections, &read.spans);
    StoreWalk end = walk;
    end.current_ = walk.current_->copy();
    end.close(&read.sections, &read.spans);
    if (end.found_ != StoreBound::None) {
        // Past a bound, nothing of the store is kept: it is neither shown
        // in part nor rewritten.
        read.sections.clear();
        read.spans.clear();
        read.overBound = true;
        read.recordOverBound = end.found_ == StoreBound::Record;
        read.bound = end.found_;
        return read;
    }
    if (end.skipped_ > 0) {
        read.diagnostic = "iniparser: syntax error in " + path.toUtf8() + " (" +
                          QByteArray::number(end.firstSkipped_) + ")";
        if (end.skipped_ > 1)
            read.diagnostic += ", " + QByteArray::number(end.skipped_) + " lines skipped";
        read.diagnostic += '\n';
    }
    if (end.droppedKeys_ > 0) {
        read.diagnostic += "annotation store " + path.toUtf8() + ": " + QByteArray::number(end.droppedKeys_) +
                           " keys past " + QByteArray::number(kMaxRecordKeys) +
                           " in a record were not kept in memory\n";
    }
    return read;
}

QList<QRectF> rectsWithString(const QString &text)
{
    return readList<QRectF>(text, 4, [](const QList<QStringView> &p) {
        return QRectF(readFloat(p[0]), readFloat(p[1]), readFloat(p[2]), readFloat(p[3]));
    });
}

QList<QPointF> pointsWithString(const QString &text)
{
    return readList<QPointF>(text, 2, [](const QList<QStringView> &p) { return QPointF(readFloat(p[0]), readFloat(p[1])); });
}

} // namespace qn::postil
