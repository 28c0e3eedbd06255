/*
 * Checks the XML reader that turns a document's information text into nested QVariantMaps. Element
 * text becomes a string, an attribute becomes a key with a leading underscore, and an element with
 * both attributes and text keeps the text under "__text". A child that appears more than once
 * becomes a list in document order. Malformed XML, nesting past kXmlDictionaryMaxDepth, undefined
 * entities and nested entity declarations are all expected to give an empty optional, while
 * nesting exactly at the limit is read.
 */
#include "XmlDictionary.h"

#include <QVariantList>
#include <gtest/gtest.h>

using qn::dictionaryWithXMLString;

TEST(XmlDictionary, MapsTheDocumentInformationShape)
{
    // The input covers what the cache builder reads: whitespace around text, an escaped ampersand,
    // an empty element, one head with text and one without, and a page whose length comes as a
    // CDATA section.
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<root>\n"
        "  <p_id>991</p_id>\n"
        "  <p_name>  Annual report &amp; notes </p_name>\n"
        "  <p_pic></p_pic>\n"
        "  <p_struct>\n"
        "    <h n=\"1\">1200</h>\n"
        "    <h n=\"2\"/>\n"
        "    <p n=\"1\"><e>1</e><w>595</w><h>842</h><l>300</l></p>\n"
        "    <p n=\"2\"><e>2</e><w>595</w><h>842</h><l><![CDATA[310]]></l></p>\n"
        "  </p_struct>\n"
        "</root>");
    const auto info = dictionaryWithXMLString(xml);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("p_id"), QVariant(QString("991")));
    // Text is trimmed and the entity resolved, so "  Annual report &amp; notes " reads back as
    // "Annual report & notes".
    EXPECT_EQ(info->value("p_name"), QVariant(QString("Annual report & notes")));
    // An empty element maps to an empty string, not to a missing key.
    EXPECT_EQ(info->value("p_pic"), QVariant(QString("")));

    const QVariantMap structure = info->value("p_struct").toMap();
    const QVariantList heads = structure.value("h").toList();
    ASSERT_EQ(heads.size(), 2);
    // The attribute n becomes "_n", and the element's own text goes under "__text" beside it
    // rather than replacing the map.
    EXPECT_EQ(heads[0].toMap(), QVariantMap({{"_n", "1"}, {"__text", "1200"}}));
    EXPECT_EQ(heads[1].toMap(), QVariantMap({{"_n", "2"}})); // no length: one key only

    const QVariantList pages = structure.value("p").toList();
    ASSERT_EQ(pages.size(), 2);
    // A page's child elements become plain string keys next to "_n", and the CDATA section reads
    // as its bare text "310".
    EXPECT_EQ(pages[1].toMap(),
              QVariantMap({{"_n", "2"}, {"e", "2"}, {"w", "595"}, {"h", "842"}, {"l", "310"}}));
}

TEST(XmlDictionary, OnceIsAValueAndRepeatsAreAListInOrder)
{
    // There is only one h and one p under s, so each must stay a map rather than become a one-item
    // list.
    const auto once = dictionaryWithXMLString("<r><s><h n=\"1\">9</h><p n=\"1\"><l>5</l></p></s></r>");
    ASSERT_TRUE(once);
    const QVariantMap s = once->value("s").toMap();
    EXPECT_EQ(s.value("h").typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(s.value("p").toMap().value("l"), QVariant(QString("5")));

    const auto three = dictionaryWithXMLString("<r><x>a</x><y/><x>b</x><x>c</x></r>");
    ASSERT_TRUE(three);
    // Three x elements with a y between them still form one list, in the order they appear.
    EXPECT_EQ(three->value("x").toList(), QVariantList({"a", "b", "c"}));
    EXPECT_EQ(three->value("y"), QVariant(QString("")));
}

TEST(XmlDictionary, RefusesBrokenOrHostileInput)
{
    // deep nests one level more than kXmlDictionaryMaxDepth and must be refused, while
    // shallowEnough nests exactly the maximum and must be read, which pins the limit as inclusive.
    QString deep;
    for (int i = 0; i < qn::kXmlDictionaryMaxDepth + 1; ++i)
        deep += "<a>";
    for (int i = 0; i < qn::kXmlDictionaryMaxDepth + 1; ++i)
        deep += "</a>";
    QString shallowEnough;
    for (int i = 0; i < qn::kXmlDictionaryMaxDepth; ++i)
        shallowEnough += "<a>";
    for (int i = 0; i < qn::kXmlDictionaryMaxDepth; ++i)
        shallowEnough += "</a>";

    const struct {
        const char *name;
        QString xml;
        bool ok;
    } cases[] = {
        {"empty", "", false},
        {"not xml", "p_code=123", false},
        {"unclosed", "<root><p_code>1</p_code>", false},
        {"mismatched", "<root><a></b></root>", false},
        {"two roots", "<a/><b/>", false},
        {"too deep", deep, false},
        {"deep but allowed", shallowEnough, true},
        {"undefined entity", "<root>&nope;</root>", false},
        {"entity bomb",
         "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
         "<r>&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;</r>",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only has_value is compared, so a refused input must give an empty optional and not a
        // partial map.
        EXPECT_EQ(dictionaryWithXMLString(c.xml).has_value(), c.ok);
    }
}
