// Annotation records, their kinds and the process-wide tool state.
#include "MuPostilConfig.h"
#include "MuPostilSectionModel.h"
#include "support_postil.h"

#include <gtest/gtest.h>

#include <climits>

using qn::MuPostilConfig;
using qn::MuPostilSectionModel;
namespace postil = qn::postil;

namespace {

TEST(PostilRecord, MadeWithNothingHasTheDefaults)
{
    const qint64 before = postil::nowMilliseconds();
    const auto s = MuPostilSectionModel::initContentWithDic();
    const qint64 after = postil::nowMilliseconds();
    EXPECT_EQ(s->sectionName, "none");
    const MuPostilSectionModel::Dictionary expected{
        {"page", "0"},        {"rect", "0 0 0 0"}, {"color", "#000000"},    {"width", "1.0"},
        {"opacity", "1.0"},   {"maxrect", "0 0 0 0"}, {"postiltext", ""}, {"selectcontent", ""},
        {"points", "0 0"},    {"id", s->value("id")}};
    EXPECT_EQ(s->dictionary, expected);
    bool ok = false;
    const qint64 id = s->value("id").toLongLong(&ok);
    EXPECT_TRUE(ok);
    EXPECT_GE(id, before);
    EXPECT_LE(id, after);
}

TEST(PostilRecord, ColourComesFromTheTypeUnlessGiven)
{
    const struct {
        const char *type;
        const char *color;
    } cases[] = {
        {"notepostil", "#98F5FF"}, {"squiggly", "#ff6565"},  {"strikeout", "#ff6565"},
        {"underline", "#ff6565"},  {"highlight", "#ffff60"}, {"penpostil", "#000000"},
        {"arrowLinePostil", "#000000"}, {"whatever", "#000000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qn::test::postilRecord(c.type)->value("color"), c.color) << c.type;
    EXPECT_EQ(qn::test::postilRecord("penpostil", {{"color", "#123456"}})->value("color"), "#123456");
}

TEST(PostilRecord, OnlyTheTenValueKeysAreTakenOver)
{
    const auto s = qn::test::postilRecord("underline", {{"extra", "x"}, {"page", "4"}});
    EXPECT_FALSE(s->dictionary.contains("extra"));
    EXPECT_FALSE(s->dictionary.contains("type"));
    EXPECT_EQ(s->dictionary.size(), 10);
    EXPECT_EQ(s->value("page"), "4");
}

TEST(PostilRecord, CopyIsIndependentAndKeepsTheId)
{
    const auto source = qn::test::underlineRecord();
    const auto twin = source->copy();
    EXPECT_NE(twin.get(), source.get());
    EXPECT_EQ(twin->dictionary, source->dictionary);
    twin->dictionary["page"] = "9";
    twin->sectionName = "highlight";
    EXPECT_EQ(source->value("page"), "2");
    EXPECT_EQ(source->sectionName, "underline");
}

TEST(PostilKinds, ToolCodesIgnoreCase)
{
    const struct {
        const char *type;
        unsigned code;
    } cases[] = {
        {"penpostil", 1},   {"rectpostil", 4},     {"circlepostil", 8}, {"straightLinePostil", 16},
        {"straightlinepostil", 16}, {"arrowLinePostil", 32}, {"notepostil", 64}, {"underline", 256},
        {"HighLight", 512}, {"squiggly", 1024},    {"strikeout", 2048}, {"none", 0},
        {"", 0},            {"pen", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(postil::toolCodeOfKind(c.type), c.code) << c.type;
        EXPECT_EQ(postil::isKnownKind(c.type), c.code != 0) << c.type;
    }
}

TEST(PostilKinds, LeadingIntReadsLikeAPageNumber)
{
    const struct {
        const char *text;
        int value;
    } cases[] = {{"7", 7}, {" 12abc", 12}, {"-3", -3}, {"+4", 4}, {"abc", 0}, {"", 0},
                 {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"3.9", 3}};
    for (const auto &c : cases)
        EXPECT_EQ(postil::leadingInt(c.text), c.value) << c.text;
}

TEST(PostilConfig, OneSharedStateStartingFromTheDefaults)
{
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    EXPECT_EQ(&config, &MuPostilConfig::defaultConfig());

    // A style chosen anywhere is the style everywhere, until init.
    config.setHighlightColorStr("#00FF00");
    config.setPostilConfigType(qn::kPostilNote | qn::kPostilNoteDrag);
    EXPECT_EQ(MuPostilConfig::defaultConfig().highlightColorStr(), "#00FF00");
    EXPECT_EQ(MuPostilConfig::defaultConfig().postilConfigType(), 192u);

    config.init();
    EXPECT_EQ(config.postilConfigType(), 0u);
    const struct {
        QString value;
        const char *expected;
    } cases[] = {
        {config.strokesColorStr(), "#FF6630"},      {config.strokesWidthStr(), "1.0"},
        {config.strokesOpacityStr(), "1.0"},        {config.shapeLineColorStr(), "#FF6630"},
        {config.shapeLineWidthStr(), "1.0"},        {config.shapeLineOpacityStr(), "1.0"},
        {config.normalColorStr(), "#FF6565"},       {config.normalOpacityStr(), "1.0"},
        {config.underlineColorStr(), "#FF6565"},    {config.underlineOpacityStr(), "1.0"},
        {config.highlightColorStr(), "#FFFF60"},    {config.highlightOpacityStr(), "0.5"},
        {config.wavylineColorStr(), "#FF6565"},     {config.wavylineOpacityStr(), "1.0"},
        {config.deletelineColorStr(), "#FF6565"},   {config.deletelineOpacityStr(), "1.0"},
        {config.noteColorStr(), "#98F5FF"},         {config.noteOpacityStr(), "0.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value, c.expected);
}

} // namespace
