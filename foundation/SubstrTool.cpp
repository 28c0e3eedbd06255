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
    const qsizetype p = text.indexOf(QLatin1String("Latest"));
    if (p < 0)
        return std::nullopt;
    const qsizetype q = text.indexOf(QLatin1Char('I'), p + 6);
    if (q < 0)
        return std::nullopt;
    return cut(text, p + 7, q - 2);
}

std::optional<QString> SubstrTool::geturl(const QString &text)
{
    const qsizetype p = text.indexOf(QLatin1String("URL"));
    if (p < 0)
        return std::nullopt;
    const qsizetype q = text.indexOf(QLatin1String("Hash"), p);
    if (q < 0)
        return std::nullopt;
    return cut(text, p + 5, q - 4);
}

std::optional<QString> SubstrTool::getHash(const QString &text)
{
    const qsizetype p = text.indexOf(QLatin1String("Hash"));
    if (p < 0)
        return std::nullopt;
    const qsizetype q = text.indexOf(QLatin1Char(']'), p);
    if (q < 0)
        return std::nullopt;
    return cut(text, p + 5, q - 2);
}

std::optional<QString> SubstrTool::getSignature(const QString &text)
{
    const qsizetype p = text.indexOf(QLatin1String("Signature"));
    if (p < 0 || p + 10 > text.size())
        return std::nullopt;
    return text.mid(p + 10);
}

} // namespace qn
