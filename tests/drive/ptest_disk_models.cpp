// Listing records: reading a reply, the seven sort codes and the listing
// JSON handed to the drive page.
#include "DiskModels.h"
#include "SelvoDiskClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using qn::DiskAllModel;
using qn::SelvoDiskClient;

namespace {

// Tests turn a drive listing reply into a DiskAllModel with jsonStringToDiskAllModel, reorder its
// items with sortArrWithSortType, and write it back out with diskAllModelToJSONString. This helper
// parses that output, and a test fails if the output is not a JSON object. idsOf reads the item
// ids in their current order through diskAnswerText, so each sort can be checked as one list. The
// last test checks how diskAnswerText turns each kind of JSON value into text.
QJsonObject parsedObject(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    EXPECT_TRUE(doc.isObject()) << text.toStdString();
    return doc.object();
}

// An item with no id gives an empty QJsonValue here, which diskAnswerText turns into empty text
// rather than skipping it.
QStringList idsOf(const DiskAllModel &model)
{
    QStringList ids;
    for (const qn::DiskModel &m : model.infos)
        ids << qn::diskAnswerText(m.fileId.value_or(QJsonValue()));
    return ids;
}

// One listing with two folders and five files; create_time and size come
// as text or as numbers, one beyond 32 bits, and several keys tie.
const char *kListing = R"({"info":[
  {"id":"a","type":"2","name":"b","create_time":"300","size":20},
  {"id":"f1","type":"1","name":"d","create_time":100,"size":"0"},
  {"id":"c","type":"2","name":"a","create_time":300,"size":"7"},
  {"id":"d","type":"2","name":"c","create_time":"x","size":null},
  {"id":"f2","type":"1","name":"e","create_time":"200","size":5},
  {"id":"g","type":2,"name":"B","create_time":"9000000000","size":90000000000},
  {"id":"h","type":"2","name":"a","create_time":"299","size":"20"}
]})";

TEST(DiskSort, EachCodeOrdersTypeFirstThenItsKeyStably)
{
    // Codes 0, 4 and 7, and any unknown code, all give the newest-first order. Trace: files f2
    // (200) and f1 (100) come first, then g (9000000000), a (300), c (300), h (299) and d ("x").
    // The ids a and c tie at 300, so they keep listing order, and the unreadable "x" sorts lowest.
    const QStringList newest{"f2", "f1", "g", "a", "c", "h", "d"};
    const struct {
        const char *code;
        QStringList order;
    } cases[] = {
        {"0", newest},
        {"1", {"f1", "f2", "g", "c", "h", "a", "d"}},   // "B" < "a" < "b" < "c" by code unit
        {"2", {"f2", "f1", "d", "a", "c", "h", "g"}},
        {"3", {"f1", "f2", "d", "h", "a", "c", "g"}},
        {"4", newest},
        {"5", {"f1", "f2", "d", "c", "a", "h", "g"}},
        {"6", {"f2", "f1", "g", "a", "h", "c", "d"}},
        {"7", newest},
        {"", newest},
        {"01", newest},
        {"name", newest},
    };
    for (const auto &c : cases) {
        // The listing is parsed again on every pass, so each code sorts the original order and
        // cannot pick up ties from an earlier sort.
        DiskAllModel model = SelvoDiskClient::jsonStringToDiskAllModel(QString::fromUtf8(kListing));
        model.sortArrWithSortType(QString::fromLatin1(c.code));
        EXPECT_EQ(idsOf(model), c.order) << "code " << c.code;
    }
}

// A null or unreadable size or create_time ranks lowest, as d shows in codes 3 and 5.
TEST(DiskSort, WholeNumbersAre64BitAndTypesCompareAsNumbers)
{
    // Equal as doubles, different as 64-bit integers; type "10" is higher than "2".
    const QString text = QStringLiteral(R"({"info":[
      {"id":"t10","type":"10","size":1,"create_time":1},
      {"id":"small","type":"2","size":"9007199254740992","create_time":"9007199254740992"},
      {"id":"big","type":"2","size":9007199254740993,"create_time":9007199254740993}
    ]})");
    DiskAllModel model = SelvoDiskClient::jsonStringToDiskAllModel(text);
    // Code 6 sorts by size, largest first. The ids big and small share type "2" and differ only
    // past 2^53, so the order big, small shows that sizes are compared as 64-bit integers. If type
    // "10" were compared as text, t10 would come first instead of last.
    model.sortArrWithSortType(QStringLiteral("6"));
    EXPECT_EQ(idsOf(model), (QStringList{"big", "small", "t10"}));
    model.sortArrWithSortType(QStringLiteral("5"));
    EXPECT_EQ(idsOf(model), (QStringList{"small", "big", "t10"}));
    model.sortArrWithSortType(QStringLiteral("0"));
    EXPECT_EQ(idsOf(model), (QStringList{"big", "small", "t10"}));
    model.sortArrWithSortType(QStringLiteral("3"));
    EXPECT_EQ(idsOf(model), (QStringList{"small", "big", "t10"}));
}

// Whatever the reply holds, the output always has an "info" array. Other top-level keys appear
// only when the reply had them, and a null "time" stays null.
TEST(DiskListing, RepliesWithoutUsableItemsGiveAnEmptyInfo)
{
    const struct {
        const char *reply;
        QJsonObject expected;
    } cases[] = {
        {"", {{"info", QJsonArray()}}},
        {"not json", {{"info", QJsonArray()}}},
        {"[1,2]", {{"info", QJsonArray()}}},
        {R"({"name":"x"})", {{"name", "x"}, {"info", QJsonArray()}}},
        {R"({"info":[]})", {{"info", QJsonArray()}}},
        {R"({"info":"abc"})", {{"info", QJsonArray()}}},
        {R"({"info":{"id":"1"}})", {{"info", QJsonArray()}}},
        {R"({"info":null,"time":null})", {{"info", QJsonArray()}, {"time", QJsonValue::Null}}},
    };
    for (const auto &c : cases) {
        const DiskAllModel model = SelvoDiskClient::jsonStringToDiskAllModel(QString::fromUtf8(c.reply));
        // Comparing parsed objects rather than text makes the test ignore key order and spacing in
        // the output.
        EXPECT_EQ(parsedObject(SelvoDiskClient::diskAllModelToJSONString(model)), c.expected) << c.reply;
    }
}

TEST(DiskListing, ValuesPassThroughUnchangedWithFifteenKeysPerItem)
{
    const QString reply = QStringLiteral(
        R"({"idList":"0,7","nameList":["root"],"name":"docs","parent_id":0,"time":"1700000000","extra":"dropped",)"
        R"("info":[{"id":"7","name":"报告 \"v2\"\n","type":"2","format":"pdf","create_time":9007199254740993,)"
        R"("member_id":null,"parent_id":"0","p_code":"123","file_count":0,"m_id":"4711","is_del":false,)"
        R"("idList":"","nameList":"","size":1.5,"convert_state":"1","unknown":"x"},)"
        R"({"id":"8"}, 5]})");
    // The reply goes through a full parse and write, so any value changed on the way would show in
    // the checks below.
    const QString json = SelvoDiskClient::diskAllModelToJSONString(SelvoDiskClient::jsonStringToDiskAllModel(reply));
    EXPECT_FALSE(json.contains(QLatin1Char('\n'))) << "compact";
    // Qt keeps JSON integers exact; a value beyond 2^53 must not be rounded.
    EXPECT_TRUE(json.contains(QLatin1String("9007199254740993"))) << json.toStdString();

    const QJsonObject top = parsedObject(json);
    // Only these six top-level keys are written, so "extra" is dropped. QJsonObject::keys returns
    // keys sorted, which is why the list is alphabetical.
    EXPECT_EQ(top.keys(), (QStringList{"idList", "info", "name", "nameList", "parent_id", "time"}));
    EXPECT_EQ(top.value("nameList"), QJsonArray{"root"});
    EXPECT_EQ(top.value("parent_id"), QJsonValue(0));

    const QJsonArray info = top.value("info").toArray();
    ASSERT_EQ(info.size(), 3);
    // Every item gets exactly these fifteen keys, so "unknown" is dropped and missing keys are
    // filled in.
    const QStringList fifteen{"convert_state", "create_time", "file_count", "format", "id", "idList", "is_del",
                              "m_id", "member_id", "name", "nameList", "p_code", "parent_id", "size", "type"};
    for (const QJsonValue &item : info)
        EXPECT_EQ(item.toObject().keys(), fifteen);
    const QJsonObject first = info.at(0).toObject();
    EXPECT_EQ(first.value("name"), QJsonValue("报告 \"v2\"\n"));
    EXPECT_EQ(first.value("member_id"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(first.value("file_count"), QJsonValue(0));
    EXPECT_EQ(first.value("is_del"), QJsonValue(false));
    EXPECT_EQ(first.value("size"), QJsonValue(1.5));
    // Keys the reply lacked are written as null; so is every key of a
    // non-object element.
    EXPECT_EQ(info.at(1).toObject().value("name"), QJsonValue(QJsonValue::Null));
    // The reply's second element {"id":"8"} keeps its one value, and every other key is null. The
    // bare 5 is not an object, so even its id is null.
    EXPECT_EQ(info.at(1).toObject().value("id"), QJsonValue("8"));
    EXPECT_EQ(info.at(2).toObject().value("id"), QJsonValue(QJsonValue::Null));
}

// Numbers keep their exact integer digits, true gives "1", and null, undefined and arrays give
// empty text.
TEST(DiskListing, AnswerTextOfReplyValues)
{
    const struct {
        QJsonValue value;
        const char *text;
    } cases[] = {
        {QJsonValue("0"), "0"},
        {QJsonValue(""), ""},
        {QJsonValue(30), "30"},
        {QJsonValue(qint64(9007199254740993)), "9007199254740993"},
        {QJsonValue(-2.5), "-2.5"},
        {QJsonValue(true), "1"},
        {QJsonValue(QJsonValue::Null), ""},
        {QJsonValue(QJsonValue::Undefined), ""},
        {QJsonValue(QJsonArray{1}), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qn::diskAnswerText(c.value), QString::fromUtf8(c.text)) << c.text;
}

} // namespace
