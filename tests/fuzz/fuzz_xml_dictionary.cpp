/*
 * Decodes arbitrary bytes as UTF-8 and hands the text to the XML dictionary parser, discarding its
 * result.
 */
#include "XmlDictionary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    (void)qn::dictionaryWithXMLString(text);
    return 0;
}
