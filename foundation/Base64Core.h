#pragma once

// Bit packing shared by the codec classes (DocBase64, CommonFunc,
// ZeqBase64); not for use outside them.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>

namespace qn::base64core {

inline constexpr uint8_t kForeign = 127;
using DecodeTable = std::array<uint8_t, 256>;

// Every entry 127 except the table's symbols, which hold their numbers.
DecodeTable makeDecodeTable(const char *symbols);

// Three bytes to four symbols; a short last group gets "=" fill when pad.
QByteArray encode(const QByteArray &bytes, const char *symbols, bool pad);

// The lenient reader of the site codec: whitespace and "=" are skipped
// anywhere, any other foreign byte or a lone symbol in the last group fails.
std::optional<QByteArray> decodeLenient(const QByteArray &ascii, const DecodeTable &table);

// The strict reader of the RFC 4648 forms: symbols, then the fill, in
// whole groups of four when fillRequired; no whitespace, nothing after
// the fill.
std::optional<QByteArray> decodeStrict(const QByteArray &ascii, const DecodeTable &table, bool fillRequired);

} // namespace qn::base64core
