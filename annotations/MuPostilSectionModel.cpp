#include "MuPostilSectionModel.h"

#include <QDateTime>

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

QString sharedKey(QByteArrayView key)
{
    // Literals: their text is static, copies share it.
    static const QString keys[] = {
        QStringLiteral("id"),      QStringLiteral("page"),    QStringLiteral("rect"),       QStringLiteral("color"),
        QStringLiteral("width"),   QStringLiteral("opacity"), QStringLiteral("maxrect"),    QStringLiteral("postiltext"),
        QStringLiteral("selectcontent"), QStringLiteral("points"),
    };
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
    section->sectionName = given.value(QStringLiteral("type"), postil::kNone);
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

std::shared_ptr<MuPostilSectionModel> MuPostilSectionModel::copy() const
{
    auto twin = std::make_shared<MuPostilSectionModel>();
    twin->sectionName = sectionName;
    twin->dictionary = dictionary;
    return twin;
}

} // namespace qn
