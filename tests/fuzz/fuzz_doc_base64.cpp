#include "DocBase64.h"
#include "ZeqBase64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Whatever the bytes, the decoders answer bytes or absent; what decodes
// re-encodes to text that decodes to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<QByteArray> bytes = qn::DocBase64::dataWithBase64EncodedString(in);
    if (bytes) {
        const QString again = qn::DocBase64::base64EncodedStringFrom(*bytes);
        if (qn::DocBase64::dataWithBase64EncodedString(again) != bytes)
            std::abort();
    }
    const QString text = QString::fromLatin1(in);
    (void)qn::DocBase64::textFromBase64String(text);
    (void)qn::ZeqBase64::decodeData(in);
    (void)qn::ZeqBase64::webSafeDecodeData(in);
    (void)qn::DocBase64::dictionaryWithJsonString(QString::fromUtf8(in));
    return 0;
}
