#include "MuDocRef.h"

#include "EngineGlobals.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <atomic>
#include <cstdio>

namespace qn {
namespace {

std::atomic<int> g_liveHandles{0};
std::atomic<int> g_liveDocuments{0};
std::atomic<int> g_threadChecks{0};
std::atomic<int> g_offQueue{0};

} // namespace

void checkEngineThread(const char *what)
{
    ++g_threadChecks;
    if (!sharedEngineQueue().isCurrent()) {
        ++g_offQueue;
        std::fprintf(stderr, "engine call off the engine queue: %s\n", what);
    }
}

int engineThreadChecks()
{
    return g_threadChecks.load();
}

int engineCallsOffQueue()
{
    return g_offQueue.load();
}

MuDocRef::MuDocRef(fz_document *doc, bool interactive) : doc_(doc), interactive_(interactive)
{
    ++g_liveHandles;
}

MuDocRef::~MuDocRef()
{
    --g_liveHandles;
    // Queued, not run: the release may happen on the engine queue itself
    // (a page view let go by a render task) and must not wait there.
    fz_document *doc = doc_;
    sharedEngineQueue().async([doc] {
        checkEngineThread("fz_drop_document");
        fz_drop_document(sharedEngineContext(), doc);
        --g_liveDocuments;
    });
}

std::shared_ptr<MuDocRef> MuDocRef::initWithFilename(const QString &path)
{
    fz_context *ctx = sharedEngineContext();
    if (!ctx || path.isEmpty())
        return nullptr;
    const QByteArray file = path.toUtf8();
    std::shared_ptr<MuDocRef> ref;
    // One synchronous task: everything queued before it has run when it
    // starts, and nothing queued meanwhile (a drop, say) runs beside it.
    sharedEngineQueue().sync([&] {
        checkEngineThread("fz_open_document");
        fz_document *doc = nullptr;
        bool interactive = false;
        const EngineResult opened = engineTry(ctx, [&](fz_context *c) {
            doc = fz_open_document(c, file.constData());
            if (!doc)
                return;
            if (pdf_document *pdf = pdf_specifics(c, doc)) {
                pdf_enable_js(c, pdf);
                interactive = pdf_crypt_version(c, pdf->crypt) == 0;
            }
        });
        if (doc)
            ++g_liveDocuments;
        if (!opened.ok) {
            if (doc) {
                fz_drop_document(ctx, doc); // never throws
                --g_liveDocuments;
            }
            return;
        }
        if (doc)
            ref.reset(new MuDocRef(doc, interactive));
    });
    return ref;
}

int MuDocRef::liveHandles()
{
    return g_liveHandles.load();
}

int MuDocRef::liveDocuments()
{
    return g_liveDocuments.load();
}

} // namespace qn
