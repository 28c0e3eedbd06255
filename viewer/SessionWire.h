#pragma once

#include "DocumentSession.h"

#include <QByteArray>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qn::wire {

// What the reader asks of a document's worker process and what it answers
// (DocumentWorker.cpp, RemoteDocument.cpp). A decoder gives nothing for
// bytes that are not one whole message; a reply it gives is still the
// worker's word, and the reader checks it against what it asked
// (RemoteDocument) before it uses it.

// Release: the reader let a page go; ReleaseImage: the reader let the image
// of a render (its request's id) go, so its buffer may be drawn into again.
enum class Kind : uint8_t { Open = 1, Load, Record, Render, Words, Search, Release, ReleaseImage };

// The worker reads its channel between two pieces of work only: the reader
// stops the work under way by this signal, queued with the work's id.
int stopSignal();

// The exit status of a worker whose allocation failed past its address
// space (its allocator, its C++ new): told as memory. The program's own
// allocator (worker/allocator.c, in C) says the same number.
constexpr int kExitOutOfMemory = 97;

// The bounds the reader's session holds, so the worker's turns run under
// the same ones (tests change them).
struct Limits {
    int32_t openCostMs = 0;
    int32_t openStillMs = 0;
    int64_t openMemory = 0;
    int32_t workLimitMs = 0;
    int64_t workMemory = 0;
    int32_t pageLimit = 0;
    int32_t outlineLimit = 0;
    int64_t engineStack = 0;
    // The bounds in force in this process.
    static Limits current();
    // Puts them in force in this process.
    void apply() const;
};

struct Request {
    Kind kind = Kind::Load;
    uint32_t id = 0;
    int32_t page = -1;
    // Open
    QString path;
    DocumentSession::OpenOptions options;
    Limits limits;
    // Render
    QSizeF box;
    QRectF tile;
    double scale = 1;
    bool screen = true; // at the screen's scale (else a printed sheet's)
    bool whole = false;  // the whole page fitted into box; tile is not sent
    // Search
    QByteArray text;
};
QByteArray encode(const Request &request);
std::optional<Request> decodeRequest(const QByteArray &bytes);

// The image of a render travels in a buffer sent beside the reply.
struct ImageHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t format = 0; // a QImage::Format
};

struct Reply {
    Kind kind = Kind::Load;
    uint32_t id = 0;
    // Page work: the page's last refusal of that work after the turn; and
    // whether the work gave its result.
    DocumentSession::PageRefusal refusal = DocumentSession::PageRefusal::None;
    bool ok = false;
    // Load, Record, Render: the page's size
    QSizeF size;
    // Render (when ok)
    ImageHeader image;
    // Render: the refusal holds for every drawing of the page, whatever
    // its size (the recording was refused).
    bool wholePage = false;
    // Words (when ok)
    MuWordLines words;
    // Search
    DocumentSession::PageHits hits;
    // Open
    OpenFailure failed = OpenFailure::None;
    QString notice;
    int32_t leftOut = 0;
    int32_t chaptersLeftOut = 0;
    bool interactive = false;
    int32_t pageCount = 0;
    int64_t workMemory = 0;
    std::vector<QSizeF> sizes;
    std::vector<int> failedPages;
    std::optional<QList<CatalogModel>> outline;
};
QByteArray encode(const Reply &reply);
std::optional<Reply> decodeReply(const QByteArray &bytes);

} // namespace qn::wire
