/*
 * Base64 bit packing driven by a caller's 64-symbol alphabet, so one encoder and two decoders
 * serve every codec. makeDecodeTable inverts the alphabet into a 256-entry lookup whose unused
 * bytes hold kForeign. Both decoders look every input byte up in that lookup and share flushGroup,
 * which packs two to four 6-bit values into one to three bytes. The strict decoder checks the fill
 * before decoding anything.
 */
#include "Base64Core.h"

#include <algorithm>

namespace qn::base64core {

// symbols must hold at least 64 bytes; if a byte appears twice, its later index wins.
DecodeTable makeDecodeTable(const char *symbols)
{
    DecodeTable table;
    table.fill(kForeign);
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(symbols[i])] = static_cast<uint8_t>(i);
    return table;
}

QByteArray encode(const QByteArray &bytes, const char *symbols, bool pad)
{
    const qsizetype n = bytes.size();
    if (n == 0)
        return QByteArray();
    const auto *in = reinterpret_cast<const uint8_t *>(bytes.constData());
    QByteArray out;
    // Reserves four symbols per started group of three bytes, which is the padded size; output
    // without pad is shorter.
    out.reserve((n + 2) / 3 * 4);
    for (qsizetype i = 0; i < n; i += 3) {
        const qsizetype left = n - i;
        const uint8_t b0 = in[i];
        const uint8_t b1 = left > 1 ? in[i + 1] : 0;
        const uint8_t b2 = left > 2 ? in[i + 2] : 0;
        out.append(symbols[b0 >> 2]);
        // A lone byte 0x4D gives indices 19 (its top six bits) and 16 (its low two bits followed
        // by four zero bits), then two "=" when pad is set.
        out.append(symbols[((b0 << 4) & 0x30) | (b1 >> 4)]);
        if (left > 1)
            out.append(symbols[((b1 & 0x0F) << 2) | (b2 >> 6)]);
        else if (pad)
            out.append('=');
        if (left > 2)
            out.append(symbols[b2 & 0x3F]);
        else if (pad)
            out.append('=');
    }
    return out;
}

namespace {

bool isSkippedSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Writes the bytes of one group of 2 to 4 values.
void flushGroup(QByteArray &out, const uint8_t v[4], int count)
{
    // Two values give one byte, three give two and four give three; the leftover low bits of a
    // short group's last value are dropped.
    out.append(static_cast<char>(((v[0] << 2) | (v[1] >> 4)) & 0xFF));
    if (count >= 3)
        out.append(static_cast<char>(((v[1] << 4) | (v[2] >> 2)) & 0xFF));
    if (count >= 4)
        out.append(static_cast<char>(((v[2] << 6) | v[3]) & 0xFF));
}

} // namespace

std::optional<QByteArray> decodeLenient(const QByteArray &ascii, const DecodeTable &table)
{
    QByteArray out;
    if (ascii.isEmpty())
        return out;
    out.reserve((ascii.size() + 3) / 4 * 3);
    const auto *in = reinterpret_cast<const uint8_t *>(ascii.constData());
    const qsizetype n = ascii.size();
    qsizetype i = 0;
    // A group shorter than four can only come from the input running out, so it ends decoding.
    for (;;) {
        uint8_t v[4] = {0, 0, 0, 0};
        int count = 0;
        while (count < 4 && i < n) {
            const uint8_t c = in[i++];
            if (c == '=' || isSkippedSpace(c))
                continue;
            const uint8_t value = table[c];
            if (value == kForeign)
                return std::nullopt;
            v[count++] = value;
        }
        // Empty input, or input of only whitespace and "=", decodes to an empty array instead of
        // failing.
        if (count == 0)
            return out;
        // A single 6-bit value cannot make a byte.
        if (count == 1)
            return std::nullopt;
        flushGroup(out, v, count);
        if (count < 4)
            return out;
    }
}

std::optional<QByteArray> decodeStrict(const QByteArray &ascii, const DecodeTable &table, bool fillRequired)
{
    const auto *in = reinterpret_cast<const uint8_t *>(ascii.constData());
    const qsizetype n = ascii.size();
    qsizetype symbols = 0;
    // The symbols are the prefix before the first "="; every byte after it must be "=".
    while (symbols < n && in[symbols] != '=') {
        if (table[in[symbols]] == kForeign)
            return std::nullopt;
        ++symbols;
    }
    const qsizetype fill = n - symbols;
    for (qsizetype i = symbols; i < n; ++i) {
        if (in[i] != '=')
            return std::nullopt;
    }
    const qsizetype rest = symbols % 4;
    if (rest == 1)
        return std::nullopt;
    // 10 symbols leave rest 2 and want 2 fill bytes. Followed by "==" they decode to 7 bytes; with
    // one "=" they are refused; with no fill they pass unless fillRequired is set.
    const qsizetype wantedFill = rest == 0 ? 0 : 4 - rest;
    if (fill != 0 && fill != wantedFill)
        return std::nullopt;
    if (fillRequired && fill != wantedFill)
        return std::nullopt;

    QByteArray out;
    out.reserve(symbols / 4 * 3 + 2);
    for (qsizetype i = 0; i < symbols; i += 4) {
        // The last group may hold 2 or 3 symbols; a rest of 1 was refused above, so flushGroup
        // never gets a single value.
        const int count = static_cast<int>(std::min<qsizetype>(4, symbols - i));
        uint8_t v[4] = {0, 0, 0, 0};
        for (int k = 0; k < count; ++k)
            v[k] = table[in[i + k]];
        flushGroup(out, v, count);
    }
    return out;
}

} // namespace qn::base64core
