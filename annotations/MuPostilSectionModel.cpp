/*
 * Builds annotation records and the helpers they lean on. A fixed kind table maps a type word,
 * matched without regard to case, to its tool code and starting colour. initContentWithDic fills
 * the ten value keys from a given map or from defaults, keyed by shared strings. figures() parses
 * a record's "rect", "maxrect" and "points" texts into lists and bounding rectangles and caches
 * them, parsing again only when one of those texts is a different buffer; copies share that cache
 * until their own values change.
 */
#include "MuPostilSectionModel.h"

#include "PostilStoreFormat.h"

#include <QDateTime>

#include <algorithm>
#include <climits>
#include <iterator>

namespace qn {
namespace postil {
namespace {

struct Kind {
    const char *word;
    unsigned code;
    const char *color;
};

// The ten kinds that are drawn and listed, with their tool codes and the
// colour a record of the kind starts with.
constexpr Kind kKinds[] = {
    {"underline", 256, "#ff6565"},        {"highlight", 512, "#ffff60"},
    {"strikeout", 2048, "#ff6565"},       {"squiggly", 1024, "#ff6565"},
    {"notepostil", 64, "#98F5FF"},        {"penpostil", 1, "#000000"},
    {"rectpostil", 4, "#000000"},         {"circlepostil", 8, "#000000"},
    {"straightLinePostil", 16, "#000000"}, {"arrowLinePostil", 32, "#000000"},
};

// A linear scan of the table in which the first word equal to typeWord, ignoring case, wins, so
// "HighLight" finds the highlight entry. "none" and any unknown word give nullptr, which the
// callers below turn into code 0, false, or black.
const Kind *findKind(const QString &typeWord)
{
    for (const Kind &k : kKinds) {
        if (typeWord.compare(QLatin1String(k.word), Qt::CaseInsensitive) == 0)
            return &k;
    }
    return nullptr;
}

} // namespace

unsigned toolCodeOfKind(const QString &typeWord)
{
    const Kind *k = findKind(typeWord);
    return k ? k->code : 0;
}

bool isKnownKind(const QString &typeWord)
{
    return findKind(typeWord) != nullptr;
}

bool isNone(const QString &typeWord)
{
    return typeWord.compare(kNone, Qt::CaseInsensitive) == 0;
}

QString defaultColorOfKind(const QString &typeWord)
{
    const Kind *k = findKind(typeWord);
    return QString::fromLatin1(k ? k->color : "#000000");
}

// When key is one of the ten value keys, the static literal is returned, so every record's map
// holds the same key text. Any other key becomes a new string decoded from its UTF-8 bytes.
QString sharedKey(QByteArrayView key)
{
    // Literals: their text is static, copies share it.
    static const QString keys[] = {
        QStringLiteral("id"),      QStringLiteral("page"),    QStringLiteral("rect"),       QStringLiteral("color"),
        QStringLiteral("width"),   QStringLiteral("opacity"), QStringLiteral("maxrect"),    QStringLiteral("postiltext"),
        QStringLiteral("selectcontent"), QStringLiteral("points"),
    };
    // Ties this list's length to kValueKeys; only the count is checked, not the order.
    static_assert(std::size(keys) == std::size(kValueKeys));
    for (const QString &k : keys) {
        if (QLatin1StringView(key) == k)
            return k;
    }
    return QString::fromUtf8(key);
}

qint64 nowMilliseconds()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Worked example: " -42px" skips the space, reads the sign, takes 42 and stops at 'p', giving -42.
// Text with no digits after the optional sign gives 0.
int leadingInt(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Capping at INT_MAX + 1 keeps the long long from overflowing on long digit runs. It still
        // lets "-2147483648" come out as exactly INT_MIN, while "99999999999" saturates to
        // INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

} // namespace postil

std::shared_ptr<MuPostilSectionModel> MuPostilSectionModel::initContentWithDic(const std::optional<Dictionary> &dic)
{
    const Dictionary given = dic.value_or(Dictionary());
    auto section = std::make_shared<MuPostilSectionModel>();
    // The type word is set first because the colour default below depends on it.
    section->sectionName = given.value(QStringLiteral("type"), postil::kNone);
    // Only an absent key takes the fallback: a present but empty value is kept as given. Keys of
    // dic outside these ten are never looked at, so they are dropped.
    auto take = [&](const char *key, const QString &fallback) {
        const QString k = postil::sharedKey(key);
        section->dictionary.insert(k, given.contains(k) ? given.value(k) : fallback);
    };
    take("id", QString::number(postil::nowMilliseconds()));
    take("page", QStringLiteral("0"));
    take("rect", QStringLiteral("0 0 0 0"));
    take("color", postil::defaultColorOfKind(section->sectionName));
    take("width", QStringLiteral("1.0"));
    take("opacity", QStringLiteral("1.0"));
    take("maxrect", QStringLiteral("0 0 0 0"));
    take("postiltext", QStringLiteral(""));
    take("selectcontent", QStringLiteral(""));
    take("points", QStringLiteral("0 0"));
    return section;
}

// The twin shares figures_ with this record. The cache holds the texts it was parsed from, so
// after the twin's dictionary changes, its figures() sees new buffers and rebuilds the twin's
// cache alone.
std::shared_ptr<MuPostilSectionModel> MuPostilSectionModel::copy() const
{
    auto twin = std::make_shared<MuPostilSectionModel>();
    twin->sectionName = sectionName;
    twin->dictionary = dictionary;
    twin->figures_ = figures_;
    return twin;
}

// The lists and the texts they were read from. Holding the texts keeps
// their buffers alive, so a value whose buffer is still the same one has
// not changed: a changed value is a new buffer (a shared one is never
// written in place).
struct MuPostilSectionModel::FigureCache {
    QString rect, maxrect, points;
    PostilFigureLists lists;
};

namespace {

// Compares buffer identity and length, not characters. Equal text in a different buffer counts as
// changed and is only parsed again; it is not mistaken for the cached text.
bool sameText(const QString &a, const QString &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

const PostilFigureLists &MuPostilSectionModel::figures() const
{
    const QString rect = value(QStringLiteral("rect"));
    const QString maxrect = value(QStringLiteral("maxrect"));
    const QString points = value(QStringLiteral("points"));
    if (figures_ && sameText(figures_->rect, rect) && sameText(figures_->maxrect, maxrect) &&
        sameText(figures_->points, points))
        return figures_->lists;
    // A new cache object replaces the old one instead of being edited, because copies may still
    // share the old one.
    auto cache = std::make_shared<FigureCache>();
    cache->rect = rect;
    cache->maxrect = maxrect;
    cache->points = points;
    PostilFigureLists &lists = cache->lists;
    lists.rects = postil::rectsWithString(rect);
    const QList<QRectF> maxrects = postil::rectsWithString(maxrect);
    // Only the first "maxrect" rectangle is kept.
    lists.firstMaxRect = maxrects.isEmpty() ? QRectF() : maxrects.first();
    lists.points = postil::pointsWithString(points);
    // Edges, not QRectF::united: a rectangle of no width or a single point
    // still counts.
    struct Edges {
        bool any = false;
        double left = 0, top = 0, right = 0, bottom = 0;
        // The first call sets the edges outright and later calls only widen them. For example,
        // points (2,3) then (5,1) give left 2, top 1, right 5, bottom 3.
        void take(double l, double t, double r, double b)
        {
            left = any ? std::min(left, l) : l, top = any ? std::min(top, t) : t;
            right = any ? std::max(right, r) : r, bottom = any ? std::max(bottom, b) : b;
            any = true;
        }
        QRectF rect() const { return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF(); }
    } rectEdges, pointEdges;
    for (const QRectF &r : std::as_const(lists.rects)) {
        // Normalizing first means a rectangle written with negative width or height still gives
        // its true edges.
        const QRectF n = r.normalized();
        rectEdges.take(n.left(), n.top(), n.right(), n.bottom());
    }
    for (const QPointF &p : std::as_const(lists.points))
        pointEdges.take(p.x(), p.y(), p.x(), p.y());
    lists.rectBounds = rectEdges.rect();
    lists.pointBounds = pointEdges.rect();
    // Replacing figures_ frees the previous cache unless a copy shares it, so a reference returned
    // earlier no longer holds.
    figures_ = std::move(cache);
    return figures_->lists;
}

} // namespace qn
