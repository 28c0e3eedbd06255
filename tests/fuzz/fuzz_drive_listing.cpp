// A drive listing from the site: read, sorted by each code and written
// back for the page; the first byte picks the sort code.
#include "SelvoDiskClient.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString code = QString::number(data[0] % 8);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    qn::DiskAllModel model = qn::SelvoDiskClient::jsonStringToDiskAllModel(text);
    model.sortArrWithSortType(code);
    (void)qn::SelvoDiskClient::diskAllModelToJSONString(model);
    (void)qn::SelvoDiskClient::percentDecodedName(text);
    (void)qn::SelvoDiskClient::wrappedText({{QStringLiteral("name"), text}});
    return 0;
}
