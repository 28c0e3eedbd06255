// Annotations on pages: how each kind is drawn and hit, the note icons,
// copy and paste, and the controller's actions through the store.
#include "AccountTool.h"
#include "AnnotationApi.h"
#include "AppPaths.h"
#include "DocumentSession.h"
#include "FakeSite.h"
#include "MuDocumentController.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuPostilParserTool.h"
#include "PostilStoreWriter.h"
#include "MuTextSelectView.h"
#include "PageGeometry.h"
#include "PostilDrawing.h"
#include "ScreenScale.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "postil_report_marker.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using qn::MuPostilSectionModel;
using qn::PostilSection;
namespace postil = qn::postil;

namespace {

PostilSection record(const QString &type, std::initializer_list<std::pair<const char *, QString>> values = {})
{
    MuPostilSectionModel::Dictionary dic{{QStringLiteral("type"), type}};
    for (const auto &[key, value] : values)
        dic.insert(QString::fromLatin1(key), value);
    return MuPostilSectionModel::initContentWithDic(dic);
}

bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

} // namespace

// ---------------------------------------------------------------------------
// Geometry, without widgets

TEST(PostilGeometry, ArrowHeads)
{
    const struct {
        QPointF start, end;
        QPointF base1, base2, tip;
    } cases[] = {
        {{0, 0}, {90, 0}, {90, -10}, {90, 10}, {110, 0}},      // L = 20
        {{50, 100}, {50, 40}, {40, 40}, {60, 40}, {50, 20}},   // upwards
        {{90, 0}, {0, 0}, {0, -10}, {0, 10}, {-20, 0}},        // leftwards
        {{0, 0}, {30, 0}, {30, -5}, {30, 5}, {40, 0}},         // short: L = a third
        {{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}},    // no length
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.x() << "," << c.start.y() << " -> " << c.end.x() << "," << c.end.y());
        const auto head = postil::pointsFromStartPoint(c.start, c.end);
        // The base corners in either order.
        EXPECT_TRUE((near(head[0], c.base1) && near(head[1], c.base2)) ||
                    (near(head[0], c.base2) && near(head[1], c.base1)))
            << head[0].x() << "," << head[0].y() << " " << head[1].x() << "," << head[1].y();
        EXPECT_TRUE(near(head[2], c.tip)) << head[2].x() << "," << head[2].y();
    }
    // A slanted shaft: an isosceles head, its tip L beyond the end.
    const auto head = postil::pointsFromStartPoint({0, 0}, {60, 80});
    EXPECT_NEAR(std::hypot(head[2].x() - 60, head[2].y() - 80), 20, 1e-4);
    EXPECT_NEAR(std::hypot(head[0].x() - head[1].x(), head[0].y() - head[1].y()), 20, 1e-4);
    EXPECT_NEAR(head[2].x(), 60 + 12, 1e-4);
    EXPECT_NEAR(head[2].y(), 80 + 16, 1e-4);
}

TEST(PostilGeometry, AnglesBetweenTwoDirections)
{
    EXPECT_NEAR(postil::anglesWithPoint1({0, 0}, {10, 10}, {0, 10}), M_PI / 4, 1e-9);
    EXPECT_EQ(postil::anglesWithPoint1({0, 0}, {10, 10}, {20, 20}), 0); // same slope
    EXPECT_EQ(postil::anglesWithPoint1({10.5, 10.5}, {10, 10}, {0, 20}), 0); // a vector under 1 unit
    EXPECT_NEAR(postil::anglesWithPoint1({10, 0}, {10, 10}, {0, 10}), M_PI / 2, 1e-9);
}

TEST(PostilGeometry, WavyLineStepsOneUnitAlongTheWidth)
{
    const auto shape = postil::shapeOfSection(*record("squiggly", {{"rect", "10 20 3.5 12"}}), {300, 300});
    ASSERT_TRUE(shape);
    // Its points: the start, then x + 0 (the start again, which the path
    // keeps once), 1, 2 and 3; none at 4, past the width.
    const QPainterPath &wave = shape->fill;
    ASSERT_EQ(wave.elementCount(), 4);
    EXPECT_EQ(QPointF(wave.elementAt(0)), QPointF(10, 31));
    for (int i = 1; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(wave.elementAt(i).x, 10 + i);
        EXPECT_NEAR(wave.elementAt(i).y, 31 + std::sin(1.5 * i), 1e-9);
    }
}

TEST(PostilGeometry, WhatDrawsNothing)
{
    const QSizeF page(300, 300);
    const struct {
        const char *what;
        PostilSection section;
        QSizeF page;
    } cases[] = {
        {"placeholder kind", record("none", {{"rect", "10 10 50 10"}}), page},
        {"unknown kind", record("stamp", {{"rect", "10 10 50 10"}}), page},
        {"arrow of three points", record("arrowLinePostil", {{"points", "0 0 | 50 50 | 90 0"}}), page},
        {"arrow of one point", record("arrowLinePostil", {{"points", "5 5"}}), page},
        {"rectangle without rect", record("rectpostil", {{"rect", ""}}), page},
        {"pen of one point", record("penpostil", {{"points", "5 5"}}), page},
        {"highlight far off the page", record("highlight", {{"rect", "1e9 10 50 10"}}), page},
        {"highlight of unbounded size", record("highlight", {{"rect", "10 10 1e9 10"}}), page},
        {"page of unknown size", record("highlight", {{"rect", "10 10 50 10"}}), QSizeF()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(postil::shapeOfSection(*c.section, c.page));
    }
    // A lower-case arrow read back from the store draws as one.
    EXPECT_TRUE(postil::shapeOfSection(*record("arrowlinepostil", {{"points", "0 0 | 90 0"}}), page));
    // Widths and opacities out of range are bounded.
    const auto wide = postil::shapeOfSection(
        *record("penpostil", {{"points", "0 0 | 90 0"}, {"width", "1e6"}, {"opacity", "7"}}), page);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->lineWidth, postil::kMaxLineWidth);
    EXPECT_EQ(wide->color.alphaF(), 1.0);
}

// A page draws only what shows in the part of it being painted: a record
// wholly outside gives nothing, and of a long markup only the lines that
// reach in are made, so a zoomed-in page costs what it shows.
TEST(PostilGeometry, OnlyWhatShowsInTheViewIsMade)
{
    const QSizeF page(600, 800);
    QStringList lines;
    for (int i = 0; i < 2000; ++i)
        lines << postil::rectItem(QRectF(10, i * 0.2, 500, 0.3));
    const PostilSection markup = record("highlight", {{"rect", lines.join(" | ")}});
    const PostilSection pen = record("penpostil", {{"points", "300 700 | 320 710"}, {"width", "4"}});
    const auto whole = postil::shapeOfSection(*markup, page);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->fill.elementCount(), 2000 * 5);

    const struct {
        const char *what;
        QRectF view;
        int markupLines; // -1: nothing made
        bool penMade;
    } cases[] = {
        {"the whole page", QRectF(0, 0, 600, 800), 2000, true},
        {"a band across the lines", QRectF(0, 100, 600, 20), 122, false},
        {"beside the lines", QRectF(520, 0, 80, 300), -1, false},
        {"below them, by the stroke", QRectF(0, 690, 600, 30), -1, true},
        {"just past the stroke's end", QRectF(326, 716, 50, 50), -1, true},
        {"well away from everything", QRectF(520, 450, 50, 50), -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto shape = postil::shapeOfSection(*markup, page, c.view);
        if (c.markupLines < 0) {
            EXPECT_FALSE(shape);
        } else {
            ASSERT_TRUE(shape);
            // Each line is one rectangle of five path elements; a line that
            // reaches in by its margin counts too.
            EXPECT_NEAR(shape->fill.elementCount() / 5, c.markupLines, 2);
        }
        EXPECT_EQ(bool(postil::shapeOfSection(*pen, page, c.view)), c.penMade);
    }

    // What is drawn in a view is what the whole record draws there.
    const QRectF view(0, 100, 600, 20);
    QImage a(600, 800, QImage::Format_ARGB32_Premultiplied), b = a;
    a.fill(Qt::transparent);
    b.fill(Qt::transparent);
    {
        QPainter p(&a);
        p.setClipRect(view);
        postil::drawSections(p, {markup, pen}, page);
    }
    {
        QPainter p(&b);
        p.setClipRect(view);
        postil::drawSections(p, {markup, pen}, page, view);
    }
    EXPECT_EQ(a, b);
}

namespace {

// The points of a path, in order.
QList<QPointF> pathPoints(const QPainterPath &path)
{
    QList<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.append(QPointF(path.elementAt(i)));
    return out;
}

// A pen stroke of count points swinging between the page's left and right
// edges, a new height each time: every segment crosses the page.
PostilSection swingingPen(int count, int seed)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << postil::pointItem(QPointF(i % 2 ? 590 : 10, 10 + (i * 37 + seed * 101) % 780));
    return record("penpostil", {{"points", items.join(" | ")}, {"width", "50"}});
}

QImage drawnInto(QSizeF page, const QList<PostilSection> &sections, const QRectF &clip,
                 const std::optional<QRectF> &view, double pixelsPerUnit)
{
    QImage image(page.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setClipRect(clip);
    postil::drawSections(p, sections, page, view, pixelsPerUnit);
    return image;
}

} // namespace

// A wavy underline far wider than the view is made only along the stretch
// that shows, every point on the stored wave, and no finer than a device
// pixel: a page of long waves costs what it shows.
TEST(PostilGeometry, AWaveIsMadeAlongItsVisibleStretchOnly)
{
    const QSizeF page(600, 800);
    const QRectF rect(0, 100, 3000, 12);
    const PostilSection wave = record("squiggly", {{"rect", postil::rectItem(rect)}});
    const double base = rect.y() + rect.height() - 1;
    const struct {
        const char *what;
        QRectF view;
        double pixelsPerUnit;
        int atMost, atLeast; // path points
    } cases[] = {
        {"the whole page, a unit a pixel", QRectF(0, 0, 600, 800), 1, 605, 600},
        {"no device: every unit", QRectF(0, 0, 600, 800), 0, 605, 600},
        {"a band of the page", QRectF(250, 90, 100, 30), 1, 106, 100},
        {"zoomed in: still a unit a step", QRectF(250, 90, 100, 30), 4, 106, 100},
        {"zoomed out: a step a pixel", QRectF(0, 0, 600, 800), 0.25, 155, 150},
        {"a tiny zoom", QRectF(0, 0, 600, 800), 0.01, 10, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto shape = postil::shapeOfSection(*wave, page, c.view, {c.pixelsPerUnit, 1});
        ASSERT_TRUE(shape);
        const QList<QPointF> points = pathPoints(shape->fill);
        EXPECT_LE(points.size(), c.atMost);
        EXPECT_GE(points.size(), c.atLeast);
        // Every point of the wave is one of the stored wave's (the two that
        // close a cut stretch lie on its closing line, below).
        int onWave = 0;
        for (const QPointF &p : points) {
            const double i = p.x() - rect.x();
            if (std::abs(i - std::round(i)) < 1e-9 && std::abs(p.y() - (base + std::sin(1.5 * i))) < 1e-6)
                ++onWave;
        }
        EXPECT_GE(onWave, points.size() - 2);
    }
    // The view's stretch without a device is the point list of the old
    // whole-wave test in small: only its view is cut.
    const auto band = postil::shapeOfSection(*wave, page, QRectF(250, 90, 100, 30));
    ASSERT_TRUE(band);
    EXPECT_LE(band->fill.elementCount(), 106);

    // What a painted area shows of a cut wave is what the whole wave shows
    // there, closing line and all.
    for (const QRectF &view : {QRectF(250, 90, 100, 30), QRectF(0, 0, 37, 800), QRectF(560, 0, 40, 800)}) {
        SCOPED_TRACE(testing::Message() << view.x() << "," << view.width());
        const QRectF shortWave(0, 100, 595.5, 12); // within the page: the whole wave draws as stored
        const PostilSection whole = record("squiggly", {{"rect", postil::rectItem(shortWave)}, {"opacity", "0.5"}});
        EXPECT_EQ(drawnInto(page, {whole}, view, std::nullopt, 0), drawnInto(page, {whole}, view, view, 1));
    }
}

// A pen stroke is made through the points a device pixel apart, and only
// the runs of its segments that reach into the view.
TEST(PostilGeometry, AStrokeIsMadeToDevicePixelsAndTheView)
{
    const QSizeF page(600, 800);
    QStringList items;
    for (int i = 0; i <= 10000; ++i)
        items << postil::pointItem(QPointF(50 + i * 0.05, 400)); // 500 units in twentieths
    const PostilSection pen = record("penpostil", {{"points", items.join(" | ")}, {"width", "2"}});
    const struct {
        const char *what;
        std::optional<QRectF> view;
        double pixelsPerUnit;
        int atMost, atLeast;
    } cases[] = {
        {"no device: every point", std::nullopt, 0, 10001, 10001},
        {"a unit a pixel", QRectF(0, 0, 600, 800), 1, 505, 495},
        {"two pixels a unit", QRectF(0, 0, 600, 800), 2, 1005, 995},
        {"a pixel every four units", QRectF(0, 0, 600, 800), 0.25, 130, 120},
        {"a view on a tenth of it", QRectF(300, 390, 50, 20), 1, 65, 45},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto shape = postil::shapeOfSection(*pen, page, c.view, {c.pixelsPerUnit, 1});
        ASSERT_TRUE(shape);
        EXPECT_LE(shape->stroke.elementCount(), c.atMost);
        EXPECT_GE(shape->stroke.elementCount(), c.atLeast);
    }
    // The stroke still ends on its last point.
    const auto whole = postil::shapeOfSection(*pen, page, QRectF(0, 0, 600, 800), {1, 1});
    ASSERT_TRUE(whole);
    EXPECT_EQ(QPointF(whole->stroke.elementAt(whole->stroke.elementCount() - 1)), QPointF(550, 400));

    // A stroke that leaves the view and comes back is made as two runs,
    // and draws there what the whole stroke draws.
    const PostilSection zigzag = record("penpostil", {{"points", "20 20 | 300 20 | 300 700 | 20 700 | 20 40"},
                                                      {"width", "6"}, {"opacity", "0.5"}});
    const QRectF left(0, 0, 100, 800);
    const auto cut = postil::shapeOfSection(*zigzag, page, left, {1, 1});
    ASSERT_TRUE(cut);
    EXPECT_EQ(pathPoints(cut->stroke),
              (QList<QPointF>{{20, 20}, {300, 20}, {300, 700}, {20, 700}, {20, 40}}));
    const QRectF middle(120, 300, 100, 100);
    EXPECT_FALSE(postil::shapeOfSection(*zigzag, page, middle, {1, 1}));
    const QRectF right(200, 0, 400, 300);
    const auto top = postil::shapeOfSection(*zigzag, page, right, {1, 1});
    ASSERT_TRUE(top);
    EXPECT_EQ(pathPoints(top->stroke), (QList<QPointF>{{20, 20}, {300, 20}, {300, 700}}));
    for (const QRectF &view : {left, right, QRectF(280, 600, 60, 150)})
        EXPECT_EQ(drawnInto(page, {zigzag}, view, std::nullopt, 0), drawnInto(page, {zigzag}, view, view, 1));
}

// What a page's records cost one paint is bounded whatever they hold:
// past the bound they are drawn simplified, none left out; within it, as
// stored.
TEST(PostilGeometry, APagePastItsDrawingBoundIsDrawnSimplified)
{
    const QSizeF page(600, 800);
    const QRectF all(0, 0, 600, 800);
    QList<PostilSection> pens;
    for (int i = 0; i < 5; ++i)
        pens << swingingPen(20000, i);
    QStringList waveRects;
    for (int i = 0; i < 2000; ++i)
        waveRects << postil::rectItem(QRectF(0, 20 + (i * 7) % 740, 2000, 12));
    const PostilSection waves = record("squiggly", {{"rect", waveRects.join(" | ")}});
    const PostilSection markup = record("highlight", {{"rect", "10 10 100 10 | 10 30 100 10"}});

    const struct {
        const char *what;
        QList<PostilSection> sections;
        double pixelsPerUnit;
    } heavy[] = {
        {"five pens swinging across the page", pens, 1.5},
        {"the same, zoomed out", pens, 0.5},
        {"the same, no device", pens, 0},
        {"two thousand long waves", {markup, waves}, 1.5},
        {"both", pens + QList<PostilSection>{waves, markup}, 2},
    };
    for (const auto &c : heavy) {
        SCOPED_TRACE(c.what);
        const postil::PageShapes made = postil::shapesOfPage(c.sections, page, all, c.pixelsPerUnit);
        EXPECT_GT(made.stride, 1);
        EXPECT_LE(made.points, postil::kMaxPagePathPoints);
        EXPECT_LE(made.inkPixels, postil::kMaxPageInkPixels);
        qsizetype elements = 0;
        for (const auto &shape : made.shapes) {
            for (const QPainterPath *path : {&shape.fill, &shape.stroke})
                elements += path->isEmpty() ? 0 : path->elementCount();
        }
        EXPECT_EQ(elements, made.points);
        // Every record is still drawn, a stroke from its first point to its
        // last.
        ASSERT_EQ(made.shapes.size(), c.sections.size());
        for (qsizetype i = 0; i < c.sections.size(); ++i) {
            const QList<QPointF> &stored = c.sections[i]->figures().points;
            if (c.sections[i]->sectionName != "penpostil")
                continue;
            const QPainterPath &stroke = made.shapes[i].stroke;
            EXPECT_EQ(QPointF(stroke.elementAt(0)), stored.first());
            EXPECT_EQ(QPointF(stroke.elementAt(stroke.elementCount() - 1)), stored.last());
        }
    }

    // Within the bounds, every record is made as it is alone.
    const QList<PostilSection> light = {markup, swingingPen(40, 1), record("squiggly", {{"rect", "5 200 300 12"}})};
    const postil::PageShapes made = postil::shapesOfPage(light, page, all, 1.5);
    EXPECT_EQ(made.stride, 1);
    ASSERT_EQ(made.shapes.size(), light.size());
    for (qsizetype i = 0; i < light.size(); ++i) {
        const auto alone = postil::shapeOfSection(*light[i], page, all, {1.5, 1});
        ASSERT_TRUE(alone);
        EXPECT_EQ(made.shapes[i].fill, alone->fill);
        EXPECT_EQ(made.shapes[i].stroke, alone->stroke);
    }
}

TEST(PostilGeometry, HitTests)
{
    const QList<PostilSection> page = {
        record("highlight", {{"rect", "10 10 50 10"}, {"maxrect", "10 10 50 10"}}),
        record("notepostil", {{"rect", "100.4 100.6 20 10 | 100 130 20 10"}, {"maxrect", "100 100 20 40"}}),
        record("arrowlinepostil", {{"points", "200 50 | 260 50"}, {"maxrect", "200 40 60 20"}}),
        record("none", {{"maxrect", "0 200 50 50"}}),
    };
    const struct {
        QPointF point;
        bool contains;   // the menu's test
        bool pressHits;  // the press test
        int note;        // index of the note kept, -1 for none
    } cases[] = {
        {{20, 15}, true, false, -1},     // a text markup: in its box, never hit by a press
        {{100, 100}, true, true, 1},     // the note's line rounded outwards to 100, 100
        {{110, 135}, true, true, 1},     // its second line
        {{110, 125}, true, false, -1},   // between its lines: inside the box only
        {{230, 45}, true, true, -1},     // the arrow: hit, no note
        {{260, 45}, false, false, -1},   // the right edge lies outside
        {{10, 200}, false, false, -1},   // the placeholder is never hit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(postil::isContainsPoint(page, c.point), c.contains);
        PostilSection note;
        EXPECT_EQ(postil::postilClickPoint(page, c.point, qn::kPostilNone, &note), c.pressHits);
        EXPECT_EQ(note, c.note < 0 ? nullptr : page[c.note]);
    }
    // With a drawing tool no press hits; the markup tools leave it alone.
    PostilSection note;
    EXPECT_FALSE(postil::postilClickPoint(page, {110, 135}, qn::kPostilArrowLine, &note));
    EXPECT_EQ(note, nullptr);
    EXPECT_TRUE(postil::postilClickPoint(page, {110, 135}, qn::kPostilHighlight, &note));
}

TEST(PostilGeometry, PasteStaysInsideThePage)
{
    const struct {
        QPointF centre;
        QSizeF page;
        QRectF expected;
    } cases[] = {
        {{5, 100}, {595, 842}, {0, 90, 40, 20}},
        {{590, 100}, {595, 842}, {555, 90, 40, 20}},
        {{300, 5}, {595, 842}, {280, 0, 40, 20}},
        {{300, 300}, {595, 842}, {280, 290, 40, 20}},
        {{10, 10}, {30, 30}, {-10, 0, 40, 20}}, // narrower than the record: the far edge wins
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre.x() << "," << c.centre.y());
        const PostilSection copy = record("highlight", {{"maxrect", "7 8 40 20"}, {"rect", "7 8 40 10 | 7 18 40 10"}});
        EXPECT_EQ(postil::pastePostil(*copy, c.centre, c.page), c.expected);
        EXPECT_EQ(copy->value("rect"), "7 8 40 10 | 7 18 40 10"); // written by the controller
    }
    // A pen stroke's points move with it.
    const PostilSection pen = record("penpostil", {{"maxrect", "10 10 20 20"}, {"points", "10 10 | 30 30"}});
    EXPECT_EQ(postil::pastePostil(*pen, {100, 100}, {595, 842}), QRectF(90, 90, 20, 20));
    EXPECT_EQ(pen->value("points"), "90.000000 90.000000 | 110.000000 110.000000");
}

// ---------------------------------------------------------------------------
// Page views over generated PDFs

namespace {

const qn_fx_page kBlank{300, 300, nullptr, 0, nullptr, 0};
// Three lines of text, one per 40 units.
const qn_fx_text kThreeLines[] = {{20, 40, 20, "First line here"}, {20, 80, 20, "Second line here"},
                                  {20, 120, 20, "Third line here"}};
const qn_fx_page kText{300, 300, kThreeLines, 3, nullptr, 0};

// Records what the page view forwards.
class NoteReceiver : public qn::MuPageViewDelegate {
public:
    bool answers(Message m) const override { return m == Message::postilClickModel || m == Message::pasteSelectModel; }
    void postilClickModel(const SectionModel &s, qn::MuPageView *) override { opened.append(s); }
    void pasteSelectModel(const SectionModel &s, const QRectF &r, qn::MuPageView *) override
    {
        pasted = s;
        pastedAt = r;
    }
    QList<SectionModel> opened;
    SectionModel pasted;
    QRectF pastedAt;
};

class PageAnnotationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::setSharedScreenScale(1.0f);
        qn::MuPostilConfig::defaultConfig().init();
        dir_ = qn::test::freshFolder("annotations");
        host_ = std::make_unique<QWidget>();
        host_->resize(1000, 1000);
    }
    void TearDown() override
    {
        host_.reset();
        qn::test::settleEngineQueue();
        qn::setSharedScreenScale(4.0f);
    }

    std::shared_ptr<qn::DocumentSession> open(const qn_fx_page &page, const char *name)
    {
        return qn::DocumentSession::initWithFilename(qn::test::writePageViewPdf(dir_ + "/" + name, {page, page}));
    }

    // A page view of page 0 at the zoom, its overlay made.
    qn::MuPageView *pageViewAt(const std::shared_ptr<qn::DocumentSession> &doc, double zoom,
                               qn::MuPageViewDelegate *delegate)
    {
        auto *view = new qn::MuPageView(QRectF(0, 0, 300 * zoom, 300 * zoom), doc, 0, nullptr, host_.get());
        view->setDelegate(delegate);
        view->textSelectModeOn();
        if (!qn::test::waitUntil([view] { return view->textSelectView() != nullptr; }))
            return nullptr;
        return view;
    }

    // The page view with these annotations handed over, as an image.
    QImage drawn(double zoom, const QList<PostilSection> &sections)
    {
        qn::MuPageView *view = pageViewAt(blank_ ? blank_ : (blank_ = open(kBlank, "blank.pdf")), zoom, &receiver_);
        if (!view)
            return {};
        view->loadPageWithSize(QSizeF(300, 300));
        view->setupTextSelectViewWithRects(sections);
        qn::test::settleEngineQueue();
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QString dir_;
    std::unique_ptr<QWidget> host_;
    std::shared_ptr<qn::DocumentSession> blank_;
    NoteReceiver receiver_;
};

bool sameColor(QRgb a, QRgb b, int tolerance = 2)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

const QRgb kWhite = qRgb(255, 255, 255);
// #FFFF60 at half strength over white, and #FF6565 opaque.
const QRgb kHalfHighlight = qRgb(255, 255, 176);
const QRgb kMarkupRed = qRgb(255, 101, 101);

} // namespace

TEST_F(PageAnnotationsTest, MarkupRowsAtZoomOneAndTwo)
{
    const QString line = "10 20 100 12";
    const PostilSection highlight = record("highlight", {{"rect", line}, {"opacity", "0.5"}, {"color", "#FFFF60"}});
    const PostilSection underline = record("underline", {{"rect", line}, {"color", "#FF6565"}});
    const PostilSection strike = record("strikeout", {{"rect", line}, {"color", "#FF6565"}});
    // Each kind, with its filled rows in page units: (first row, row after).
    const struct {
        const char *what;
        PostilSection section;
        int top, bottom;
        QRgb color;
    } cases[] = {
        {"highlight", highlight, 19, 33, kHalfHighlight},
        {"underline", underline, 31, 32, kMarkupRed},
        {"strike-out", strike, 26, 27, kMarkupRed},
    };
    for (double zoom : {1.0, 2.0}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at zoom " << zoom);
            const QImage image = drawn(zoom, {c.section});
            ASSERT_FALSE(image.isNull());
            const int z = int(zoom);
            const int x = 50 * z;
            EXPECT_TRUE(sameColor(image.pixel(x, c.top * z), c.color)) << std::hex << image.pixel(x, c.top * z);
            EXPECT_TRUE(sameColor(image.pixel(x, c.bottom * z - 1), c.color));
            EXPECT_EQ(image.pixel(x, c.top * z - 1), kWhite);
            EXPECT_EQ(image.pixel(x, c.bottom * z), kWhite);
            // Left and right ends at 10 and 110.
            EXPECT_EQ(image.pixel(10 * z - 1, c.top * z), kWhite);
            EXPECT_TRUE(sameColor(image.pixel(10 * z, c.top * z), c.color));
            EXPECT_TRUE(sameColor(image.pixel(110 * z - 1, c.top * z), c.color));
            EXPECT_EQ(image.pixel(110 * z, c.top * z), kWhite);
        }
    }
}

TEST_F(PageAnnotationsTest, OverlappingLinesAreNoDarker)
{
    const QImage image = drawn(2.0, {record("highlight", {{"rect", "10 20 100 12 | 50 25 100 12"}, {"opacity", "0.5"},
                                                          {"color", "#FFFF60"}})});
    ASSERT_FALSE(image.isNull());
    const QRgb single = image.pixel(20 * 2, 22 * 2);
    EXPECT_TRUE(sameColor(single, kHalfHighlight));
    EXPECT_EQ(image.pixel(60 * 2, 28 * 2), single); // in both lines
}

TEST_F(PageAnnotationsTest, ShapesLinesAndArrows)
{
    const QImage image = drawn(
        2.0, {record("arrowLinePostil", {{"points", "20 150 | 110 150"}, {"color", "#0000FF"}, {"width", "2"}, {"opacity", "0.1"}}),
              record("rectpostil", {{"rect", "150 20 100 50"}, {"color", "#00FF00"}, {"width", "4"}}),
              record("penpostil", {{"points", "20 250 | 120 250"}, {"color", ""}, {"width", "3"}})});
    ASSERT_FALSE(image.isNull());
    const QRgb blue = qRgb(0, 0, 255);
    // The arrow is opaque whatever its opacity: the shaft, and the head
    // from its base at 110 to its tip at 130.
    EXPECT_TRUE(sameColor(image.pixel(60 * 2, 150 * 2), blue));
    EXPECT_TRUE(sameColor(image.pixel(112 * 2, 158 * 2), blue)); // near a base corner (110, 160)
    EXPECT_TRUE(sameColor(image.pixel(127 * 2, 150 * 2), blue)); // near the tip
    EXPECT_EQ(image.pixel(112 * 2, 162 * 2), kWhite);
    EXPECT_EQ(image.pixel(132 * 2, 150 * 2), kWhite);
    // The rectangle is stroked, not filled.
    EXPECT_TRUE(sameColor(image.pixel(150 * 2, 40 * 2), qRgb(0, 255, 0)));
    EXPECT_EQ(image.pixel(200 * 2, 45 * 2), kWhite);
    // A pen stroke without a colour takes the default red.
    EXPECT_TRUE(sameColor(image.pixel(70 * 2, 250 * 2), kMarkupRed));
}

TEST_F(PageAnnotationsTest, MalformedRecordsDrawNothingAndStopNoOther)
{
    const QImage image = drawn(1.0, {record("highlight", {{"rect", "1e30 20 100 12"}}),
                                     record("arrowLinePostil", {{"points", "0 0 | 50 50 | 90 0"}}),
                                     record("rectpostil", {{"rect", ""}}),
                                     record("stamp", {{"rect", "10 100 100 12"}}),
                                     record("underline", {{"rect", "10 200 100 12"}, {"color", "#FF6565"}})});
    ASSERT_FALSE(image.isNull());

    EXPECT_EQ(qn::test::shareOfPixels(image, QRect(0, 0, 300, 200), [](QRgb c) { return c != kWhite; }), 0.0);
    EXPECT_TRUE(sameColor(image.pixel(50, 211), kMarkupRed));
}

TEST_F(PageAnnotationsTest, NoteIconsSitAboveTheNoteAndOpenIt)
{
    const PostilSection note = record("notepostil", {{"rect", "100 200 50 12"}, {"opacity", "0.5"}, {"postiltext", "mine"}});
    const PostilSection other = record("notepostil", {{"rect", "20 40 50 12"}});
    const QImage image = drawn(2.0, {note, other});
    ASSERT_FALSE(image.isNull());

    qn::MuTextSelectView *overlay = nullptr;
    for (auto *v : host_->findChildren<qn::MuPageView *>())
        overlay = v->textSelectView();
    ASSERT_NE(overlay, nullptr);
    const auto &buttons = overlay->noteButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0].sectionModel, note);
    ASSERT_TRUE(buttons[0].strokeButton);
    EXPECT_FALSE(buttons[0].strokeButton->shownImage().isNull());
    EXPECT_EQ(buttons[0].strokeButton->geometry(), QRect(180, 360, 40, 40));
    EXPECT_EQ(buttons[0].strokeButton->property("tag").toInt(), 0);
    EXPECT_EQ(buttons[1].strokeButton->property("tag").toInt(), 1);
    // The icon is drawn over the page, the note's lines filled below it.
    EXPECT_GT(qn::test::shareOfPixels(image, QRect(180, 360, 40, 40), [](QRgb c) { return c != kWhite; }), 0.1);
    EXPECT_TRUE(sameColor(image.pixel(250, 200 * 2), qRgb(0xCB, 0xFA, 0xFF))); // #98F5FF at 0.5

    QTest::mouseClick(buttons[0].strokeButton, Qt::LeftButton);
    ASSERT_EQ(receiver_.opened.size(), 1);
    EXPECT_EQ(receiver_.opened[0], note);

    // The icons follow the zoom.
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get(), 180000));
    overlay->resize(300, 300);
    ASSERT_EQ(overlay->noteButtons().size(), 2);
    EXPECT_EQ(overlay->noteButtons()[0].strokeButton->geometry(), QRect(90, 180, 20, 20));
    // A press on a note's line keeps it; the release opens it.
    const QPointF onLine(110, 205);
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, onLine.toPoint());
    EXPECT_EQ(overlay->noteSectionModel(), note);
    EXPECT_EQ(receiver_.opened.size(), 2);
}

TEST_F(PageAnnotationsTest, TheSameListHandedOverTwiceRedrawsOnce)
{
    qn::MuPageView *view = pageViewAt(open(kBlank, "twice.pdf"), 1.0, &receiver_);
    ASSERT_NE(view, nullptr);
    qn::MuTextSelectView *overlay = view->textSelectView();
    const QList<PostilSection> list = {record("highlight", {{"id", "1"}, {"rect", "1 1 5 5"}}),
                                       record("underline", {{"id", "2"}, {"rect", "1 9 5 5"}})};
    const int before = overlay->redrawRequests();
    view->setupTextSelectViewWithRects(list);
    view->setupTextSelectViewWithRects(list);
    qn::test::settleEngineQueue();
    EXPECT_EQ(overlay->redrawRequests(), before + 1);
    // Equal ids in new records: still unchanged. A new id: redrawn.
    QList<PostilSection> copies = {list[0]->copy(), list[1]->copy()};
    overlay->updateTextSelectViewWithRects(copies);
    EXPECT_EQ(overlay->redrawRequests(), before + 1);
    copies[1]->dictionary.insert("id", "3");
    overlay->updateTextSelectViewWithRects(copies);
    EXPECT_EQ(overlay->redrawRequests(), before + 2);
}

// A page handed its annotations before it could be read (an online page
// before its piece) shows them once its overlay exists.
TEST_F(PageAnnotationsTest, AnnotationsHandedOverBeforeTheOverlayArrive)
{
    auto *view = new qn::MuPageView(QRectF(0, 0, 300, 300), open(kBlank, "late.pdf"), 0, nullptr, host_.get());
    const QList<PostilSection> list = {record("highlight", {{"rect", "1 1 5 5"}})};
    view->setupTextSelectViewWithRects(list);
    qn::test::settleEngineQueue();
    EXPECT_EQ(view->textSelectView(), nullptr);
    view->textSelectModeOn();
    ASSERT_TRUE(qn::test::waitUntil([view] { return view->textSelectView() != nullptr; }));
    EXPECT_EQ(view->textSelectView()->postilRects(), list);
}

TEST(MuStrokeButton, ShowsTheSelectedImageWhileSelected)
{
    QPixmap normal(8, 8), selected(8, 8);
    normal.fill(Qt::red);
    selected.fill(Qt::blue);
    QWidget host;
    int clicks = 0;
    auto *button = qn::MuStrokeButton::buttonWithFrame(QRect(0, 0, 20, 20), normal, selected, &host,
                                                       [&](qn::MuStrokeButton *) { ++clicks; }, &host);
    EXPECT_EQ(button->cornerRadius(), 10);
    EXPECT_EQ(button->shownImage().cacheKey(), normal.cacheKey());
    button->setSelected(true);
    EXPECT_EQ(button->shownImage().cacheKey(), selected.cacheKey());
    button->setSelected(false);
    EXPECT_EQ(button->shownImage().cacheKey(), normal.cacheKey());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(PageAnnotationsTest, CopyAndPasteAtTheRightClickPoint)
{
    qn::MuPageView *view = pageViewAt(open(kBlank, "paste.pdf"), 1.0, &receiver_);
    ASSERT_NE(view, nullptr);
    qn::MuTextSelectView *overlay = view->textSelectView();
    const PostilSection picked = record("rectpostil", {{"rect", "10 10 40 20"}, {"maxrect", "10 10 40 20"}});
    overlay->postilPasteAction(); // nothing copied: nothing sent
    EXPECT_EQ(receiver_.pasted, nullptr);
    overlay->updateTextSelectViewWithSectionModel(picked);
    EXPECT_EQ(overlay->selectSectionModel(), picked);
    EXPECT_EQ(overlay->selectRect(), QRectF(10, 10, 40, 20));
    EXPECT_EQ(overlay->postilRects().size(), 1);
    overlay->updateTextSelectViewWithSectionModel(picked); // that very record: not added twice
    EXPECT_EQ(overlay->postilRects().size(), 1);
    overlay->postilCopyAction();
    overlay->menuForEvent(QPointF(295, 100)); // the right click
    overlay->postilPasteAction();
    ASSERT_NE(receiver_.pasted, nullptr);
    EXPECT_NE(receiver_.pasted, picked); // a copy
    EXPECT_EQ(receiver_.pastedAt, QRectF(260, 90, 40, 20));
    EXPECT_EQ(overlay->selectCopySectionModel(), nullptr);
}

// ---------------------------------------------------------------------------
// The controller's actions through the store, against the fake site

namespace {

class ControllerAnnotationsTest : public PageAnnotationsTest {
protected:
    void SetUp() override
    {
        PageAnnotationsTest::SetUp();
        ASSERT_TRUE(site_.start());
        qn::SiteSettings::setApiBase(site_.baseUrl());
        qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "token");
    }
    void TearDown() override
    {
        // The closed documents' writes land and their reports reach the
        // site before it goes.
        qn::MuPostilParserTool::flushAll();
        for (const QString &key : std::as_const(keys_))
            EXPECT_TRUE(qn::test::reportsBeforeMarker(api_, key));
        qn::SiteSettings::reset();
        PageAnnotationsTest::TearDown();
    }

    // A controller of a site document over two pages, its store loaded.
    std::unique_ptr<qn::MuDocumentController> controllerFor(const QString &key, const QString &kind)
    {
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        keys_.insert(key);
        std::unique_ptr<qn::MuDocumentController> c(new qn::MuDocumentController);
        c->typeString = kind;
        c->key = key;
        c->layout.pageCount = 2;
        c->loadAnnotationStore();
        EXPECT_TRUE(qn::test::waitForAnnotationStore(c.get()));
        c->refreshNoteListView = [this] { ++refreshes_; };
        return c;
    }

    static QString storeText(const QString &key)
    {
        const QString path = qn::cacheFolder() + "/" + key + "/docSrc.xml.xdm";
        qn::postil::waitForStoreWrites(path); // what was saved so far
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static QStringList reportsDone(const QList<qn::fakesite::AnnotationReport> &reports)
    {
        QStringList out;
        for (const auto &r : reports)
            out << r.field("do");
        return out;
    }

    qn::fakesite::FakeSite site_;
    qn::fakesite::AnnotationApi api_{site_};
    QSet<QString> keys_;
    int refreshes_ = 0;
};

} // namespace

TEST_F(ControllerAnnotationsTest, MarkupsFromTheMenuAreStoredShownAndReported)
{
    auto c = controllerFor("4242", qn::kDocumentLocalXdf);
    qn::MuPageView *view = pageViewAt(open(kText, "three.pdf"), 1.0, c.get());
    ASSERT_NE(view, nullptr);
    qn::MuTextSelectView *overlay = view->textSelectView();
    qn::MuPostilConfig::defaultConfig().setUnderlineColorStr("#123456");

    // Across the three lines, then "下划线" from the submenu.
    qn::test::dragOver(overlay, {0, 0}, {100, 118});
    ASSERT_EQ(overlay->selectionRects().size(), 3);
    QAction *underline = qn::test::menuItem(overlay->menuForEvent({5, 5}), "下划线");
    ASSERT_NE(underline, nullptr);
    ASSERT_TRUE(underline->isEnabled());
    underline->trigger();
    qn::test::settleEngineQueue();
    EXPECT_FALSE(overlay->hasSelection());

    ASSERT_EQ(c->underlines[0].size(), 1);
    const PostilSection made = c->underlines[0][0];
    EXPECT_EQ(made->sectionName, "underline");
    EXPECT_EQ(made->value("page"), "0");
    EXPECT_EQ(made->value("color"), "#123456");
    EXPECT_EQ(made->value("opacity"), "1.0");
    EXPECT_EQ(made->value("rect").count(" | "), 2);
    const QRectF box = postil::firstMaxRect(*made);
    EXPECT_LT(box.top(), 30);
    EXPECT_GT(box.bottom(), 110);
    EXPECT_TRUE(made->value("selectcontent").contains("Third"));
    EXPECT_EQ(overlay->postilRects(), c->underlines[0]);
    EXPECT_EQ(refreshes_, 1);
    EXPECT_TRUE(storeText("4242").contains("[underline]"));
    ASSERT_TRUE(qn::test::waitUntil([&] { return api_.reports().size() == 1; }));
    EXPECT_EQ(reportsDone(api_.reports()), QStringList{"add"});

    // "删除批注" shows where a right click falls in its box, and deletes it.
    EXPECT_EQ(qn::test::menuItem(overlay->menuForEvent(QPointF(5, 5)), "删除批注"), nullptr);
    const QPointF inside = qn::PageGeometry(overlay->pageSize(), QSizeF(overlay->size())).toWidget(box.center());
    QAction *remove = qn::test::menuItem(overlay->menuForEvent(inside), "删除批注");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isEnabled());
    remove->trigger();
    qn::test::settleEngineQueue();
    EXPECT_TRUE(c->underlines[0].isEmpty());
    EXPECT_TRUE(overlay->postilRects().isEmpty());
    EXPECT_FALSE(storeText("4242").contains("[underline]"));
    ASSERT_TRUE(qn::test::waitUntil([&] { return api_.reports().size() == 2; }));
    EXPECT_EQ(reportsDone(api_.reports()), (QStringList{"add", "del"}));

    // A selection without lines makes nothing.
    c->hightLightSelectRectsAndText({{"rects", QVariantList()}, {"text", "x"}}, view);
    EXPECT_TRUE(c->underlines[0].isEmpty());
    EXPECT_TRUE(c->manager->sections.isEmpty());

    // A line left of the page is written from its edge.
    c->hightLightSelectRectsAndText({{"rects", QVariantList{QRectF(-3, 250, 50, 10)}}, {"text", "y"}}, view);
    ASSERT_EQ(c->underlines[0].size(), 1);
    EXPECT_EQ(c->underlines[0][0]->value("rect"), "0.000000 250.000000 50.000000 10.000000");
    EXPECT_EQ(c->underlines[0][0]->value("maxrect"), "0.000000 250.000000 50.000000 10.000000");
}

TEST_F(ControllerAnnotationsTest, DeletingBySelectionAndByPoint)
{
    auto c = controllerFor("4243", qn::kDocumentWeb);
    qn::MuPageView *view = pageViewAt(open(kText, "del.pdf"), 1.0, c.get());
    ASSERT_NE(view, nullptr);
    auto lines = [](std::initializer_list<QRectF> rects) {
        QVariantList out;
        for (const QRectF &r : rects)
            out << r;
        return QVariantMap{{"rects", out}, {"text", ""}};
    };
    // A three-line highlight, a pen stroke across it, and a highlight on
    // page 1 at the same place.
    c->hightLightSelectRectsAndText(lines({{20, 25, 150, 20}, {20, 65, 150, 20}, {20, 105, 150, 20}}), view);
    const PostilSection pen = record("penpostil", {{"page", "0"}, {"points", "20 30 | 170 120"}, {"maxrect", "20 30 150 90"}});
    ASSERT_TRUE(qn::MuPostilParserTool::addSection(pen, c->manager, false)); // stored, not reported
    c->underlines[0].append(pen);
    const PostilSection otherPage = record("highlight", {{"page", "1"}, {"rect", "20 25 150 20"}, {"maxrect", "20 25 150 20"}});
    ASSERT_TRUE(qn::MuPostilParserTool::addSection(otherPage, c->manager, false));
    c->underlines[1].append(otherPage);
    ASSERT_TRUE(qn::test::waitUntil([&] { return api_.reports().size() == 1; }));

    // Touching a line's edge only: nothing.
    c->deletePostilSelectRectsAndText(lines({{170, 30, 20, 10}}), view);
    EXPECT_EQ(c->underlines[0].size(), 2);
    // Two of its lines: deleted once, the stroke and the other page kept.
    c->deletePostilSelectRectsAndText(lines({{30, 30, 20, 10}, {30, 70, 20, 10}}), view);
    qn::test::settleEngineQueue();
    EXPECT_EQ(c->underlines[0], QList<PostilSection>{pen});
    EXPECT_EQ(c->underlines[1], QList<PostilSection>{otherPage});
    EXPECT_EQ(view->textSelectView()->postilRects(), QList<PostilSection>{pen});
    EXPECT_EQ(storeText("4243").count("[highlight]"), 1); // the one on page 1
    qn::MuPostilParserTool::flush(c->manager); // the reports of its writes are sent
    const auto told = qn::test::reportsBeforeMarker(api_, "4243");
    ASSERT_TRUE(told);
    EXPECT_EQ(reportsDone(*told), (QStringList{"add", "del"}));

    // By point: the last added of two overlapping records; then the page
    // is handed its list even when it is empty.
    const PostilSection a = record("rectpostil", {{"page", "03"}, {"maxrect", "10 10 50 50"}});
    const PostilSection b = record("circlepostil", {{"page", "0"}, {"maxrect", "30 30 50 50"}});
    const PostilSection paged = record("rectpostil", {{"page", "00"}, {"maxrect", "200 200 20 20"}});
    for (const PostilSection &s : {a, b, paged})
        ASSERT_TRUE(qn::MuPostilParserTool::addSection(s, c->manager, false));
    c->underlines[0] << b << paged;
    c->deletePostilSelectPoint({40, 40}, view);
    EXPECT_EQ(c->underlines[0], (QList<PostilSection>{pen, paged}));
    c->deletePostilSelectPoint({210, 210}, view); // "00" is page 0
    c->deletePostilSelectPoint({25, 50}, view);   // the pen stroke goes by point
    qn::test::settleEngineQueue();
    EXPECT_TRUE(c->underlines[0].isEmpty());
    EXPECT_TRUE(view->textSelectView()->postilRects().isEmpty());
    EXPECT_TRUE(c->manager->sections.contains(a)); // on page 3
}

TEST_F(ControllerAnnotationsTest, PasteAndMoveWriteNewRecords)
{
    auto c = controllerFor("notes-local", qn::kDocumentLocal);
    qn::MuPageView *view = pageViewAt(open(kText, "paste.pdf"), 1.0, c.get());
    ASSERT_NE(view, nullptr);
    const PostilSection source = record("highlight", {{"id", "5"}, {"page", "0"},
                                                      {"rect", "10 10 40 10 | 10 20 40 10"}, {"maxrect", "10 10 40 20"}});
    c->pasteSelectModel(source, QRectF(100, 100, 40, 20), view);
    qn::test::settleEngineQueue();
    ASSERT_EQ(c->underlines[0].size(), 1);
    const PostilSection pasted = c->underlines[0][0];
    EXPECT_NE(pasted, source);
    EXPECT_EQ(pasted->value("rect"), "100.000000 100.000000 40.000000 20.000000");
    EXPECT_EQ(pasted->value("maxrect"), pasted->value("rect"));
    EXPECT_NE(pasted->value("id"), "5");
    EXPECT_EQ(view->textSelectView()->selectSectionModel(), pasted);

    const QString before = pasted->value("id");
    // Ids are the time in milliseconds: the clock has passed this one.
    ASSERT_TRUE(qn::test::waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > before.toLongLong(); }));
    c->changePostilWithSelectModel(pasted, QRectF(5, 6, 7, 8), view);
    qn::test::settleEngineQueue();
    EXPECT_EQ(c->underlines[0], QList<PostilSection>{pasted});
    EXPECT_EQ(pasted->value("maxrect"), "5.000000 6.000000 7.000000 8.000000");
    EXPECT_NE(pasted->value("id"), before);
    EXPECT_EQ(storeText("notes-local").count("[highlight]"), 1);
    EXPECT_TRUE(storeText("notes-local").contains("maxrect = 5.000000 6.000000 7.000000 8.000000"));
    // A local document reports nothing.
    qn::MuPostilParserTool::flush(c->manager);
    const auto told = qn::test::reportsBeforeMarker(api_, "notes-local");
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->isEmpty());
}

// What is drawn while the store is still being read waits for it, and is
// stored behind the records already there once it is in: nothing drawn
// then is thrown away, and nothing read is written over.
TEST_F(ControllerAnnotationsTest, FiguresDrawnWhileTheStoreLoadsAreStoredOnceItIsIn)
{
    const QString key = QStringLiteral("loading-store");
    QDir(qn::cacheFolder() + "/" + key).removeRecursively();
    const QByteArray stored = "[underline]\nid = 1\npage = 0\nrect = 1 1 50 10\nmaxrect = 1 1 50 10\n\n";
    ASSERT_TRUE(qn::test::writeFile(qn::cacheFolder() + "/" + key + "/docSrc.xml.xdm", stored));
    std::unique_ptr<qn::MuDocumentController> c(new qn::MuDocumentController);
    c->typeString = qn::kDocumentLocal;
    c->key = key;
    c->layout.pageCount = 2;
    qn::MuPageView *view = pageViewAt(open(kText, "loading.pdf"), 1.0, c.get());
    ASSERT_NE(view, nullptr);

    c->loadAnnotationStore();
    ASSERT_EQ(c->manager, nullptr); // its read lands on a later turn
    c->rectangularPostilDrawingRect(QRectF(10, 10, 40, 30), view);
    c->hightLightSelectRectsAndText({{"rects", QVariantList{QRectF(5, 50, 60, 10)}}, {"text", "x"}}, view);
    c->strokePostilDrawingPoints({QPointF(100, 100), QPointF(120, 130)}, view);
    ASSERT_TRUE(qn::test::waitForAnnotationStore(c.get()));
    qn::test::settleEngineQueue();

    QStringList types;
    for (const PostilSection &s : c->manager->sections)
        types << s->sectionName;
    EXPECT_EQ(types, QStringList({"none", "underline", "rectpostil", "highlight", "penpostil"}));
    EXPECT_EQ(c->underlines[0].size(), 4);
    EXPECT_EQ(view->textSelectView()->postilRects(), c->underlines[0]);
    const QString text = storeText(key);
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(stored)));
    EXPECT_EQ(text.count("[rectpostil]") + text.count("[highlight]") + text.count("[penpostil]"), 3);

    // Once in, a figure is stored at once.
    c->rectangularPostilDrawingRect(QRectF(200, 10, 40, 30), view);
    EXPECT_EQ(c->manager->sections.size(), 6);
}

// A markup made in one opening is drawn in the same place in the next.
TEST_F(ControllerAnnotationsTest, AMarkupIsDrawnAgainAfterReopening)
{
    qn::test::writeScreenInfo(900, 840);
    const QString path = qn::test::writePageViewPdf(dir_ + "/reopen.pdf", {kText, kText});
    QDir(qn::cacheFolder() + "/reopen").removeRecursively();
    std::unique_ptr<qn::MuDocumentController> c;
    qn::MuPageView *page = qn::test::openShownFirstPage(c, path, "reopen");
    ASSERT_NE(page, nullptr);
    c->hightLightSelectRectsAndText({{"rects", QVariantList{QRectF(20, 60, 200, 30)}}, {"text", "Second"}}, page);
    qn::test::settleEngineQueue();
    const QImage first = page->grab().toImage();
    const qn::PageGeometry geometry(page->pageSize(), QSizeF(page->size()));
    const QPoint inBand = geometry.toWidget(QPointF(25, 62)).toPoint();
    const QRgb banded = first.pixel(inBand);
    EXPECT_GT(qRed(banded), 200);
    EXPECT_LT(qBlue(banded), 220); // yellow over the white page

    page = qn::test::reopenWithOneAnnotation(c, path, "reopen");
    ASSERT_NE(page, nullptr);
    const QImage second = page->grab().toImage();
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second.pixel(inBand), banded);
    EXPECT_EQ(second, first);
    // The side bar's list of a local document is made at open.
    EXPECT_EQ(c->notes.size(), 1);
}
