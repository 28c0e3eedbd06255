/*
 * Encodes and decodes the messages between the reader and a document's worker as flat byte
 * strings. Each request starts with kind, id and page, and each reply with kind, id, refusal and
 * ok; only the fields of that kind follow. Each encoder and its decoder must write and read the
 * same fields in the same order, since the bytes carry no field names. The decoders return nothing
 * for an unknown kind, an out-of-range enum byte, non-finite geometry or leftover bytes.
 * Limits::current and Limits::apply carry the engine's bounds from one process into the other.
 */
#include "SessionWire.h"
#include "DocumentSessionParts.h"

#include "EngineGlobals.h"
#include "WorkerChannel.h"

#include <cmath>
#include <csignal>

namespace qn::wire {

namespace {

// The longest path, search text and title taken off the wire.
constexpr size_t kMaxPathBytes = 64 * 1024;
constexpr size_t kMaxTextBytes = 64 * 1024;
constexpr size_t kMaxTitleBytes = 64 * 1024;
// 1 << 20 is 1,048,576 bytes for one word's text in a Words reply; a notice gets the smallest
// bound, 4096 bytes.
constexpr size_t kMaxWordBytes = 1 << 20;
constexpr size_t kMaxNoticeBytes = 4096;

// Four f64 in the order x, y, width, height; takeRect reads them back in that order, so the two
// must change together.
void putRect(WireWriter &w, const QRectF &r)
{
    w.f64(r.x());
    w.f64(r.y());
    w.f64(r.width());
    w.f64(r.height());
}

void putSize(WireWriter &w, const QSizeF &s)
{
    w.f64(s.width());
    w.f64(s.height());
}

// The reads go into named locals so that width is read before height; as constructor arguments
// their order of evaluation would be unspecified.
QSizeF takeSize(WireReader &r)
{
    const double w = r.f64(), h = r.f64();
    return QSizeF(w, h);
}

QRectF takeRect(WireReader &r)
{
    // Same reason as takeSize: named locals fix the order x, y, width, height.
    const double x = r.f64(), y = r.f64(), w = r.f64(), h = r.f64();
    return QRectF(x, y, w, h);
}

// False if any of the four numbers is NaN or infinite.
bool finite(const QRectF &r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Kind runs without gaps from Open = 1 to ReleaseImage = 8, so any byte outside 1..8, zero
// included, is refused.
bool validKind(uint8_t k)
{
    return k >= uint8_t(Kind::Open) && k <= uint8_t(Kind::ReleaseImage);
}

// The byte is unsigned, so only the upper bound needs checking: any value from 0 up to Crash's
// passes.
bool validRefusal(uint8_t v)
{
    return v <= uint8_t(DocumentSession::PageRefusal::Crash);
}

} // namespace

// SIGRTMIN is known only at run time, so this is a function rather than a constant.
int stopSignal()
{
    return SIGRTMIN;
}

// An Open request carries these bounds, so the worker can call apply() and run under the reader's
// bounds.
Limits Limits::current()
{
    Limits l;
    l.openCostMs = g_openTurnCostMs.load();
    l.openStillMs = g_openTurnLimitMs.load();
    l.openMemory = int64_t(g_openTurnMemoryBytes.load());
    l.workLimitMs = g_workTurnLimitMs.load();
    l.workMemory = int64_t(g_workTurnMemoryBytes.load());
    l.pageLimit = DocumentSession::openPageLimit();
    l.outlineLimit = DocumentSession::outlineEntryLimit();
    l.engineStack = int64_t(engineWorkerStackForTesting());
    return l;
}

void Limits::apply() const
{
    DocumentSession::setOpenTurnCostForTesting(openCostMs);
    DocumentSession::setOpenTurnLimitForTesting(openStillMs);
    // A zero or negative memory bound becomes 0, so a negative number off the wire never turns
    // into a huge size_t.
    DocumentSession::setOpenTurnMemoryForTesting(openMemory > 0 ? size_t(openMemory) : 0);
    DocumentSession::setWorkTurnLimitForTesting(workLimitMs);
    DocumentSession::setWorkTurnMemoryForTesting(workMemory > 0 ? size_t(workMemory) : 0);
    DocumentSession::setOpenPageLimitForTesting(pageLimit);
    DocumentSession::setOutlineEntryLimitForTesting(outlineLimit);
    // The stack size is kept only within (0, 1 << 30], that is up to 1 GiB; anything else becomes
    // 0.
    setEngineWorkerStackForTesting(engineStack > 0 && engineStack <= (int64_t(1) << 30) ? size_t(engineStack) : 0);
}

// Load, Record, Words, Release and ReleaseImage carry the common header only, through the default
// case.
QByteArray encode(const Request &q)
{
    WireWriter w;
    w.u8(uint8_t(q.kind));
    w.u32(q.id);
    w.i32(q.page);
    switch (q.kind) {
    case Kind::Open:
        w.string(q.path);
        w.u8(q.options.measure);
        w.u8(q.options.outline);
        w.u8(q.options.storedSizes);
        w.i32(q.limits.openCostMs);
        w.i32(q.limits.openStillMs);
        w.i64(q.limits.openMemory);
        w.i32(q.limits.workLimitMs);
        w.i64(q.limits.workMemory);
        w.i32(q.limits.pageLimit);
        w.i32(q.limits.outlineLimit);
        w.i64(q.limits.engineStack);
        break;
    case Kind::Render:
        putSize(w, q.box);
        w.u8(q.whole);
        // A whole-page render sends no tile; decodeRequest reads a tile only when whole is false,
        // so both sides stay aligned.
        if (!q.whole)
            putRect(w, q.tile);
        w.f64(q.scale);
        w.u8(q.screen);
        break;
    case Kind::Search:
        w.bytes(q.text);
        break;
    default:
        break;
    }
    return w.data();
}

// Returns nothing for an unknown kind, for non-finite render numbers, or when bytes are left over
// after the kind's fields.
std::optional<Request> decodeRequest(const QByteArray &bytes)
{
    WireReader r(bytes);
    Request q;
    const uint8_t kind = r.u8();
    if (!validKind(kind))
        return std::nullopt;
    q.kind = Kind(kind);
    q.id = r.u32();
    q.page = r.i32();
    switch (q.kind) {
    case Kind::Open:
        q.path = r.string(kMaxPathBytes);
        q.options.measure = r.u8();
        q.options.outline = r.u8();
        q.options.storedSizes = r.u8();
        q.limits.openCostMs = r.i32();
        q.limits.openStillMs = r.i32();
        q.limits.openMemory = r.i64();
        q.limits.workLimitMs = r.i32();
        q.limits.workMemory = r.i64();
        q.limits.pageLimit = r.i32();
        q.limits.outlineLimit = r.i32();
        q.limits.engineStack = r.i64();
        break;
    case Kind::Render: {
        q.box = takeSize(r);
        q.whole = r.u8() != 0;
        if (!q.whole)
            q.tile = takeRect(r);
        q.scale = r.f64();
        q.screen = r.u8() != 0;
        // With whole set, q.tile keeps the default QRectF (all zeros), which is finite, so this
        // check still passes.
        if (!std::isfinite(q.box.width()) || !std::isfinite(q.box.height()) || !finite(q.tile) || !std::isfinite(q.scale))
            return std::nullopt;
        break;
    }
    case Kind::Search:
        q.text = r.bytes(kMaxTextBytes);
        break;
    default:
        break;
    }
    // Leftover bytes mean the two sides disagree about the layout, so the whole message is
    // refused.
    if (!r.atEnd())
        return std::nullopt;
    return q;
}

// Header: kind, id, refusal byte, ok byte. decodeReply reads the fields that follow in exactly
// this order.
QByteArray encode(const Reply &a)
{
    WireWriter w;
    w.u8(uint8_t(a.kind));
    w.u32(a.id);
    w.u8(uint8_t(a.refusal));
    w.u8(a.ok);
    switch (a.kind) {
    case Kind::Open:
        w.u8(uint8_t(a.failed));
        w.string(a.notice);
        w.i32(a.leftOut);
        w.i32(a.chaptersLeftOut);
        w.u8(a.interactive);
        w.i32(a.pageCount);
        w.i64(a.workMemory);
        // Each list goes as an i32 count followed by its entries.
        w.i32(int32_t(a.sizes.size()));
        for (const QSizeF &s : a.sizes)
            putSize(w, s);
        w.i32(int32_t(a.failedPages.size()));
        for (int p : a.failedPages)
            w.i32(p);
        // This byte tells an absent outline from an empty one; when it is false, no count follows.
        w.u8(a.outline.has_value());
        if (a.outline) {
            w.i32(int32_t(a.outline->size()));
            for (const CatalogModel &row : *a.outline) {
                w.string(row.title);
                w.i32(row.page);
            }
        }
        break;
    case Kind::Load:
    case Kind::Record:
        putSize(w, a.size);
        break;
    case Kind::Render:
        putSize(w, a.size);
        // Only the image's header is written here; its pixels travel in a separate buffer beside
        // the reply.
        w.i32(a.image.width);
        w.i32(a.image.height);
        w.i32(a.image.stride);
        w.i32(a.image.format);
        w.u8(a.wholePage);
        break;
    case Kind::Words:
        // Layout: the page rect, the line count, and for each line its block number, its word
        // count, then each word's text and rect.
        putRect(w, a.words.page);
        w.i32(int32_t(a.words.size()));
        for (const MuWord::Line &line : a.words) {
            w.i32(line.block);
            w.i32(int32_t(line.size()));
            for (const MuWord &word : line) {
                w.string(word.string());
                putRect(w, word.rect());
            }
        }
        break;
    case Kind::Search:
        putSize(w, a.hits.pageSize);
        w.u8(uint8_t(a.hits.refused));
        w.i32(int32_t(a.hits.boxes.size()));
        for (const QRectF &b : a.hits.boxes)
            putRect(w, b);
        break;
    default:
        break;
    }
    return w.data();
}

// Beyond the header checks of decodeRequest, this also checks the failure and refusal bytes
// against their enums, and every word and hit rect for finiteness.
std::optional<Reply> decodeReply(const QByteArray &bytes)
{
    WireReader r(bytes);
    Reply a;
    const uint8_t kind = r.u8();
    if (!validKind(kind))
        return std::nullopt;
    a.kind = Kind(kind);
    a.id = r.u32();
    const uint8_t refusal = r.u8();
    if (!validRefusal(refusal))
        return std::nullopt;
    a.refusal = DocumentSession::PageRefusal(refusal);
    a.ok = r.u8() != 0;
    switch (a.kind) {
    case Kind::Open: {
        const uint8_t failed = r.u8();
        // A byte above OverLimit is not a failure this decoder knows, so the reply is refused.
        if (failed > uint8_t(OpenFailure::OverLimit))
            return std::nullopt;
        a.failed = OpenFailure(failed);
        a.notice = r.string(kMaxNoticeBytes);
        a.leftOut = r.i32();
        a.chaptersLeftOut = r.i32();
        a.interactive = r.u8() != 0;
        a.pageCount = r.i32();
        a.workMemory = r.i64();
        // count gets the bytes one entry takes at the least: two f64 make a size 16 bytes, and the
        // failed-page list below uses 4, one i32.
        const int32_t sizes = r.count(16);
        a.sizes.reserve(size_t(sizes));
        for (int32_t i = 0; i < sizes; ++i)
            a.sizes.push_back(takeSize(r));
        const int32_t failedPages = r.count(4);
        a.failedPages.reserve(size_t(failedPages));
        for (int32_t i = 0; i < failedPages; ++i)
            a.failedPages.push_back(r.i32());
        // A zero byte leaves a.outline as nullopt, which is not the same as an empty list.
        if (r.u8()) {
            const int32_t rows = r.count(8);
            QList<CatalogModel> outline;
            outline.reserve(rows);
            for (int32_t i = 0; i < rows; ++i) {
                CatalogModel row;
                row.title = r.string(kMaxTitleBytes);
                row.page = r.i32();
                outline.append(std::move(row));
            }
            a.outline = std::move(outline);
        }
        break;
    }
    case Kind::Load:
    case Kind::Record:
        a.size = takeSize(r);
        break;
    case Kind::Render: {
        a.size = takeSize(r);
        a.image.width = r.i32();
        a.image.height = r.i32();
        a.image.stride = r.i32();
        a.image.format = r.i32();
        a.wholePage = r.u8() != 0;
        break;
    }
    case Kind::Words: {
        a.words.page = takeRect(r);
        const int32_t lines = r.count(8);
        a.words.reserve(lines);
        // The r.ok() tests in both loops stop reading once a read or a rect check has failed.
        for (int32_t i = 0; i < lines && r.ok(); ++i) {
            MuWord::Line line;
            line.block = r.i32();
            const int32_t words = r.count(36);
            line.reserve(words);
            for (int32_t j = 0; j < words && r.ok(); ++j) {
                MuWord word;
                word.setString(r.string(kMaxWordBytes));
                const QRectF rect = takeRect(r);
                // Marks the reader failed instead of returning here; the loops' ok() tests then
                // stop.
                if (!finite(rect))
                    r.fail();
                word.setRect(rect);
                line.append(std::move(word));
            }
            a.words.append(std::move(line));
        }
        break;
    }
    case Kind::Search: {
        a.hits.pageSize = takeSize(r);
        const uint8_t refused = r.u8();
        if (!validRefusal(refused))
            return std::nullopt;
        a.hits.refused = DocumentSession::PageRefusal(refused);
        // The second argument holds the count to kMaxSearchHits, the session's own cap on hits per
        // page.
        const int32_t boxes = r.count(32, DocumentSession::kMaxSearchHits);
        a.hits.boxes.reserve(size_t(boxes));
        for (int32_t i = 0; i < boxes; ++i) {
            const QRectF b = takeRect(r);
            if (!finite(b))
                r.fail();
            a.hits.boxes.push_back(b);
        }
        break;
    }
    default:
        break;
    }
    if (!r.atEnd())
        return std::nullopt;
    return a;
}

} // namespace qn::wire
