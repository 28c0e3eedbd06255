#pragma once

#include <QString>

#include <optional>

namespace qn {

// Cuts the fields out of the update feed's text by fixed offsets from
// their markers. Every answer is absent when a marker is missing or a
// computed position falls outside the text.
class SubstrTool {
public:
    SubstrTool() = delete;

    static std::optional<QString> initwithsubstr(const QString &text); // after the first "tag/"
    static std::optional<QString> getLatest(const QString &text);
    static std::optional<QString> geturl(const QString &text);
    static std::optional<QString> getHash(const QString &text);
    static std::optional<QString> getSignature(const QString &text);
};

} // namespace qn
