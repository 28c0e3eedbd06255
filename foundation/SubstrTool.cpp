#include "SubstrTool.h"

namespace qn {

namespace {

// The characters from `from` to `last`, both included; empty when last is
// one before from; absent when the range does not lie within the text.
std::optional<QString> cut(const QString &text, qsizetype from, qsizetype last)
{
    if (from < 0 || last < from - 1 || last >= text.size() || from > text.size())
        return std::nullopt;
    return text.mid(from, last - from + 1);
}

// The field after the first `marker`: the end marker is looked for from
// `seek` characters past the marker's start, and the field runs from `skip`
// past the marker's start to `back` before the end marker's.
std::optional<QString> field(const QString &text, QLatin1String marker, qsizetype seek, QLatin1String end,
                             qsizetype skip, qsizetype back)
{
    const qsizetype p = text.indexOf(marker);
    if (p < 0)
        return std::nullopt;
    const qsizetype q = text.indexOf(end, p + seek);
    if (q < 0)
        return std::nullopt;
    return cut(text, p + skip, q - back);
}

} // namespace

std::optional<QString> SubstrTool::initwithsubstr(const QString &text)
{
    const qsizetype p = text.indexOf(QLatin1String("tag/"));
    if (p < 0)
        return std::nullopt;
    return text.mid(p + 4);
}

std::optional<QString> SubstrTool::getLatest(const QString &text)
{
    return field(text, QLatin1String("Latest"), 6, QLatin1String("I"), 7, 2);
}

std::optional<QString> SubstrTool::geturl(const QString &text)
{
    return field(text, QLatin1String("URL"), 0, QLatin1String("Hash"), 5, 4);
}

std::optional<QString> SubstrTool::getHash(const QString &text)
{
    return field(text, QLatin1String("Hash"), 0, QLatin1String("]"), 5, 2);
}

std::optional<QString> SubstrTool::getSignature(const QString &text)
{
    const qsizetype p = text.indexOf(QLatin1String("Signature"));
    if (p < 0 || p + 10 > text.size())
        return std::nullopt;
    return text.mid(p + 10);
}

} // namespace qn
