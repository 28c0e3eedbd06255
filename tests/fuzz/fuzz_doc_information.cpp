// The site's document information from XML to the cache builder's reading
// of it and the index text it would write.
#include "FiledMessage.h"
#include "XmlDictionary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto info = qn::dictionaryWithXMLString(text);
    if (!info)
        return 0;
    const auto doc = qn::readDocInformation(*info);
    if (doc)
        (void)qn::FiledMessage::indexText(*doc);
    return 0;
}
