// The drawing tools: the records made from drawn figures, the gestures of
// each tool on a page's overlay as the pointer drives them, their live
// previews, the pages' cursor, and a drawn stroke surviving a reopen.
#include "DocumentSession.h"
#include "MuDocumentController.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuPostilParserTool.h"
#include "MuScrollView.h"
#include "MuTextSelectView.h"
#include "PageGeometry.h"
#include "PostilDrawing.h"
#include "PostilFigures.h"
#include "PostilStoreFormat.h"
#include "PostilStoreWriter.h"
#include "SaveFailures.h"
#include "AppPaths.h"
#include "ScreenScale.h"
#include "TestEnv.h"
#include "posted_so_far.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using qn::MuPostilConfig;
using qn::PostilSection;
namespace postil = qn::postil;

// ---------------------------------------------------------------------------
// Records, without widgets

TEST(DrawnRecords, LineBoxesWidenThinAxes)
{
    // Each case pairs two ends with the box the cases expect: an extent under 20 grows by 10 on
    // each side, and exactly 20 is left alone. For example, the horizontal line at y 50 gives y 40
    // and height 20. The right-to-left case is 5 high (55..60) and becomes 45..70, so height 25.
    // The vertical line at x 5 would start at -5, but the box is moved to x 0 and keeps its width
    // of 20.
    const struct {
        QPointF a, b;
        QRectF box;
    } cases[] = {
        {{100, 50}, {300, 50}, {100, 40, 200, 20}}, // horizontal
        {{5, 5}, {5, 200}, {0, 5, 20, 195}},        // x below 10 goes to 0
        {{50, 50}, {70, 150}, {50, 50, 20, 100}},   // exactly 20 wide: kept
        {{300, 60}, {100, 55}, {100, 45, 200, 25}},   // drawn right to left, 5 high
    };
    for (const auto &c : cases) {
        // The trace prints both ends, so a failing case can be told apart from the others.
        SCOPED_TRACE(testing::Message() << c.a.x() << "," << c.a.y() << " -> " << c.b.x() << "," << c.b.y());
        EXPECT_EQ(postil::lineBox(c.a, c.b), c.box);
    }
}

// Each record builder reads colour, opacity and width from the shared default config at the moment
// it runs. The settings are made first, and the config is reset at the end so later tests start
// from defaults.
TEST(DrawnRecords, FieldsOfEachKind)
{
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    // init puts the shared config back to its defaults before the values below are set.
    config.init();
    config.setShapeLineColorStr("#112233");
    config.setShapeLineOpacityStr("0.40");
    config.setShapeLineWidthStr("3.0");
    config.setStrokesColorStr("#445566");
    config.setStrokesOpacityStr("0.25"); // never reaches a pen record
    config.setStrokesWidthStr("2.0");

    // The shape record keeps the negative x of its rectangle unchanged, while the line and pen
    // records below clamp negative coordinates to 0.
    const PostilSection rect = postil::shapeRecord("rectpostil", QRectF(-5, 10, 40, 20), 3, 1234, config);
    EXPECT_EQ(rect->sectionName, "rectpostil");
    EXPECT_EQ(rect->value("page"), "3");
    EXPECT_EQ(rect->value("id"), "1234");
    EXPECT_EQ(rect->value("color"), "#112233");
    EXPECT_EQ(rect->value("opacity"), "0.40");
    EXPECT_EQ(rect->value("width"), "3.0");
    EXPECT_EQ(rect->value("rect"), "-5.000000 10.000000 40.000000 20.000000"); // as it came
    EXPECT_EQ(rect->value("maxrect"), rect->value("rect"));
    // Shapes carry no points, so the field holds the fixed text "0 0" rather than being empty.
    EXPECT_EQ(rect->value("points"), "0 0");
    EXPECT_EQ(rect->value("postiltext"), "");
    EXPECT_EQ(rect->value("selectcontent"), "");

    // The points (-4, 30) and (200, -1) are clamped to (0, 30) and (200, 0). Their box is 200 wide
    // and 30 high, so neither side is under 20 and no widening applies.
    const PostilSection arrow = postil::lineRecord("arrowLinePostil", {{-4, 30}, {200, -1}}, 0, 1, config);
    EXPECT_EQ(arrow->value("points"), "0.000000 30.000000 | 200.000000 0.000000");
    EXPECT_EQ(arrow->value("rect"), "0.000000 0.000000 200.000000 30.000000");
    EXPECT_EQ(arrow->value("maxrect"), arrow->value("rect"));
    // The arrow takes the shape opacity set above, unlike the pen record.
    EXPECT_EQ(arrow->value("opacity"), "0.40");

    // Partly left of the page: those x values are 0, the box starts there.
    const PostilSection pen = postil::penRecord({{-5, 10}, {20, 30}, {-2, 40}}, 1, 2, config);
    EXPECT_EQ(pen->sectionName, "penpostil");
    EXPECT_EQ(pen->value("points"), "0.000000 10.000000 | 20.000000 30.000000 | 0.000000 40.000000");
    // The maxrect spans the clamped points, x 0..20 and y 10..40, giving origin (0, 10) and size
    // 20 by 30.
    EXPECT_EQ(pen->value("maxrect"), "0.000000 10.000000 20.000000 30.000000");
    // A pen record keeps its extent only in maxrect and leaves rect at zero.
    EXPECT_EQ(pen->value("rect"), "0 0 0 0");
    // The pen opacity is written as 1.0 even though the strokes opacity was set to 0.25 above.
    EXPECT_EQ(pen->value("opacity"), "1.0");
    EXPECT_EQ(pen->value("color"), "#445566");
    EXPECT_EQ(pen->value("width"), "2.0");
    EXPECT_TRUE(postil::passesWriteTest(*pen));

    // A straight stroke is as thick as its line, so it is written.
    const struct {
        QList<QPointF> points;
        QString width;
        QString maxrect;
    } straight[] = {
        {{{10, 50}, {100, 50}}, "2.0", "10.000000 49.000000 90.000000 2.000000"},
        {{{40, 10}, {40, 90}}, "4.0", "38.000000 10.000000 4.000000 80.000000"},
        {{{10, 0.2}, {60, 0.2}}, "1.0", "10.000000 0.000000 50.000000 1.000000"}, // kept off the negative side
        {{{10, 50}, {100, 50}}, "x", "10.000000 49.500000 90.000000 1.000000"},   // no width: one unit
    };
    for (const auto &c : straight) {
        SCOPED_TRACE(c.maxrect.toStdString());
        // The width is read when each record is built, so changing it per case changes only that
        // case's record.
        config.setStrokesWidthStr(c.width);
        const PostilSection s = postil::penRecord(c.points, 0, 3, config);
        EXPECT_EQ(s->value("maxrect"), c.maxrect);
        EXPECT_TRUE(postil::passesWriteTest(*s));
    }
    // With no points at all, the maxrect comes out as all zeros.
    EXPECT_EQ(postil::penRecord({}, 0, 4, config)->value("maxrect"), "0.000000 0.000000 0.000000 0.000000");
    // Resets the shared config so the values set here do not reach later tests.
    config.init();
}

// ---------------------------------------------------------------------------
// Gestures on a page view

namespace {

// Two text entries give the page something to select. The markup test drags over the first one.
const qn_fx_text kLines[] = {{20, 40, 20, "First line here"}, {20, 80, 20, "Second line here"}};
// One 300 by 300 page description. SetUp uses it for both pages, and pageViewAt sizes its frame as
// 300 times the zoom to match.
const qn_fx_page kPage{300, 300, kLines, 2, nullptr, 0};

// What the page view forwards, each kept and then passed on to the
// controller behind it, if any.
class Recorder : public qn::MuPageViewDelegate {
public:
    // While target is null, messages are only logged, which lets tests check what the overlay
    // sends without any store.
    qn::MuDocumentController *target = nullptr;
    // The page view asks which messages the delegate handles. Only these seven are answered with
    // true, so every other message is treated as unhandled.
    bool answers(Message m) const override
    {
        switch (m) {
        case Message::strokePostilDrawingPoints:
        case Message::rectangularPostilDrawingRect:
        case Message::circlepostilDrawingRect:
        case Message::straightLinePostilDrawingPoints:
        case Message::arrowLinePostilDrawingPoints:
        case Message::hightLightSelectRectsAndText:
        case Message::notePostilSelectRectsAndText:
            return true;
        default:
            return false;
        }
    }
    void strokePostilDrawingPoints(const QList<QPointF> &p, qn::MuPageView *v) override
    {
        note("pen", p);
        if (target)
            target->strokePostilDrawingPoints(p, v);
    }
    void rectangularPostilDrawingRect(const QRectF &r, qn::MuPageView *v) override
    {
        // A rectangle is logged as two points, its top-left and then its width and height packed
        // into a QPointF, so all payloads compare as point lists.
        note("rect", {r.topLeft(), QPointF(r.width(), r.height())});
        if (target)
            target->rectangularPostilDrawingRect(r, v);
    }
    void circlepostilDrawingRect(const QRectF &r, qn::MuPageView *v) override
    {
        note("circle", {r.topLeft(), QPointF(r.width(), r.height())});
        if (target)
            target->circlepostilDrawingRect(r, v);
    }
    void straightLinePostilDrawingPoints(const QList<QPointF> &p, qn::MuPageView *v) override
    {
        note("line", p);
        if (target)
            target->straightLinePostilDrawingPoints(p, v);
    }
    void arrowLinePostilDrawingPoints(const QList<QPointF> &p, qn::MuPageView *v) override
    {
        note("arrow", p);
        if (target)
            target->arrowLinePostilDrawingPoints(p, v);
    }
    // Selection messages are logged but never forwarded to the controller. Each one is reduced to
    // the top-left of every rectangle it carries.
    void hightLightSelectRectsAndText(const QVariantMap &s, qn::MuPageView *) override { note("highlight", rectsOf(s)); }
    void notePostilSelectRectsAndText(const QVariantMap &s, qn::MuPageView *) override { note("note", rectsOf(s)); }

    struct Sent {
        QString what;
        QList<QPointF> payload;
    };
    // The log grows with every message; tests clear it before each gesture they check.
    QList<Sent> sent;

private:
    void note(const char *what, const QList<QPointF> &payload) { sent.append({QString::fromLatin1(what), payload}); }
    // Takes the list stored under "rects" in the selection map. If the key is missing, the list is
    // empty and so is the result.
    static QList<QPointF> rectsOf(const QVariantMap &s)
    {
        QList<QPointF> out;
        for (const QVariant &v : s.value("rects").toList())
            out << v.toRectF().topLeft();
        return out;
    }
};

// Press, moves with the left button held, release, at view points (the
// release where the last move was).
void gesture(QWidget *overlay, QPointF press, const QList<QPointF> &moves)
{
    // sendEvent delivers the event synchronously, so the overlay has handled it by the time
    // gesture returns. The global position is mapped from the overlay so both positions agree.
    auto send = [overlay](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, overlay->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &event);
    };
    // The press names the left button both as the event's button and as the held buttons, as a
    // real press does.
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    for (const QPointF &m : moves)
        send(QEvent::MouseMove, m, Qt::NoButton, Qt::LeftButton);
    // With no moves, the release lands on the press point, making a plain click. After the
    // release, no buttons are held.
    send(QEvent::MouseButtonRelease, moves.isEmpty() ? press : moves.last(), Qt::LeftButton, Qt::NoButton);
}

// pressAndDrag is the same as gesture without the release. Tests use it to look at the overlay
// mid-drag, or to release somewhere else or under another tool.
void pressAndDrag(QWidget *overlay, QPointF press, const QList<QPointF> &moves)
{
    QMouseEvent down(QEvent::MouseButtonPress, press, overlay->mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &down);
    for (const QPointF &m : moves) {
        QMouseEvent move(QEvent::MouseMove, m, overlay->mapToGlobal(m), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &move);
    }
}

// Returns true only if every start and end point of each shape tool is the null point, no pen
// strokes or pen path remain, and no drag is flagged. Tests use it after each release to check
// that the overlay cleared all gesture state.
bool noGestureLeft(const qn::MuTextSelectView *o)
{
    return o->rectStart() == QPointF() && o->rectEnd() == QPointF() && o->circleStart() == QPointF() &&
           o->circleEnd() == QPointF() && o->straightLineStart() == QPointF() && o->straightLineEnd() == QPointF() &&
           o->arrowLineStart() == QPointF() && o->arrowLineEnd() == QPointF() && o->penStart() == QPointF() &&
           o->penEnd() == QPointF() && o->strokes().isEmpty() && !o->hasPenPath() && !o->mouseHasDragged();
}

// A rectangle record on page 0 with the given id.
PostilSection postilRecordOnPage0(int id)
{
    // The record's rect and maxrect are the same small box. The test that uses it writes 20000 of
    // these into a store file.
    return qn::MuPostilSectionModel::initContentWithDic(qn::MuPostilSectionModel::Dictionary{
        {"type", "rectpostil"},
        {"id", QString::number(id)},
        {"page", "0"},
        {"rect", "1 1 10 10"},
        {"maxrect", "1 1 10 10"}});
}

class DrawingToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // At screen scale 1, view points map to page points through the zoom alone, which the
        // worked points in the tests depend on.
        qn::setSharedScreenScale(1.0f);
        MuPostilConfig::defaultConfig().init();
        dir_ = qn::test::freshFolder("drawing");
        // Page views are created with host_ as their parent. Tests that replace host_ start each
        // case from a fresh view.
        host_ = std::make_unique<QWidget>();
        host_->resize(1000, 1000);
        // The document has two identical pages, written into a new folder for each test.
        doc_ = qn::DocumentSession::initWithFilename(qn::test::writePageViewPdf(dir_ + "/page.pdf", {kPage, kPage}));
    }
    void TearDown() override
    {
        // The views are dropped before the engine queue is settled and the shared config and scale
        // are reset.
        host_.reset();
        qn::test::settleEngineQueue();
        MuPostilConfig::defaultConfig().init();
        qn::setSharedScreenScale(4.0f);
    }

    qn::MuPageView *pageViewAt(double zoom)
    {
        // The frame is the 300 by 300 page scaled by the zoom, showing page 0 of the shared
        // document.
        auto *view = new qn::MuPageView(QRectF(0, 0, 300 * zoom, 300 * zoom), doc_, 0, nullptr, host_.get());
        view->setDelegate(&recorder_);
        view->textSelectModeOn();
        // The overlay appears only some time after text select mode is turned on. If it never
        // appears, nullptr is returned and each caller asserts on that.
        if (!qn::test::waitUntil([view] { return view->textSelectView() != nullptr; }))
            return nullptr;
        return view;
    }

    // A controller of a local document whose store is fresh.
    std::unique_ptr<qn::MuDocumentController> controllerFor(const QString &key)
    {
        // Removing the key's cache folder means the store is read from nothing, so earlier runs
        // leave no records behind.
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        std::unique_ptr<qn::MuDocumentController> c = loadingController(key);
        // This is an EXPECT, so a store that never arrives fails the test but still returns the
        // controller.
        EXPECT_TRUE(qn::test::waitForAnnotationStore(c.get()));
        return c;
    }

    // A controller of a local document over two pages, its store (as it
    // is on disk) asked for and not yet in.
    static std::unique_ptr<qn::MuDocumentController> loadingController(const QString &key)
    {
        auto c = std::make_unique<qn::MuDocumentController>();
        c->typeString = qn::kDocumentLocal;
        c->key = key;
        c->layout.pageCount = 2;
        // Starts reading the store and returns without waiting for it; the loading test checks
        // that manager is still null right afterwards.
        c->loadAnnotationStore();
        return c;
    }

    static QString storeText(const QString &key)
    {
        // The store file for a key lives in the cache folder, under the key, as docSrc.xml.xdm.
        const QString path = qn::cacheFolder() + "/" + key + "/docSrc.xml.xdm";
        qn::postil::waitForStoreWrites(path); // what was saved so far
        QFile f(path);
        // A missing or unreadable file yields an empty string, so a later contains() check fails
        // instead of crashing.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QString dir_;
    std::unique_ptr<QWidget> host_;
    std::shared_ptr<qn::DocumentSession> doc_;
    Recorder recorder_;
};

} // namespace

TEST_F(DrawingToolsTest, EachToolsGestureSendsItsFigureAndStoresItsRecord)
{
    // The store is fresh and fully read before any drawing, so each record lands in a known state.
    auto c = controllerFor("drawn");
    recorder_.target = c.get();
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    // Only the shape colour is changed. Pen records keep the default strokes colour, which the
    // check on colour below depends on.
    config.setShapeLineColorStr("#102030");
    config.setStrokesWidthStr("2.0");
    // Pen points are shifted by (-1, 11) and then divided by the zoom. At zoom 2, (90, 90) becomes
    // (89, 101) and then (44.5, 50.5). A shape spans from the press to the release; for the first
    // rectangle that is (10, 10) to (150, 250), giving size 140 by 240, and the farther move to
    // (200, 300) does not count. A zero-width rectangle, ellipse or arrow sends nothing.
    const struct {
        const char *what;
        unsigned tool;
        double zoom;
        QPointF press;
        QList<QPointF> moves;          // view points
        const char *sent;               // nullptr: nothing sent
        QList<QPointF> payload;         // rectangles as origin, size
        const char *maxrect;            // the stored record's
    } cases[] = {
        {"pen, offset from the pointer", 1, 1, {50, 50}, {{60, 50}, {70, 55}}, "pen", {{49, 61}, {59, 61}, {69, 66}},
         "49.000000 61.000000 20.000000 5.000000"},
        {"pen at zoom 2", 1, 2, {90, 90}, {{100, 100}, {120, 100}}, "pen", {{44.5, 50.5}, {49.5, 55.5}, {59.5, 55.5}},
         "44.500000 50.500000 15.000000 5.000000"},
        {"pen of one drag event", 1, 1, {50, 50}, {{60, 50}}, "pen", {{49, 61}, {59, 61}},
         "49.000000 60.000000 10.000000 2.000000"},
        {"pen back where it was pressed, a loop", 1, 1, {50, 50}, {{60, 50}, {90, 80}, {50, 50}}, "pen",
         {{49, 61}, {59, 61}, {89, 91}, {49, 61}}, "49.000000 61.000000 40.000000 30.000000"},
        {"pen leaving the page", 1, 1, {20, 20}, {{5, 20}, {-40, 20}}, "pen", {{19, 31}, {4, 31}, {-41, 31}},
         "0.000000 30.000000 19.000000 2.000000"},
        {"rectangle from the press to the release", 4, 1, {10, 10}, {{200, 300}, {170, 270}, {150, 250}}, "rect",
         {{10, 10}, {140, 240}}, "10.000000 10.000000 140.000000 240.000000"},
        {"rectangle straight down", 4, 1, {100, 10}, {{100, 50}, {100, 150}}, nullptr, {}, nullptr},
        {"rectangle off the page", 4, 1, {250, 250}, {{250, 250}, {350, -20}}, "rect", {{250, -20}, {100, 270}},
         "250.000000 -20.000000 100.000000 270.000000"},
        {"ellipse", 8, 1, {20, 30}, {{70, 50}, {120, 80}}, "circle", {{20, 30}, {100, 50}},
         "20.000000 30.000000 100.000000 50.000000"},
        {"ellipse of no width", 8, 1, {20, 30}, {{40, 50}, {20, 80}}, nullptr, {}, nullptr},
        {"straight line", 16, 1, {100, 50}, {{200, 60}, {300, 50}}, "line", {{100, 50}, {300, 50}},
         "100.000000 40.000000 200.000000 20.000000"},
        {"straight line from the page's origin", 16, 1, {0, 0}, {{0, 0}, {100, 100}}, nullptr, {}, nullptr},
        {"arrow", 32, 1, {5, 5}, {{5, 100}, {5, 200}}, "arrow", {{5, 5}, {5, 200}},
         "0.000000 5.000000 20.000000 195.000000"},
        {"arrow that ends where it began", 32, 1, {40, 40}, {{90, 90}, {40, 40}}, nullptr, {}, nullptr},
        {"a drawing tool's code on the low bits", 4 | 256, 1, {10, 10}, {{30, 20}, {60, 40}}, "rect",
         {{10, 10}, {50, 30}}, "10.000000 10.000000 50.000000 30.000000"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        // A new host drops the previous case's view, so each case draws on a fresh overlay with
        // the zoom it asks for.
        host_ = std::make_unique<QWidget>();
        qn::MuPageView *view = pageViewAt(tc.zoom);
        ASSERT_NE(view, nullptr);
        qn::MuTextSelectView *overlay = view->textSelectView();
        // Records pile up on one controller across all cases, so each case counts from the number
        // stored before it.
        const qsizetype storedBefore = c->manager->sections.size();
        recorder_.sent.clear();
        // The tool code is set before the press. The check after the gesture shows the gesture
        // leaves the code unchanged, including the 4|256 case.
        config.setPostilConfigType(tc.tool);

        gesture(overlay, tc.press, tc.moves);

        EXPECT_TRUE(noGestureLeft(overlay));
        EXPECT_EQ(config.postilConfigType(), tc.tool);
        if (!tc.sent) {
            EXPECT_TRUE(recorder_.sent.isEmpty());
            EXPECT_EQ(c->manager->sections.size(), storedBefore);
            continue;
        }
        ASSERT_EQ(recorder_.sent.size(), 1);
        EXPECT_EQ(recorder_.sent[0].what, tc.sent);
        EXPECT_EQ(recorder_.sent[0].payload, tc.payload);
        ASSERT_EQ(c->manager->sections.size(), storedBefore + 1);
        const PostilSection made = c->manager->sections.last();
        EXPECT_EQ(made->value("page"), "0");
        EXPECT_EQ(made->value("maxrect"), tc.maxrect);
        // Tool code bit 1 is the pen, which uses the default strokes colour. Every other tool uses
        // the shape colour set above.
        EXPECT_EQ(made->value("color"), tc.tool & 1 ? "#FF6630" : "#102030");
        // The page's overlay rectangles are compared only after the engine queue settles, and by
        // then they match the controller's page 0 list.
        qn::test::settleEngineQueue();
        EXPECT_EQ(overlay->postilRects(), c->underlines[0]); // handed back to the page
        const QString block = QString::fromUtf8(postil::formatBlock(*made));
        // The stored record's formatted block must already be in the file on disk, once the writes
        // so far have finished.
        EXPECT_TRUE(storeText("drawn").contains(block)) << block.toStdString();
    }
}

// The store is read off the main thread: the controller asks and goes on,
// and a figure drawn before the store is in waits for it: it is stored
// behind the records read, never written over them, and never dropped.
TEST_F(DrawingToolsTest, TheStoreIsReadOffTheMainThreadAndDrawingWaitsForIt)
{
    const QString key = QStringLiteral("loading");
    QDir(qn::cacheFolder() + "/" + key).removeRecursively();
    const QString path = qn::cacheFolder() + "/" + key + "/docSrc.xml.xdm";
    // Each record is written as a formatted block followed by a blank line, which is the same
    // layout the final check expects the drawn figure to be appended in.
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += postil::formatBlock(*postilRecordOnPage0(i)) + "\n\n";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    qn::MuPageView *view = pageViewAt(1);
    ASSERT_NE(view, nullptr);
    MuPostilConfig::defaultConfig().setPostilConfigType(4);

    std::unique_ptr<qn::MuDocumentController> c = loadingController(key);
    recorder_.target = c.get();
    // Right after loadingController returns, the store has not yet been read, so drawing below
    // happens before any records exist in memory.
    EXPECT_EQ(c->manager, nullptr); // not read yet: the main thread did not wait
    // A rectangle from (0, 0) to (120, 80). Because the release lands on the last move, the figure
    // is sent even though the store is still loading.
    gesture(view->textSelectView(), {0, 0}, {{20, 30}, {120, 80}});
    EXPECT_EQ(recorder_.sent.size(), 1);
    ASSERT_TRUE(qn::test::waitForAnnotationStore(c.get()));
    EXPECT_EQ(c->manager->sections.size(), 20002); // the placeholder, every record and the figure
    // Page 0 holds the 20000 records read plus the drawn figure; the placeholder counted in
    // sections is not among them.
    EXPECT_EQ(c->underlines[0].size(), 20001);
    const PostilSection drawn = c->manager->sections.last();
    EXPECT_EQ(drawn->sectionName, "rectpostil");
    qn::test::settleEngineQueue();
    EXPECT_EQ(view->textSelectView()->postilRects(), c->underlines[0]);
    ASSERT_TRUE(qn::MuPostilParserTool::flush(c->manager));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is byte-for-byte the original followed by the new block, so the figure was appended
    // and none of the records read were rewritten.
    EXPECT_EQ(f.readAll(), bytes + postil::formatBlock(*drawn) + "\n\n");
}

// A figure the store cannot take is not left drawn as stored, and the user
// is told each time.
TEST_F(DrawingToolsTest, AFigureTheStoreRefusesIsNotLeftDrawn)
{
    QStringList notices;
    // Delivers anything earlier tests posted, before the count is reset and the sink installed, so
    // their notices are not collected here.
    ASSERT_TRUE(qn::test::deliverPostedSoFar()); // notices of earlier tests are delivered first
    qn::resetSaveFailures();
    // Every save-failure notice is collected into notices. The sink captures a local, so it is
    // cleared at the end of the test.
    qn::setSaveFailureSink([&notices](const QString &text) { notices << text; });
    QByteArray overBound;
    // One million bare section headers, 12 bytes each, written as the second case's store.
    for (int i = 0; i < 1000000; ++i)
        overBound += "[highlight]\n";
    const struct {
        const char *what;
        QByteArray store; // empty: a folder takes the store's name once it is read
        QString atOpen;   // told once, as the store is read
        QString perFigure; // told for each figure refused
    } cases[] = {
        {"a store that became a folder", {}, {}, QStringLiteral("批注未能保存：批注文件无法读取")},
        {"a store over the bound",
         overBound,
         QStringLiteral("批注文件“%1”超过上限（64 MB、100000 条、2000000 个矩形和点，或一页 100000 个矩形和点），未读取，也不会改写。"),
         QStringLiteral("批注未能保存：批注文件超过上限（64 MB、100000 条、2000000 个矩形和点，或一页 100000 个矩形和点），未读取")},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        notices.clear();
        const QString key = QStringLiteral("refused");
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        const QString path = qn::cacheFolder() + "/" + key + "/docSrc.xml.xdm";
        // Only the second case writes a file before opening; the first case starts with no store
        // file.
        if (!tc.store.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(tc.store);
        }
        std::unique_ptr<qn::MuDocumentController> c = loadingController(key);
        ASSERT_TRUE(qn::test::waitForAnnotationStore(c.get()));
        recorder_.target = c.get();
        // The read has left a file at the path, since its removal is asserted. A folder then takes
        // that name, so every later write to the store fails.
        if (tc.store.isEmpty()) {
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QDir().mkpath(path));
        }
        host_ = std::make_unique<QWidget>();
        qn::MuPageView *view = pageViewAt(1);
        ASSERT_NE(view, nullptr);
        // One of the document's page views, which a store put back reaches.
        qn::MuScrollView scroll;
        scroll.documentView()->addPageView(view);
        c->backView = scroll.documentView();
        MuPostilConfig::defaultConfig().setPostilConfigType(4);
        // Two figures are drawn in turn, and each must be refused on its own and reported on its
        // own.
        for (int i = 0; i < 2; ++i) {
            recorder_.sent.clear();
            gesture(view->textSelectView(), {0, 0}, {{20, 30}, {120, 80}});
            ASSERT_EQ(recorder_.sent.size(), 1); // drawn and handed over
            // The flush result is ignored, since in both cases the write is expected not to happen
            // or to fail.
            qn::MuPostilParserTool::flush(c->manager); // the write that fails, if it was taken
            EXPECT_TRUE(c->manager->sections.isEmpty());
            EXPECT_TRUE(c->underlines[0].isEmpty());
            qn::test::settleEngineQueue();
            EXPECT_TRUE(view->textSelectView()->postilRects().isEmpty()); // not left on the page
        }
        QStringList told;
        // The notice given when the store is read names the store's path through its %1.
        if (!tc.atOpen.isEmpty())
            told << tc.atOpen.arg(path);
        told << tc.perFigure << tc.perFigure; // each figure refused is told
        // The return value is not checked. The following delivery and the exact comparison catch
        // both missing and extra notices.
        qn::test::waitUntil([&] { return notices.size() >= told.size(); });
        ASSERT_TRUE(qn::test::deliverPostedSoFar()); // and none beyond them
        EXPECT_EQ(notices, told);
        // scroll is declared after c, so it is destroyed first at the end of each pass; clearing
        // backView here keeps c from pointing at it.
        c->backView = nullptr;
        // The first case still has a folder at the store path, and the second still has the file
        // at its first size, so neither store was rewritten.
        EXPECT_EQ(QFileInfo(path).isDir(), tc.store.isEmpty());
        if (!tc.store.isEmpty()) {
            EXPECT_EQ(QFileInfo(path).size(), tc.store.size());
        }
    }
    qn::setSaveFailureSink({});
}

TEST_F(DrawingToolsTest, MarkupAndNoteToolsWorkOnTheSelection)
{
    qn::MuPageView *view = pageViewAt(1);
    ASSERT_NE(view, nullptr);
    qn::MuTextSelectView *overlay = view->textSelectView();
    MuPostilConfig &config = MuPostilConfig::defaultConfig();

    // A click with the highlight tool: no selection, no highlight.
    config.setPostilConfigType(qn::kPostilHighlight);
    // A click with no moves selects no text, so the highlight tool sends nothing.
    gesture(overlay, {30, 30}, {});
    EXPECT_TRUE(recorder_.sent.isEmpty());
    // A drag over the first line: highlighted, the selection ended.
    gesture(overlay, {10, 25}, {{10, 25}, {150, 35}});
    ASSERT_EQ(recorder_.sent.size(), 1);
    EXPECT_EQ(recorder_.sent[0].what, "highlight");
    EXPECT_EQ(recorder_.sent[0].payload.size(), 1);
    EXPECT_FALSE(overlay->hasSelection());

    // The note tool: 0.6 right and 0.4 down is not a drag; 0.5 down is.
    recorder_.sent.clear();
    config.setPostilConfigType(qn::kPostilNote);
    // A move of 0.6 right and 0.4 down stays below the drag threshold, so the note tool neither
    // sends anything nor sets its drag flag.
    gesture(overlay, {30, 30}, {{30, 30}, {30.6, 30.4}});
    EXPECT_TRUE(recorder_.sent.isEmpty());
    EXPECT_EQ(config.postilConfigType(), unsigned(qn::kPostilNote));
    // A move of 0.5 down counts as a drag, and the drag flag is added to the tool code while the
    // button is still held.
    pressAndDrag(overlay, {30, 30}, {{30, 30}, {30.6, 30.5}});
    EXPECT_EQ(config.postilConfigType(), unsigned(qn::kPostilNote | qn::kPostilNoteDrag));
    // This release is sent again below, after the tool has been changed mid-drag.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(30.6, 30.5), overlay->mapToGlobal(QPointF(30.6, 30.5)),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &up);
    ASSERT_EQ(recorder_.sent.size(), 1);
    EXPECT_EQ(recorder_.sent[0].what, "note");
    EXPECT_EQ(config.postilConfigType(), unsigned(qn::kPostilNote)); // the flag goes at the release

    // The tool current at the release decides, and every gesture's state
    // goes with the release.
    recorder_.sent.clear();
    // The rectangle is dragged without a release and the tool is then switched to ellipse. The
    // ellipse has no gesture of its own, so the release sends nothing, and it still clears the
    // rectangle's state.
    config.setPostilConfigType(qn::kPostilRectangle);
    pressAndDrag(overlay, {0, 0}, {{10, 10}, {80, 60}});
    EXPECT_EQ(overlay->rectEnd(), QPointF(80, 60));
    config.setPostilConfigType(qn::kPostilEllipse);
    QCoreApplication::sendEvent(overlay, &up);
    EXPECT_TRUE(recorder_.sent.isEmpty());
    EXPECT_TRUE(noGestureLeft(overlay));
}

TEST_F(DrawingToolsTest, PreviewsFollowTheDrag)
{
    qn::MuPageView *view = pageViewAt(2);
    ASSERT_NE(view, nullptr);
    // The page is loaded and the engine settled before grabbing, so the preview is painted over a
    // rendered white page.
    view->loadPageWithSize(QSizeF(300, 300));
    qn::test::settleEngineQueue();
    qn::MuTextSelectView *overlay = view->textSelectView();
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    config.setShapeLineColorStr("#0000FF");
    config.setShapeLineOpacityStr("0.5");
    config.setShapeLineWidthStr("2.0");
    // Blue at opacity 0.5 over white gives about (127, 127, 255). near allows up to 3 per channel
    // for rounding.
    const QRgb halfBlue = qRgb(127, 127, 255);
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
               std::abs(qBlue(a) - qBlue(b)) <= 3;
    };
    auto image = [&] { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); };

    // A rectangle from page (150, 150) to (250, 250), stroked, not filled,
    // at the shape opacity; a page point p is the pixel 2p at zoom 2.
    config.setPostilConfigType(qn::kPostilRectangle);
    // At zoom 2, view (300, 300) to (500, 500) is page (150, 150) to (250, 250). Pixel (400, 300)
    // lies on the top edge, (300, 400) on the left edge, and (400, 400) at the unfilled centre.
    pressAndDrag(overlay, {300, 300}, {{300, 300}, {400, 400}, {500, 500}});
    QImage shot = image();
    EXPECT_TRUE(near(shot.pixel(400, 300), halfBlue)) << std::hex << shot.pixel(400, 300);
    EXPECT_TRUE(near(shot.pixel(300, 400), halfBlue));
    EXPECT_TRUE(qn::test::isWhite(shot.pixel(400, 400)));
    // A click with no move sends nothing and clears the preview, so the edge pixel is white again.
    gesture(overlay, {0, 0}, {}); // a click ends it: nothing sent, the preview gone
    EXPECT_TRUE(qn::test::isWhite(image().pixel(400, 300)));

    // An arrow along y = 200: its shaft and its head at the shape opacity.
    config.setPostilConfigType(qn::kPostilArrowLine);
    // View (100, 400) to (400, 400) is page (50, 200) to (200, 200). Pixel (300, 400) lies on the
    // shaft, at page (150, 200).
    pressAndDrag(overlay, {100, 400}, {{100, 400}, {400, 400}});
    shot = image();
    EXPECT_TRUE(near(shot.pixel(300, 400), halfBlue)) << std::hex << shot.pixel(300, 400);
    // The head's tip is 20 units past the end: (220, 200).
    EXPECT_TRUE(near(shot.pixel(2 * 212, 400), halfBlue)) << std::hex << shot.pixel(2 * 212, 400);
    // Page x 225 lies beyond the head's tip at 220, so that pixel must be white.
    EXPECT_TRUE(qn::test::isWhite(shot.pixel(2 * 225, 400)));
    gesture(overlay, {0, 0}, {});

    // The pen, opaque in its own colour and width, drawn below the pointer.
    config.setStrokesColorStr("#00C000");
    config.setStrokesWidthStr("4.0");
    config.setPostilConfigType(qn::kPostilPen);
    pressAndDrag(overlay, {101, 89}, {{101, 89}, {301, 89}});
    shot = image();
    // View (101, 89) + (-1, 11) = (100, 100): page (50, 50) to (150, 50).
    EXPECT_TRUE(near(shot.pixel(200, 100), qRgb(0, 0xC0, 0))) << std::hex << shot.pixel(200, 100);
    // Width 4 at zoom 2 covers 4 pixels on each side of the stroke's row 100, so row 96 is on the
    // stroke and row 90 is off it.
    EXPECT_TRUE(near(shot.pixel(200, 96), qRgb(0, 0xC0, 0)));
    EXPECT_TRUE(qn::test::isWhite(shot.pixel(200, 90)));
    // The press point and the far move: a move onto the press point adds none.
    EXPECT_EQ(overlay->strokes().size(), 2);
}

// Every pattern of events a hand makes reaches the figure whole: a pen
// stroke holds its press point, each move and its release point; a shape
// spans press to release however few moves came between (moves that
// arrive together reach the view as one); a press and a release with no
// move between draw nothing.
TEST_F(DrawingToolsTest, EachEventPatternDrawsFromPressToRelease)
{
    // At zoom 4, view points divided by 4 give page points. The pen also adds its (-1, 11) offset
    // before dividing.
    constexpr double zoom = 4;
    // Returns count points, each one step past the last, from from + step up to from + count *
    // step. The press point itself is not included.
    const auto moves = [](QPointF from, QPointF step, int count) {
        QList<QPointF> out;
        for (int i = 1; i <= count; ++i)
            out << from + i * step;
        return out;
    };
    const struct {
        const char *what;
        unsigned tool;
        QPointF press;
        QList<QPointF> moves;
        QPointF release;
        const char *sent; // nullptr: nothing drawn
    } cases[] = {
        {"pen, press and release", qn::kPostilPen, {400, 400}, {}, {400, 400}, nullptr},
        {"pen, released elsewhere with no move", qn::kPostilPen, {400, 400}, {}, {600, 500}, nullptr},
        {"pen, one move released there", qn::kPostilPen, {400, 400}, {{480, 440}}, {480, 440}, "pen"},
        {"pen, one move released further on", qn::kPostilPen, {400, 400}, {{480, 440}}, {560, 480}, "pen"},
        {"pen, twelve moves", qn::kPostilPen, {400, 400}, moves({400, 400}, {20, 8}, 12), {640, 496}, "pen"},
        {"pen, twelve moves released further on", qn::kPostilPen, {400, 400}, moves({400, 400}, {20, 8}, 12),
         {700, 520}, "pen"},
        {"rectangle, press and release", qn::kPostilRectangle, {1000, 876}, {}, {1000, 876}, nullptr},
        {"rectangle, released elsewhere with no move", qn::kPostilRectangle, {1000, 876}, {}, {1240, 906}, nullptr},
        {"rectangle, one move released there", qn::kPostilRectangle, {1000, 876}, {{1240, 906}}, {1240, 906}, "rect"},
        {"rectangle, through the middle", qn::kPostilRectangle, {1000, 876}, {{1120, 891}, {1240, 906}}, {1240, 906},
         "rect"},
        {"rectangle, one move released further on", qn::kPostilRectangle, {1000, 876}, {{1120, 891}}, {1240, 906},
         "rect"},
        {"rectangle, twelve moves", qn::kPostilRectangle, {100, 100}, moves({100, 100}, {30, 20}, 12), {460, 340},
         "rect"},
        {"ellipse, one move", qn::kPostilEllipse, {200, 240}, {{600, 500}}, {600, 500}, "circle"},
        {"ellipse, released elsewhere with no move", qn::kPostilEllipse, {200, 240}, {}, {600, 500}, nullptr},
        {"line, one move released further on", qn::kPostilStraightLine, {200, 240}, {{400, 300}}, {600, 500}, "line"},
        {"line, twelve moves", qn::kPostilStraightLine, {200, 240}, moves({200, 240}, {10, 5}, 12), {320, 300}, "line"},
        {"arrow, one move", qn::kPostilArrowLine, {200, 240}, {{600, 500}}, {600, 500}, "arrow"},
        {"arrow, press and release", qn::kPostilArrowLine, {200, 240}, {}, {200, 240}, nullptr},
    };
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    const auto page = [](QPointF view) { return view / zoom; };
    const auto penPage = [](QPointF view) { return (view + QPointF(-1, 11)) / zoom; };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        host_ = std::make_unique<QWidget>();
        qn::MuPageView *view = pageViewAt(zoom);
        ASSERT_NE(view, nullptr);
        qn::MuTextSelectView *overlay = view->textSelectView();
        recorder_.sent.clear();
        config.setPostilConfigType(tc.tool);

        pressAndDrag(overlay, tc.press, tc.moves);
        QMouseEvent up(QEvent::MouseButtonRelease, tc.release, overlay->mapToGlobal(tc.release), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &up);

        EXPECT_TRUE(noGestureLeft(overlay));
        if (!tc.sent) {
            EXPECT_TRUE(recorder_.sent.isEmpty());
            continue;
        }
        QList<QPointF> expected;
        if (tc.tool == qn::kPostilPen) {
            expected << penPage(tc.press);
            for (const QPointF &m : tc.moves)
                expected << penPage(m);
            // The release is added only when it differs from the last move. Every pen case that
            // gets this far has at least one move, so last() has something to return.
            if (tc.release != tc.moves.last())
                expected << penPage(tc.release);
        } else if (tc.tool & (qn::kPostilRectangle | qn::kPostilEllipse)) {
            // The press and release span the shape, and normalized orders its corners. For
            // example, (1000, 876) and (1240, 906) become page (250, 219) with size 60 by 7.5.
            const QRectF spanned = QRectF(page(tc.press), page(tc.release)).normalized();
            expected << spanned.topLeft() << QPointF(spanned.width(), spanned.height());
        } else {
            // Lines and arrows send only the press and release points, whatever moves came
            // between.
            expected << page(tc.press) << page(tc.release);
        }
        ASSERT_EQ(recorder_.sent.size(), 1);
        EXPECT_EQ(recorder_.sent[0].what, tc.sent);
        EXPECT_EQ(recorder_.sent[0].payload, expected);
    }
}

TEST_F(DrawingToolsTest, ThePagesCursorIsThePenOnlyForThePen)
{
    qn::MuScrollView scroll;
    qn::MuBackView *back = scroll.documentView();
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    const struct {
        unsigned code;
        bool pen;
    } cases[] = {{1, true}, {0, false}, {4, false}, {1 | 4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        config.setPostilConfigType(c.code);
        // The cursor is worked out again from the current tool code.
        back->resetCursorRects();
        if (c.pen) {
            EXPECT_EQ(back->cursor().shape(), Qt::BitmapCursor);
            EXPECT_FALSE(back->cursor().pixmap().isNull());
            EXPECT_EQ(back->cursor().hotSpot(), qn::MuBackView::kPenHotSpot);
        } else {
            EXPECT_EQ(back->cursor().shape(), Qt::ArrowCursor);
        }
    }

    // The page menu's tools go through the window, and the cursor follows.
    struct Window : qn::MuToolViewDegate {
        // The window answers only the two writing-mode messages, and sets the tool code to 1 on
        // entry and 0 on exit.
        bool answers(Message m) const override { return m == Message::entryWritingModel || m == Message::exitWritingModel; }
        void entryWritingModel() override { MuPostilConfig::defaultConfig().setPostilConfigType(1); }
        void exitWritingModel() override { MuPostilConfig::defaultConfig().setPostilConfigType(0); }
    } window;
    config.setPostilConfigType(0);
    qn::MuDocumentController c;
    c.backView = back;
    c.delegate = &window;
    ASSERT_TRUE(c.answers(qn::MuPageViewDelegate::Message::entryWritingModelPageView));
    // The controller passes entry on to its delegate, which sets code 1. The back view's cursor
    // then becomes the pen without a separate resetCursorRects call in the test.
    c.entryWritingModelPageView(nullptr);
    EXPECT_EQ(config.postilConfigType(), 1u);
    EXPECT_EQ(back->cursor().shape(), Qt::BitmapCursor);
    c.exitWritingModelPageView(nullptr);
    EXPECT_EQ(config.postilConfigType(), 0u);
    EXPECT_EQ(back->cursor().shape(), Qt::ArrowCursor);
    // A window that does not answer sets no code; the annotation toolbar's
    // press of its shape button does (the palette's shape, the rectangle).
    c.entryRectangularModelPageView(nullptr);
    EXPECT_EQ(config.postilConfigType(), 4u);
    config.setPostilConfigType(0);
    c.backView = nullptr;
    c.delegate = nullptr;
}

// The cases expect a width and colour change to reach the strokes settings under code 1, the shape
// settings under 4 or 8, and neither under 16 or 0. An untouched setting keeps its default, "1.0"
// or "#FF6630".
TEST_F(DrawingToolsTest, WidthAndColourGoToTheCurrentTool)
{
    qn::MuDocumentController c;
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    const struct {
        unsigned code;
        const char *strokes, *shape; // the widths afterwards
    } cases[] = {{1, "7", "1.0"}, {4, "1.0", "7"}, {8, "1.0", "7"}, {16, "1.0", "1.0"}, {0, "1.0", "1.0"}};
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.code);
        config.init();
        config.setPostilConfigType(tc.code);
        c.strokePostilChangeWidth(7, nullptr);
        c.strokePostilChangeColor("#ABCDEF", nullptr);
        EXPECT_EQ(config.strokesWidthStr(), tc.strokes);
        EXPECT_EQ(config.shapeLineWidthStr(), tc.shape);
        // The colour follows the same target as the width, so a width of "7" marks where "#ABCDEF"
        // went.
        EXPECT_EQ(config.strokesColorStr(), QString(tc.strokes) == "7" ? "#ABCDEF" : "#FF6630");
        EXPECT_EQ(config.shapeLineColorStr(), QString(tc.shape) == "7" ? "#ABCDEF" : "#FF6630");
    }
}

// A straight pen stroke is written, and drawn again in the next opening.
TEST_F(DrawingToolsTest, AHorizontalPenStrokeIsDrawnAgainAfterReopening)
{
    qn::test::writeScreenInfo(900, 840);
    const QString path = qn::test::writePageViewPdf(dir_ + "/reopen.pdf", {kPage, kPage});
    QDir(qn::cacheFolder() + "/reopen").removeRecursively();
    std::unique_ptr<qn::MuDocumentController> c;
    qn::MuPageView *page = qn::test::openShownFirstPage(c, path, "reopen");
    ASSERT_NE(page, nullptr);
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    config.setPostilConfigType(qn::kPostilPen);
    config.setStrokesWidthStr("3.0");
    config.setStrokesColorStr("#0000FF");
    // The geometry maps page points to widget points for the page as shown, so the drag and the
    // pixel checks can be given in page terms.
    const qn::PageGeometry geometry(page->pageSize(), QSizeF(page->size()));
    // Drawn where the page point (40..200, 150) is, given the pen's offset.
    const QPointF from = geometry.toWidget({40, 150}) - QPointF(-1, 11);
    const QPointF to = geometry.toWidget({200, 150}) - QPointF(-1, 11);
    // The first move repeats the press point and adds nothing. The middle and last moves give a
    // straight horizontal stroke from x 40 to x 200.
    gesture(page->textSelectView(), from, {from, (from + to) / 2, to});
    qn::test::settleEngineQueue();
    ASSERT_EQ(c->underlines[0].size(), 1);
    // The stroke's record passes the write test, which a straight, zero-height stroke needs in
    // order to be written at all.
    EXPECT_TRUE(postil::passesWriteTest(*c->underlines[0][0]));
    // Page (120, 150) lies in the middle of the stroke, and the same widget point is checked after
    // reopening.
    const QPoint onStroke = geometry.toWidget({120, 150}).toPoint();
    const QImage first = page->grab().toImage();
    const QRgb drawn = first.pixel(onStroke);
    EXPECT_LT(qRed(drawn), 100);
    EXPECT_GT(qBlue(drawn), 200);
    // The config is reset before reopening, so the colour and width drawn then must come from the
    // stored record.
    config.init();

    page = qn::test::reopenWithOneAnnotation(c, path, "reopen");
    ASSERT_NE(page, nullptr);
    const QImage second = page->grab().toImage();
    EXPECT_EQ(second.pixel(onStroke), drawn);
    // The whole reopened page must match the first grab, not only the pixel on the stroke.
    EXPECT_EQ(second, first);
}
