/*
 * Reads arbitrary bytes as an annotation store, runs the rect and point parsers and the write
 * check over each section, and round-trips every section that is not a none-section through
 * formatBlock and readStore, trapping unless the reread gives exactly two sections, the second
 * with the same name and the same value for every key in kValueKeys.
 */
#include "PostilStoreFormat.h"

#include <cstddef>
#include <cstdint>

// The store reader and the list readers over any bytes; whatever is read
// is written again and must read back to the same records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<qn::PostilSection> sections = qn::postil::readStore(bytes, QStringLiteral("fuzz")).sections;
    for (const qn::PostilSection &s : sections) {
        (void)qn::postil::rectsWithString(s->value(QStringLiteral("rect")));
        (void)qn::postil::pointsWithString(s->value(QStringLiteral("points")));
        (void)qn::postil::passesWriteTest(*s);
        if (qn::postil::isNone(s->sectionName))
            continue;
        const QList<qn::PostilSection> again =
            qn::postil::readStore(qn::postil::formatBlock(*s), QStringLiteral("fuzz")).sections;
        // The reformatted record must come back as the second of exactly two sections.
        if (again.size() != 2 || again[1]->sectionName != s->sectionName)
            __builtin_trap();
        for (const char *key : qn::postil::kValueKeys) {
            if (again[1]->value(QString::fromLatin1(key)) != s->value(QString::fromLatin1(key)))
                __builtin_trap();
        }
    }
    (void)qn::postil::rectsWithString(QString::fromUtf8(bytes));
    (void)qn::postil::pointsWithString(QString::fromUtf8(bytes));
    return 0;
}
