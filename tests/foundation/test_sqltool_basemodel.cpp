/*
 * Tests how BaseModel fills a record's fields from a variant map. Each key is passed through
 * attributeMapDictionary, turned into a setter selector by stringToSel, and applied through
 * performSetter only when respondsToSetter accepts that selector. Suggestion records every setter
 * it receives, so the tests can check which fields were set and in what order.
 */
#include "BaseModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// A record with two text fields and one that takes any value; "title"
// fills name, and "skip" maps to an empty field name.
class Suggestion : public qn::BaseModel {
public:
    QVariant name;
    QVariant code;
    QVariant extra;
    // Holds each selector performSetter received, in call order.
    QStringList calls;

    // The base maps each key to itself; here "title" is renamed to "name" and "skip" gets an empty
    // field name, so it is skipped.
    QMap<QString, QString> attributeMapDictionary(const QVariantMap &dic) const override
    {
        QMap<QString, QString> map = BaseModel::attributeMapDictionary(dic);
        if (map.contains(QStringLiteral("title")))
            map[QStringLiteral("title")] = QStringLiteral("name");
        if (map.contains(QStringLiteral("skip")))
            map[QStringLiteral("skip")] = QString();
        return map;
    }

protected:
    // Only these three selectors count as answered, so a key like "unknown" (selector
    // "setUnknown:") makes no call.
    bool respondsToSetter(const QString &selector) const override
    {
        return selector == QLatin1String("setName:") || selector == QLatin1String("setCode:") ||
               selector == QLatin1String("setExtra:");
    }
    void performSetter(const QString &selector, const QVariant &value) override
    {
        calls << selector;
        if (selector == QLatin1String("setName:"))
            name = value;
        else if (selector == QLatin1String("setCode:"))
            code = value;
        else
            extra = value;
    }
};

QVariantMap fromJson(const char *json)
{
    // Invalid JSON gives an empty object, so an empty map.
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

TEST(BaseModel, SetterNames)
{
    EXPECT_EQ(qn::BaseModel::stringToSel(QStringLiteral("fileId")), QStringLiteral("setFileId:"));
    // Only the first letter is upper-cased; the underscore and the rest stay as they are.
    EXPECT_EQ(qn::BaseModel::stringToSel(QStringLiteral("p_code")), QStringLiteral("setP_code:"));
    EXPECT_EQ(qn::BaseModel::stringToSel(QStringLiteral("x")), QStringLiteral("setX:"));
}

TEST(BaseModel, FillsAnsweredFieldsFromADictionary)
{
    const auto m = qn::BaseModel::initContentWithDic<Suggestion>(
        fromJson(R"({"title": "报告", "code": null, "extra": {"a": [1, 2]}, "unknown": "x", "skip": "y"})"));
    // Renamed key; null becomes ""; other values arrive unchanged; unknown
    // keys and empty field names are skipped without a call.
    EXPECT_EQ(m.name, QVariant(QString::fromUtf8("报告")));
    // A JSON null arrives as an empty but non-null QString.
    EXPECT_EQ(m.code.typeId(), QMetaType::QString);
    EXPECT_EQ(m.code.toString(), QString());
    EXPECT_FALSE(m.code.toString().isNull());
    EXPECT_EQ(m.extra.toMap().value(QStringLiteral("a")).toList().size(), 2);
    // QVariantMap keys come sorted: code, extra, skip, title, unknown. "skip" and "unknown" make
    // no call, and "title" arrives as "setName:", so it comes last.
    EXPECT_EQ(m.calls, QStringList({"setCode:", "setExtra:", "setName:"}));
}

TEST(BaseModel, NumbersPassUnchanged)
{
    Suggestion m;
    m.setAttributes(fromJson(R"({"code": 42})"));
    EXPECT_EQ(m.code.toInt(), 42);
    // Only null is converted; 42 keeps its numeric type.
    EXPECT_NE(m.code.typeId(), QMetaType::QString);
    EXPECT_FALSE(m.name.isValid());
}

TEST(BaseModel, PlainBaseAnswersNothing)
{
    qn::BaseModel base;
    // The plain base answers no setter.
    base.setAttributes(fromJson(R"({"name": "x"})")); // nothing to call, no crash
    EXPECT_EQ(base.attributeMapDictionary(fromJson(R"({"a": 1, "b": 2})")),
              (QMap<QString, QString>{{"a", "a"}, {"b", "b"}}));
}

} // namespace
