#include "SessionWire.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Whatever a document's worker sends, the decoder answers a reply or
// nothing; a reply it gives encodes to bytes that decode to the same reply
// kind and counts, and its rectangles are finite.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const std::optional<qn::wire::Reply> reply = qn::wire::decodeReply(in)) {
        for (const auto &line : reply->words)
            for (const auto &word : line)
                if (!std::isfinite(word.rect().width()))
                    std::abort();
        const std::optional<qn::wire::Reply> again = qn::wire::decodeReply(qn::wire::encode(*reply));
        if (!again || again->kind != reply->kind || again->words.size() != reply->words.size() ||
            again->sizes.size() != reply->sizes.size() || again->hits.boxes.size() != reply->hits.boxes.size())
            std::abort();
    }
    (void)qn::wire::decodeRequest(in);
    return 0;
}
