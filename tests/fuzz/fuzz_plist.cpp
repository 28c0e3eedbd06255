/*
 * Feeds arbitrary bytes to the plist reader under the settings bound and writes any valid result
 * back out as XML.
 */
#include "Plist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QVariant v = qn::plistFromBytes(bytes, qn::kSettingsPlistBound);
    if (v.isValid())
        (void)qn::plistToXml(v);
    return 0;
}
