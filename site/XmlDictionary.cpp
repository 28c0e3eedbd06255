/*
 * Converts XML text into nested QVariantMaps using a stack of Frames, one per open element.
 * StartElement pushes a frame holding the element's attributes, Characters appends text to the
 * innermost frame, and EndElement pops that frame and stores its value in the parent under the
 * element's name; popping the last frame yields the root map. Depth is bounded, and any reader
 * error discards the result.
 */
#include "XmlDictionary.h"

#include <QVariantList>
#include <QXmlStreamReader>

#include <vector>

namespace qn {
namespace {

struct Frame {
    QString name;
    QVariantMap map;
    QString text;
    // Set by attributes when the frame is pushed, or later by the first child element.
    bool structured = false; // has attributes or child elements
};

// A name seen a second time turns its value into a list; values are never
// lists otherwise, so a list under a key always means repetition.
void addValue(QVariantMap &map, const QString &key, QVariant value)
{
    auto it = map.find(key);
    if (it == map.end()) {
        map.insert(key, std::move(value));
    } else if (it->typeId() == QMetaType::QVariantList) {
        QVariantList list = it->toList();
        list.append(std::move(value));
        *it = list;
    } else {
        *it = QVariantList{*it, std::move(value)};
    }
}

QVariant valueOf(Frame &frame)
{
    const QString text = frame.text.trimmed();
    // A leaf such as <b> x </b> becomes "x", and an empty element becomes an empty string.
    if (!frame.structured)
        return text;
    if (!text.isEmpty())
        frame.map.insert(QStringLiteral("__text"), text);
    return frame.map;
}

} // namespace

std::optional<QVariantMap> dictionaryWithXMLString(const QString &text)
{
    QXmlStreamReader reader(text);
    std::vector<Frame> stack;
    std::optional<QVariantMap> root;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // With 64 frames already open, the next start element ends the read with nothing,
            // which bounds the stack's growth.
            if (static_cast<int>(stack.size()) >= kXmlDictionaryMaxDepth)
                return std::nullopt;
            if (!stack.empty())
                stack.back().structured = true;
            Frame frame;
            frame.name = reader.qualifiedName().toString();
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &a : attributes)
                frame.map.insert(QLatin1Char('_') + a.qualifiedName().toString(), a.value().toString());
            frame.structured = !attributes.isEmpty();
            stack.push_back(std::move(frame));
            break;
        }
        case QXmlStreamReader::Characters:
            if (!stack.empty())
                stack.back().text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            Frame frame = std::move(stack.back());
            stack.pop_back();
            // The root always stays a map, even when it has only text, which then goes under
            // "__text".
            if (stack.empty()) {
                const QString rootText = frame.text.trimmed();
                if (!rootText.isEmpty())
                    frame.map.insert(QStringLiteral("__text"), rootText);
                root = std::move(frame.map);
            } else {
                addValue(stack.back().map, frame.name, valueOf(frame));
            }
            break;
        }
        default:
            break;
        }
    }
    // Mismatched tags or trailing text after the root set hasError, and the result is dropped even
    // if a root was already built.
    if (reader.hasError() || !root)
        return std::nullopt;
    return root;
}

} // namespace qn
