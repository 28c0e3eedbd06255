#include "Plist.h"

#include "AtomicFile.h"
#include "OwnFiles.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>

#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace qn {
namespace {

// Property-list dates count from 2001-01-01 UTC.
constexpr qint64 kAppleEpochOffset = 978307200;

// What outside plists may hold before libplist sees them. libplist parses
// recursively (a deep file overflows the stack) and asserts when a key or
// string holds a NUL, so both are refused up front. Our own files nest a
// handful of levels.
constexpr int kMaxNesting = 32;
// What a parsed node costs at least besides the bytes it holds, so that a
// plist of empty containers is not free.
constexpr quint64 kNodeBytes = 16;

quint64 readBigEndian(const uchar *p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Checks a binary plist's objects as libplist would expand them from the
// root: every offset and reference in range, no cycle, nesting at most
// kMaxNesting, no NUL inside an ASCII or UTF-16 string, and at most bound
// bytes once expanded. libplist copies a shared object for every
// reference to it, so each reference counts the whole expanded size of
// what it refers to. Each object is checked once (by its offset) however
// often it is referred to, and no two objects may share bytes, so the
// check's own work is linear in the file's size.
std::atomic<long long> g_checkSteps{0};

bool binaryPlistIsSafe(const QByteArray &bytes, quint64 bound)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    constexpr quint64 kHeader = 8, kTrailer = 32;
    if (size < kHeader + kTrailer)
        return false;
    const uchar *trailer = data + size - kTrailer;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 root = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    const quint64 objectsEnd = size - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 ||
        root >= objectCount || tableOffset < kHeader || tableOffset > objectsEnd ||
        objectCount > (objectsEnd - tableOffset) / quint64(offsetSize))
        return false;

    // The object at index, as its marker's position in the object area.
    auto offsetOf = [&](quint64 index, quint64 &offset) {
        if (index >= objectCount)
            return false;
        offset = readBigEndian(data + tableOffset + index * quint64(offsetSize), offsetSize);
        return offset >= kHeader && offset < tableOffset;
    };
    // A count in the marker's low nibble, or in the int object after it.
    auto countAt = [&](quint64 &pos, int info, quint64 &count) {
        if (info != 0xF) {
            count = quint64(info);
            return true;
        }
        if (pos >= tableOffset || (data[pos] & 0xF0) != 0x10)
            return false;
        const int width = 1 << (data[pos] & 0x0F);
        if (width > 8 || tableOffset - pos - 1 < quint64(width))
            return false;
        count = readBigEndian(data + pos + 1, width);
        pos += 1 + quint64(width);
        return true;
    };
    // Sums saturate just past the bound.
    auto add = [bound](quint64 a, quint64 b) { return std::min(a + std::min(b, bound + 1), bound + 1); };

    // The bytes each object spans, claimed once: an object whose bytes
    // another one spans already is refused.
    std::vector<bool> claimed(tableOffset);
    auto claim = [&](quint64 from, quint64 to) {
        g_checkSteps += qint64(to - from);
        for (quint64 i = from; i < to; ++i) {
            if (claimed[i])
                return false;
            claimed[i] = true;
        }
        return true;
    };

    struct Seen {
        quint64 expanded = 0;
        int height = 0;
        bool done = false;
    };
    std::unordered_map<quint64, Seen> seen; // by offset
    // A container being summed: its references left to visit.
    struct Frame {
        quint64 offset, refs, left, expanded;
        int height;
    };
    std::vector<Frame> stack;

    // Takes in the object at index: a known one gives its sizes, a new
    // leaf is checked, a new container is pushed to be summed.
    quint64 expanded = 0;
    int height = 0;
    auto visit = [&](quint64 index) {
        ++g_checkSteps;
        quint64 offset = 0;
        if (!offsetOf(index, offset))
            return false;
        if (const auto it = seen.find(offset); it != seen.end()) {
            if (!it->second.done)
                return false; // a cycle
            expanded = it->second.expanded;
            height = it->second.height;
            return true;
        }
        quint64 pos = offset + 1;
        const int type = data[offset] >> 4;
        const int info = data[offset] & 0x0F;
        quint64 count = 0, span = 0;
        switch (type) {
        case 0x1: // integer
        case 0x2: // real
            span = 1ull << std::min(info, 5);
            break;
        case 0x3: // date
            span = 8;
            break;
        case 0x8: // uid
            span = quint64(info) + 1;
            break;
        case 0x4: // data
        case 0x5: // ASCII string
        case 0x6: // UTF-16 string
        case 0x7: // UTF-8 string
            if (!countAt(pos, info, count) || (type == 0x6 && count > (tableOffset - pos) / 2))
                return false;
            span = type == 0x6 ? count * 2 : count;
            break;
        case 0xA: // array
        case 0xB: // ordered set
        case 0xC: // set
        case 0xD: // dictionary: keys, then values
            if (!countAt(pos, info, count))
                return false;
            if (count > (tableOffset - pos) / quint64(refSize) / (type == 0xD ? 2 : 1))
                return false;
            count *= type == 0xD ? 2 : 1;
            span = count * quint64(refSize);
            break;
        default:
            break; // null, booleans, fill, and what libplist refuses itself
        }
        if (span > tableOffset - pos || !claim(offset, pos + span))
            return false;
        Seen &entry = seen[offset];
        if (type >= 0xA && type <= 0xD) {
            stack.push_back({offset, pos, count, kNodeBytes, 0});
            return true;
        }
        if (type >= 0x5 && type <= 0x7) {
            const quint64 unit = type == 0x6 ? 2 : 1;
            g_checkSteps += qint64(count);
            for (quint64 i = 0; i < count; ++i) {
                if (data[pos + i * unit] == 0 && (unit == 1 || data[pos + i * unit + 1] == 0))
                    return false;
            }
        }
        // A UTF-16 unit becomes up to three bytes of UTF-8.
        entry = {add(kNodeBytes, type == 0x6 ? count * 3 : span), 0, true};
        expanded = entry.expanded;
        height = 0;
        return true;
    };

    if (!visit(root))
        return false;
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.left == 0) {
            const Frame done = top;
            stack.pop_back();
            seen[done.offset] = {done.expanded, done.height, true};
            if (done.height > kMaxNesting || done.expanded > bound)
                return false;
            if (!stack.empty()) {
                Frame &parent = stack.back();
                parent.expanded = add(parent.expanded, done.expanded);
                parent.height = std::max(parent.height, done.height + 1);
            }
            continue;
        }
        const quint64 ref = readBigEndian(data + top.refs, refSize);
        top.refs += quint64(refSize);
        --top.left;
        const size_t depth = stack.size();
        // The stack is the path from the root: deeper is refused at once.
        if (!visit(ref) || stack.size() > size_t(kMaxNesting) + 1)
            return false;
        if (stack.size() == depth) { // a leaf or a known object: summed now
            Frame &parent = stack.back();
            parent.expanded = add(parent.expanded, expanded);
            parent.height = std::max(parent.height, height + 1);
            if (parent.expanded > bound || parent.height > kMaxNesting)
                return false;
        }
    }
    return seen[readBigEndian(data + tableOffset + root * quint64(offsetSize), offsetSize)].expanded <= bound;
}

// Checks an XML plist is well-formed, nests at most kMaxNesting containers
// (plus the <plist> element and a leaf) and holds no NUL: XML has no way to
// write one, so the reader refuses "&#0;" and raw NUL bytes.
bool xmlPlistIsSafe(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxNesting + 2)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !xml.hasError();
}

// A NUL inside a string or key never reaches here (see above); a string
// node is still read by pointer and length, so one cannot trip libplist.
QVariant toVariant(plist_t node, int depth, bool &ok)
{
    if (!node || depth > kMaxNesting + 1) {
        ok = false;
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            map.insert(QString::fromUtf8(key), toVariant(value, depth + 1, ok));
            free(key);
        }
        free(it);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1, ok));
        return list;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(node, &length);
        if (!s || length > uint64_t(std::numeric_limits<qsizetype>::max()) ||
            std::memchr(s, 0, size_t(length))) {
            ok = false;
            return {};
        }
        return QString::fromUtf8(s, qsizetype(length));
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return static_cast<qint64>(v);
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return static_cast<qint64>(v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_DATA: {
        char *data = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &data, &len);
        QByteArray bytes(data, static_cast<qsizetype>(len));
        free(data);
        return bytes;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return QDateTime::fromMSecsSinceEpoch((kAppleEpochOffset + sec) * 1000 + usec / 1000, Qt::UTC);
    }
    default:
        return {};
    }
}

plist_t fromVariant(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = v.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            plist_t item = fromVariant(it.value());
            if (item)
                plist_dict_set_item(dict, it.key().toUtf8().constData(), item);
        }
        return dict;
    }
    case QMetaType::QVariantHash: {
        QVariantMap sorted;
        const QVariantHash hash = v.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            sorted.insert(it.key(), it.value());
        return fromVariant(sorted);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : v.toList()) {
            plist_t node = fromVariant(item);
            if (node)
                plist_array_append_item(array, node);
        }
        return array;
    }
    case QMetaType::QString:
        return plist_new_string(v.toString().toUtf8().constData());
    case QMetaType::Bool:
        return plist_new_bool(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return plist_new_uint(static_cast<uint64_t>(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kAppleEpochOffset * 1000;
        const qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>((ms - sec * 1000) * 1000));
    }
    default:
        return nullptr;
    }
}

} // namespace

long long plistCheckStepsForTesting()
{
    return g_checkSteps.load();
}

QVariant plistFromBytes(const QByteArray &bytes, qint64 bound)
{
    if (bytes.isEmpty() || bytes.size() > bound || bytes.size() > std::numeric_limits<int32_t>::max())
        return {};
    plist_t root = nullptr;
    const auto len = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.constData(), len)) {
        if (!binaryPlistIsSafe(bytes, quint64(bound)))
            return {};
        plist_from_bin(bytes.constData(), len, &root);
    } else {
        // Text shares nothing: what it holds is no more than its own size.
        if (!xmlPlistIsSafe(bytes))
            return {};
        plist_from_xml(bytes.constData(), len, &root);
    }
    if (!root)
        return {};
    bool ok = true;
    QVariant result = toVariant(root, 0, ok);
    plist_free(root);
    return ok ? result : QVariant();
}

QByteArray plistToXml(const QVariant &value)
{
    plist_t root = fromVariant(value);
    if (!root)
        root = plist_new_array();
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &xml, &len);
    QByteArray out(xml, static_cast<qsizetype>(len));
    plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

QVariant plistReadFile(const QString &path, qint64 bound)
{
    QFile file;
    if (openReaderFile(file, path) != OwnFileOpen::Opened)
        return {};
    return plistReadFile(file, bound);
}

QVariant plistReadFile(QFile &file, qint64 bound)
{
    if (file.size() > bound)
        return {};
    // A file that grew since it was measured is still read only so far.
    return plistFromBytes(readUpToBound(file, bound), bound);
}

bool plistWriteFile(const QString &path, const QVariant &value, int mode)
{
    return writeFileAtomically(path, plistToXml(value), mode);
}

} // namespace qn
