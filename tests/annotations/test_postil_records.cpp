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

// The creation is bracketed by two clock reads so that the id, which the expected map copies from
// the record itself, can be checked as a millisecond time taken during creation; the map
// comparison then covers the other nine keys and the key count.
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
    // Each type picks its own colour; a type the table does not know, such as "whatever", falls
    // back to black, as the pen and arrow kinds do.
    for (const auto &c : cases)
        EXPECT_EQ(qn::test::postilRecord(c.type)->value("color"), c.color) << c.type;
    // A colour given in the values wins over the colour of the type.
    EXPECT_EQ(qn::test::postilRecord("penpostil", {{"color", "#123456"}})->value("color"), "#123456");
}

TEST(PostilRecord, OnlyTheTenValueKeysAreTakenOver)
{
    // "extra" is dropped and the type never enters the map, while the given "page" replaces the
    // default, so the map still holds exactly ten keys.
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
    // Changing the twin's map and name must leave the source's page "2" and name "underline", so
    // the copy cannot share its dictionary with the source.
    twin->dictionary["page"] = "9";
    twin->sectionName = "highlight";
    EXPECT_EQ(source->value("page"), "2");
    EXPECT_EQ(source->sectionName, "underline");
}

// A record's figures are read once and kept while its values stay; any
// change to "rect", "maxrect" or "points" (replaced, or edited through the
// map) is read anew, and a copy changed apart keeps its own.
TEST(PostilRecord, FiguresAreReadOnceAndAgainAfterAChange)
{
    const auto s = qn::test::postilRecord("penpostil", {{"rect", "1 2 3 4 | 5 6 7 8"},
                                                        {"maxrect", "x | 1 1 9 9"},
                                                        {"points", "0 0 | 10 -5"}});
    // The address is kept so that later calls can show whether the cached lists were reused (same
    // address) or read again.
    const qn::PostilFigureLists *first = &s->figures();
    EXPECT_EQ(first->rects, QList<QRectF>({QRectF(1, 2, 3, 4), QRectF(5, 6, 7, 8)}));
    // The first "maxrect" piece, "x", cannot be read, so the first readable one, (1, 1, 9, 9), is
    // taken.
    EXPECT_EQ(first->firstMaxRect, QRectF(1, 1, 9, 9));
    EXPECT_EQ(first->points, QList<QPointF>({QPointF(0, 0), QPointF(10, -5)}));
    // The union of (1,2)-(4,6) and (5,6)-(12,14) runs from (1,2) to (12,14).
    EXPECT_EQ(first->rectBounds, QRectF(QPointF(1, 2), QPointF(12, 14)));
    // The points (0,0) and (10,-5) span x from 0 to 10 and y from -5 to 0.
    EXPECT_EQ(first->pointBounds, QRectF(QPointF(0, -5), QPointF(10, 0)));
    EXPECT_EQ(&s->figures(), first); // not read again

    const auto twin = s->copy();
    EXPECT_EQ(&twin->figures(), first); // the same values, the same lists

    // An edit made in place through the map, not a replaced value, must still cause the figures to
    // be read again.
    s->dictionary["rect"] += " | 0 0 1 1"; // edited in place
    EXPECT_EQ(s->figures().rects.size(), 3);
    s->dictionary.insert("maxrect", "2 2 4 4");
    EXPECT_EQ(s->figures().firstMaxRect, QRectF(2, 2, 4, 4));
    s->dictionary.insert("points", "7 7");
    EXPECT_EQ(s->figures().points, QList<QPointF>({QPointF(7, 7)}));
    // The added rectangle at the origin stretches the union down to (0,0).
    EXPECT_EQ(s->figures().rectBounds, QRectF(QPointF(0, 0), QPointF(12, 14)));
    // A single point gives a rectangle of zero size at that point.
    EXPECT_EQ(s->figures().pointBounds, QRectF(7, 7, 0, 0));

    // The twin kept its own values, so it still reads two rectangles and the old "maxrect".
    EXPECT_EQ(twin->figures().rects.size(), 2);
    EXPECT_EQ(twin->figures().firstMaxRect, QRectF(1, 1, 9, 9));

    // No figures: the zero rectangles.
    const auto none = qn::test::postilRecord("highlight", {{"rect", ""}, {"maxrect", "1 2"}, {"points", ""}});
    // Empty strings and a two-number "maxrect" give no figures, so every bound stays the null
    // QRectF.
    EXPECT_TRUE(none->figures().rects.isEmpty());
    EXPECT_EQ(none->figures().firstMaxRect, QRectF());
    EXPECT_EQ(none->figures().rectBounds, QRectF());
    EXPECT_EQ(none->figures().pointBounds, QRectF());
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
        // Lookup ignores case, so "HighLight" and "straightlinepostil" match; an empty, unknown or
        // partial name such as "pen" gives 0.
        EXPECT_EQ(postil::toolCodeOfKind(c.type), c.code) << c.type;
        // A kind counts as known exactly when its code is not 0.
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
    // Every call returns the same object, so a change made through any reference is seen
    // everywhere in the process.
    EXPECT_EQ(&config, &MuPostilConfig::defaultConfig());

    // A style chosen anywhere is the style everywhere, until init.
    config.setHighlightColorStr("#00FF00");
    config.setPostilConfigType(qn::kPostilNote | qn::kPostilNoteDrag);
    EXPECT_EQ(MuPostilConfig::defaultConfig().highlightColorStr(), "#00FF00");
    // The two flags combined are expected to read back as 192.
    EXPECT_EQ(MuPostilConfig::defaultConfig().postilConfigType(), 192u);

    // init resets the type to 0 and every style to its default, undoing the change above, which
    // later tests would otherwise see.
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
    // The cases captured their values after init, so the loop compares those snapshots.
    for (const auto &c : cases)
        EXPECT_EQ(c.value, c.expected);
}

} // namespace
