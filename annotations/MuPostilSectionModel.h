#pragma once

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

namespace qn {

// The figures of a record's values, read once.
struct PostilFigureLists {
    QList<QRectF> rects;   // "rect"
    QRectF firstMaxRect;   // the first rectangle of "maxrect"; the zero rectangle when none
    QList<QPointF> points; // "points"
    // The smallest rectangles holding every rectangle of "rect", and
    // every point of "points" (the zero rectangle when there are none).
    QRectF rectBounds;
    QRectF pointBounds;
};

// One annotation: a type word naming its kind and a map of text values.
// Records are shared by identity (page lists, the annotation list and the
// store hold the very same objects), so they travel as shared pointers.
class MuPostilSectionModel {
public:
    using Dictionary = QMap<QString, QString>;

    // No type word and an empty dictionary.
    MuPostilSectionModel() = default;

    // The usual way to make a record: "type" gives the type word ("none"
    // when absent), the ten value keys take the given values or their
    // defaults, and every other key is dropped. A missing "id" is now in
    // milliseconds; a missing "color" is the type word's default colour.
    static std::shared_ptr<MuPostilSectionModel> initContentWithDic(const std::optional<Dictionary> &dic = std::nullopt);

    // A new record with its own copy of the type word and the values, "id"
    // included.
    std::shared_ptr<MuPostilSectionModel> copy() const;

    QString sectionName;
    Dictionary dictionary;

    QString value(const QString &key) const { return dictionary.value(key); }

    // The rectangles and points of "rect", "maxrect" and "points", read
    // when first asked for and again only after one of them changed: a
    // page draws and hit-tests its records many times, and a list may be
    // long. Not thread-safe: the thread that owns the record asks. The
    // reference holds until the record is asked again after a change.
    const PostilFigureLists &figures() const;

private:
    struct FigureCache;
    // Shared by copies, which start with the same values.
    mutable std::shared_ptr<const FigureCache> figures_;
};

using PostilSection = std::shared_ptr<MuPostilSectionModel>;

namespace postil {

// The ten value keys, in the order the store writes them.
inline constexpr const char *kValueKeys[] = {"id",      "page",    "rect",       "color",         "width",
                                             "opacity", "maxrect", "postiltext", "selectcontent", "points"};

// The key as a string shared by every record: the ten value keys cost no
// memory per record (a store may hold a hundred thousand of them).
QString sharedKey(QByteArrayView key);

// The type word of the placeholder that is never stored, listed or drawn.
inline const QString kNone = QStringLiteral("none");

// The tool code of a known kind (PostilConfigType), 0 for "none" and any
// other word. Type words are compared without regard to case.
unsigned toolCodeOfKind(const QString &typeWord);
// One of the ten kinds that are drawn and listed.
bool isKnownKind(const QString &typeWord);
bool isNone(const QString &typeWord);
// The colour a record of this type word starts with.
QString defaultColorOfKind(const QString &typeWord);

// Milliseconds since 1970, as the records' ids count them.
qint64 nowMilliseconds();

// The number at the start of the text, as a page is read: leading white
// space and a sign allowed, anything else reads as 0; saturates at the
// 32-bit range.
int leadingInt(const QString &text);

} // namespace postil
} // namespace qn
