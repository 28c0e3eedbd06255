#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace qn {

// Reads an XML text into the dictionary shape the site's document
// information is used in:
// - an attribute becomes the key "_" + its name;
// - the text of an element that also has attributes or children is "__text";
// - an element with text only (or nothing) becomes that text;
// - an element that occurs once is one value, one that repeats a list of
//   values in document order.
// The result is the root element's dictionary. Text is trimmed of
// surrounding white space. Absent for text that is not well-formed XML or
// nests deeper than kXmlDictionaryMaxDepth.
std::optional<QVariantMap> dictionaryWithXMLString(const QString &text);

inline constexpr int kXmlDictionaryMaxDepth = 64;

} // namespace qn
