// The annotation toolbar, its buttons and press table, the style
// palettes and their swatches, the tool-state wiring of palette values,
// the artwork, and importing an exported annotation file.
#include "DocBase64.h"
#include "MuColorButton.h"
#include "MuColorPanel.h"
#include "MuNotePaletteView.h"
#include "MuNoteToolButton.h"
#include "MuNoteToolView.h"
#include "MuPostilConfig.h"
#include "MuPostilParserTool.h"
#include "NamedImages.h"
#include "NoteArtwork.h"
#include "NoteToolTable.h"
#include "PXMButton.h"
#include "PXMToolButton.h"
#include "PostilImport.h"
#include "PostilStoreFormat.h"
#include "TestEnv.h"
#include "support_events.h"
#include "support_postil.h"

#include <QColorDialog>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QSvgRenderer>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

using namespace qn;
namespace t = qn::test;

namespace {

// Collects every buttonClickBlock call in order as a (selected, name) pair, so a test can count
// the toolbar's reports and compare each one.
struct Reports {
    std::vector<std::pair<bool, QString>> calls;
    // Replaces whatever callback the bar had. The lambda captures this, so the Reports must
    // outlive every click made on the bar after attaching.
    void attach(MuNoteToolView &bar)
    {
        bar.buttonClickBlock = [this](bool selected, const QString &name) { calls.emplace_back(selected, name); };
    }
};

// Looks only at bar.buttons, which the toolbar test finds to hold seven of the ten buttons. A
// selected import button is therefore missed here and has to be checked directly.
QStringList selectedTools(const MuNoteToolView &bar)
{
    QStringList out;
    // The names come out in the order of bar.buttons, so a result holding one name compares equal
    // to a one-element list no matter where that button sits.
    for (MuNoteToolButton *b : bar.buttons) {
        if (b->selected())
            out << b->objectName();
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// The press table, without widgets

TEST(NoteToolTable, PressesSetCodesAndPalettes)
{
    // In the cases below, the four flags act as toolbar shown, colour palette shown, stroke
    // palette shown and shape palette shown, and the last field is the tool code. hidden has every
    // flag off and code 0.
    const NoteToolState hidden{};
    // The pen's state: toolbar and stroke palette showing, code 1.
    const NoteToolState strokeShowing{true, false, true, false, 1};
    const NoteToolState shapeShowing{true, false, false, true, 8};
    const NoteToolState colourShowing{true, true, false, false, 512};
    // One press: the state before it, whether the button reports selected, its name, and the shape
    // word read from the shape palette, followed by the expected state and command.
    struct Case {
        const char *what;
        NoteToolState before;
        bool selected;
        const char *name;
        const char *shape;
        NoteToolState after;
        NoteToolCommand command;
    };
    const Case cases[] = {
        {"highlight shows colour", strokeShowing, true, "highlightButton", "rectpostil", {true, true, false, false, 512},
         NoteToolCommand::None},
        {"underline", hidden, true, "underlineButton", "", {true, true, false, false, 256}, NoteToolCommand::None},
        {"strike-out", hidden, true, "deletelineButton", "", {true, true, false, false, 2048}, NoteToolCommand::None},
        {"wavy", hidden, true, "wavylineButton", "", {true, true, false, false, 1024}, NoteToolCommand::None},
        {"note", hidden, true, "noteButton", "", {true, true, false, false, 64}, NoteToolCommand::None},
        {"pen while stroke shows", strokeShowing, true, "penButton", "", {true, false, true, false, 1},
         NoteToolCommand::None},
        {"pen leaves shown palettes alone", NoteToolState{true, true, true, false, 0}, true, "penButton", "",
         {true, true, true, false, 1}, NoteToolCommand::None},
        {"shape reads the palette", hidden, true, "shapeButton", "circlepostil", {true, false, false, true, 8},
         NoteToolCommand::None},
        {"shape line", hidden, true, "shapeButton", "straightLinePostil", {true, false, false, true, 16},
         NoteToolCommand::None},
        {"shape arrow", hidden, true, "shapeButton", "arrowLinePostil", {true, false, false, true, 32},
         NoteToolCommand::None},
        {"unknown shape word", hidden, true, "shapeButton", "hexagon", {true, false, false, true, 4},
         NoteToolCommand::None},
        {"export keeps the code", shapeShowing, true, "exportNotesButton", "", {true, true, false, false, 8},
         NoteToolCommand::Export},
        {"save keeps the code", shapeShowing, true, "saveNoteButton", "", {true, true, false, false, 8},
         NoteToolCommand::Save},
        {"import, selected", colourShowing, true, "importNotesButton", "", colourShowing, NoteToolCommand::Import},
        {"import, released", colourShowing, false, "importNotesButton", "", colourShowing, NoteToolCommand::Import},
        {"release hides all", NoteToolState{true, true, true, true, 512}, false, "highlightButton", "",
         {true, false, false, false, 0}, NoteToolCommand::None},
        {"release shows the toolbar", NoteToolState{false, false, false, true, 4}, false, "shapeButton", "",
         {true, false, false, false, 0}, NoteToolCommand::None},
        {"unknown name", hidden, true, "mystery", "", {true, true, false, false, 0}, NoteToolCommand::None},
    };
    // Each case starts from its own before state; nothing carries over between cases. The what
    // text labels any failure.
    for (const Case &c : cases) {
        const NoteToolPressResult r =
            pressNoteTool(c.before, c.selected, QString::fromLatin1(c.name), QString::fromLatin1(c.shape));
        EXPECT_EQ(r.state, c.after) << c.what;
        EXPECT_EQ(r.command, c.command) << c.what;
    }
    // The pen cursor needs the code to be exactly 1. Here 1|4 = 5 shows that a pen bit combined
    // with another code does not count.
    EXPECT_TRUE(showsPenCursor(1));
    EXPECT_FALSE(showsPenCursor(0));
    EXPECT_FALSE(showsPenCursor(1 | 4));
}

// savePaletteValues must write colour, opacity and, where given, width only into the fields of the
// tool the config's current code selects. Every other field has to stay unchanged.
TEST(NoteToolTable, PaletteValuesGoToTheCurrentTool)
{
    // The shared default config is changed here, so it is reset before each case and again at the
    // end, and other tests see default values.
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    // A width of nullopt stands for the colour palette, which has no width. The expect list names
    // the only getters whose text may change.
    struct Case {
        unsigned code;
        std::optional<double> width;
        // getters of the fields that must change, with their new texts
        std::vector<std::tuple<QString (MuPostilConfig::*)() const, QString>> expect;
    };
    // Worked values: opacity 0.3 is stored as "0.30". Width 2.25 becomes "2.2", 1.26 becomes
    // "1.3", and 3.0 stays "3.0". Code 192 = 128|64 reaches the note fields, while 128 alone and 0
    // change nothing. Arrow (32) writes the same shapeLine fields as circle (8). Underline ignores
    // the width it is given.
    const Case cases[] = {
        {512, std::nullopt, {{&MuPostilConfig::highlightColorStr, "#23CCFD"}, {&MuPostilConfig::highlightOpacityStr, "0.30"}}},
        {256, 2.0, {{&MuPostilConfig::underlineColorStr, "#23CCFD"}, {&MuPostilConfig::underlineOpacityStr, "0.30"}}},
        {1024, std::nullopt, {{&MuPostilConfig::wavylineColorStr, "#23CCFD"}, {&MuPostilConfig::wavylineOpacityStr, "0.30"}}},
        {2048, std::nullopt, {{&MuPostilConfig::deletelineColorStr, "#23CCFD"}, {&MuPostilConfig::deletelineOpacityStr, "0.30"}}},
        {192, std::nullopt, {{&MuPostilConfig::noteColorStr, "#23CCFD"}, {&MuPostilConfig::noteOpacityStr, "0.30"}}},
        {1, 2.25, {{&MuPostilConfig::strokesColorStr, "#23CCFD"}, {&MuPostilConfig::strokesOpacityStr, "0.30"},
                   {&MuPostilConfig::strokesWidthStr, "2.2"}}},
        // the colour palette keeps the width
        {1, std::nullopt, {{&MuPostilConfig::strokesColorStr, "#23CCFD"}, {&MuPostilConfig::strokesOpacityStr, "0.30"}}},
        {8, 3.0, {{&MuPostilConfig::shapeLineColorStr, "#23CCFD"}, {&MuPostilConfig::shapeLineOpacityStr, "0.30"},
                  {&MuPostilConfig::shapeLineWidthStr, "3.0"}}},
        {32, 1.26, {{&MuPostilConfig::shapeLineColorStr, "#23CCFD"}, {&MuPostilConfig::shapeLineOpacityStr, "0.30"},
                   {&MuPostilConfig::shapeLineWidthStr, "1.3"}}},
        {0, 4.0, {}},
        {128, 4.0, {}},
    };
    // Eighteen getters, including the normal ones that no case expects to change. Checking all of
    // them catches a write that lands in the wrong tool's fields.
    const std::vector<QString (MuPostilConfig::*)() const> all = {
        &MuPostilConfig::strokesColorStr,    &MuPostilConfig::strokesWidthStr,     &MuPostilConfig::strokesOpacityStr,
        &MuPostilConfig::shapeLineColorStr,  &MuPostilConfig::shapeLineWidthStr,   &MuPostilConfig::shapeLineOpacityStr,
        &MuPostilConfig::underlineColorStr,  &MuPostilConfig::underlineOpacityStr, &MuPostilConfig::highlightColorStr,
        &MuPostilConfig::highlightOpacityStr, &MuPostilConfig::wavylineColorStr,   &MuPostilConfig::wavylineOpacityStr,
        &MuPostilConfig::deletelineColorStr, &MuPostilConfig::deletelineOpacityStr, &MuPostilConfig::noteColorStr,
        &MuPostilConfig::noteOpacityStr,     &MuPostilConfig::normalColorStr,      &MuPostilConfig::normalOpacityStr};
    // Per case: reset, set the code, snapshot every field, save, then expect each field to equal
    // its snapshot unless the case names it.
    for (const Case &c : cases) {
        config.init();
        config.setPostilConfigType(c.code);
        std::vector<QString> before;
        for (auto getter : all)
            before.push_back((config.*getter)());
        savePaletteValues(config, QStringLiteral("#23CCFD"), 0.3, c.width);
        for (size_t i = 0; i < all.size(); ++i) {
            QString expected = before[i];
            // A field is matched by comparing member pointers, so an expected text applies only to
            // the exact getter listed.
            for (const auto &[getter, text] : c.expect) {
                if (getter == all[i])
                    expected = text;
            }
            // i indexes all, so "field i" in a failure message points at that list.
            EXPECT_EQ((config.*all[i])(), expected) << "code " << c.code << " field " << i;
        }
    }
    config.init();
}

TEST(NoteToolTable, ShapeWords)
{
    EXPECT_EQ(shapeIndexOfWord("circlepostil"), 1);
    EXPECT_EQ(shapeIndexOfWord("arrowLinePostil"), 3);
    // Matching is case-sensitive. An unrecognised word gives 0, the same index as the rectangle.
    EXPECT_EQ(shapeIndexOfWord("CIRCLEPOSTIL"), 0);
    EXPECT_EQ(shapeWordAt(2), "straightLinePostil");
    // Indexes outside 0 to 3, above or below, fall back to "rectpostil", just as the empty word
    // gives 4, the rectangle's tool code in the press table.
    EXPECT_EQ(shapeWordAt(7), "rectpostil");
    EXPECT_EQ(shapeWordAt(-1), "rectpostil");
    EXPECT_EQ(toolCodeOfShapeWord(""), 4u);
    EXPECT_EQ(fixedText(2.25, 1), "2.2"); // as printf rounds a tie
    // 0.375 is also an exact binary tie. Half-to-even rounding takes it up to 0.38 because 7 is
    // odd, whereas 2.25 goes down to 2.2 because 2 is even.
    EXPECT_EQ(fixedText(0.375, 2), "0.38");
}

// ---------------------------------------------------------------------------
// The toolbar

TEST(NoteToolView, EachButtonReportsItsFlagAndName)
{
    // A 1000 px wide bar gives each of its ten buttons a 100 px slot, as the geometry check in the
    // loop expects.
    MuNoteToolView bar(QRect(0, 0, 1000, 40));
    bar.show();
    Reports reports;
    reports.attach(bar);
    // allButtons holds all ten buttons; buttons holds only the seven tools that selectedTools
    // inspects.
    ASSERT_EQ(bar.allButtons().size(), 10);
    ASSERT_EQ(bar.buttons.size(), 7);
    // Captions in row order: import, export, save, then the seven tools.
    const char *captions[] = {"导入", "导出", "保存", "高亮", "下划线", "删除线", "波浪线", "画笔", "形状", "笔记"};
    // Each button, clicked for the first time, must report exactly once with selected true and its
    // reportedName. Clicking a tool deselects the one before it.
    for (int i = 0; i < 10; ++i) {
        MuNoteToolButton *b = bar.allButtons()[i];
        EXPECT_EQ(b->geometry(), QRect(100 * i, 0, 100, 40));
        EXPECT_EQ(b->titleValue(), QString::fromUtf8(captions[i]));
        reports.calls.clear();
        t::clickCentre(b);
        ASSERT_EQ(reports.calls.size(), 1u) << i;
        EXPECT_TRUE(reports.calls[0].first) << i;
        EXPECT_EQ(reports.calls[0].second, MuNoteToolView::reportedName(i));
    }
    // Reported names for the first two buttons, which differ from their selection names (see
    // selectButtonType below).
    EXPECT_EQ(MuNoteToolView::reportedName(0), "importNotesButton");
    EXPECT_EQ(MuNoteToolView::reportedName(1), "exportNotesButton");
    // Only the last tool stays selected.
    EXPECT_EQ(selectedTools(bar), QStringList{"noteButton"});

    // A selected tool clicked again reports NO.
    reports.calls.clear();
    // The note button is already selected from the loop, so this click deselects it and reports
    // false.
    t::clickCentre(bar.noteButton);
    ASSERT_EQ(reports.calls.size(), 1u);
    EXPECT_EQ(reports.calls[0], std::make_pair(false, QStringLiteral("noteButton")));
}

TEST(NoteToolView, OneToolAtATime)
{
    // Checks the order inside a click: the previous tool is deselected before the new tool's
    // callback runs.
    MuNoteToolView bar(QRect(0, 0, 1000, 40));
    bar.show();
    t::clickCentre(bar.highlightButton);
    // The highlight is already deselected when the pen's callback runs.
    bool highlightWhenCalled = true;
    // The lambda captures bar by reference and only reads the highlight button's current state.
    bar.buttonClickBlock = [&](bool selected, const QString &name) {
        highlightWhenCalled = bar.highlightButton->selected();
        EXPECT_TRUE(selected);
        EXPECT_EQ(name, "penButton");
    };
    // highlightWhenCalled is overwritten inside the callback, so staying true would mean the
    // callback never ran or ran too early.
    t::clickCentre(bar.penButton);
    EXPECT_FALSE(highlightWhenCalled);
    EXPECT_EQ(selectedTools(bar), QStringList{"penButton"});

    // Import, export and save deselect every tool and toggle themselves.
    Reports reports;
    // Attaching Reports replaces the checking lambda above, which captured locals of this test.
    reports.attach(bar);
    // Two clicks on import: the first selects and reports true, the second toggles it back and
    // reports false. No tool stays selected.
    t::clickCentre(bar.importButton);
    t::clickCentre(bar.importButton);
    EXPECT_TRUE(selectedTools(bar).isEmpty());
    ASSERT_EQ(reports.calls.size(), 2u);
    EXPECT_EQ(reports.calls[0], std::make_pair(true, QStringLiteral("importNotesButton")));
    EXPECT_EQ(reports.calls[1], std::make_pair(false, QStringLiteral("importNotesButton")));

    // Selection names: the import button's is not its reported name.
    bar.selectButtonType("importNotesButton");
    EXPECT_FALSE(bar.importButton->selected());
    bar.selectButtonType("importButtonButton");
    EXPECT_TRUE(bar.importButton->selected());
    bar.selectButtonType("shapeButton");
    EXPECT_EQ(selectedTools(bar), QStringList{"shapeButton"});
    // An unknown name leaves the current selection untouched.
    bar.selectButtonType("nothing");
    EXPECT_EQ(selectedTools(bar), QStringList{"shapeButton"});
    // changeStateOfSelectButtonType keeps a button that is already selected, but naming another
    // tool here clears all of them.
    bar.changeStateOfSelectButtonType("shapeButton");
    EXPECT_EQ(selectedTools(bar), QStringList{"shapeButton"});
    bar.changeStateOfSelectButtonType("penButton");
    EXPECT_TRUE(selectedTools(bar).isEmpty());
    bar.selectButtonType("noteButton");
    bar.cancelAllSelectButton();
    EXPECT_TRUE(selectedTools(bar).isEmpty());
}

// A toolbar narrower than its row keeps every button reachable: those that
// fit stay in the row, left of the button at its end; the others move,
// working as they are, to the panel that button opens. Wide again, the row
// is whole and the button goes.
TEST(NoteToolView, ButtonsThatDoNotFitMoveToTheOverflowPanel)
{
    // At the full 1000 px all ten buttons fit, so the overflow button exists but stays hidden.
    MuNoteToolView bar(QRect(0, 0, 1000, 40));
    bar.show();
    // The overflow button sits at the end of the row, and every button left in the row must lie to
    // its left.
    QWidget *more = bar.overflowButton();
    ASSERT_NE(more, nullptr);
    EXPECT_FALSE(more->isVisible());
    const struct {
        int width;
        int inRow;
    } cases[] = {{999, 9}, {800, 7}, {450, 4}, {120, 0}};
    // Each width is checked on the same bar, so buttons must move back and forth between the row
    // and the panel as it narrows.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        bar.resize(c.width, 40);
        // drainEvents lets the resize and re-layout events run before the geometry is read.
        t::drainEvents();
        EXPECT_TRUE(more->isVisible());
        // geometry().right() is left + width − 1, so the overflow button ending inside the bar
        // means right ≤ width − 1.
        EXPECT_LE(more->geometry().right(), c.width - 1);
        int inRow = 0;
        for (MuNoteToolButton *b : bar.allButtons()) {
            // No button is ever hidden: each one is either a direct child of the bar in the row,
            // or a child of the overflow panel.
            EXPECT_FALSE(b->isHidden()) << b->objectName().toStdString();
            if (b->parentWidget() == &bar) {
                ++inRow;
                EXPECT_LT(b->geometry().right(), more->geometry().left()) << b->objectName().toStdString();
            } else {
                EXPECT_EQ(b->parentWidget(), bar.overflowPanel()) << b->objectName().toStdString();
                // The panel lives in its own popup window, so it closes when a click lands
                // elsewhere.
                EXPECT_TRUE(b->window()->windowFlags().testFlag(Qt::Popup));
            }
        }
        EXPECT_EQ(inRow, c.inRow);
    }

    // The shape tool from the panel reports and selects as in the row, and
    // the panel closes behind it.
    bar.resize(800, 40);
    t::drainEvents();
    ASSERT_EQ(bar.shapeButton->parentWidget(), bar.overflowPanel());
    // The panel opens only through the overflow button. The shape button inside it is then clicked
    // like any tool.
    t::clickCentre(more);
    ASSERT_TRUE(bar.overflowPanel()->isVisible());
    Reports reports;
    reports.attach(bar);
    t::clickCentre(bar.shapeButton);
    ASSERT_EQ(reports.calls.size(), 1u);
    EXPECT_EQ(reports.calls[0], std::make_pair(true, QStringLiteral("shapeButton")));
    EXPECT_EQ(selectedTools(bar), QStringList{"shapeButton"});
    // The tool's click closes the panel behind it.
    EXPECT_FALSE(bar.overflowPanel()->isVisible());

    // Back at 1000 px every button returns to the bar at its original 100 px slot, and the shape
    // button is still selected after the move.
    bar.resize(1000, 40);
    t::drainEvents();
    EXPECT_FALSE(more->isVisible());
    for (int i = 0; i < 10; ++i) {
        MuNoteToolButton *b = bar.allButtons()[i];
        EXPECT_EQ(b->parentWidget(), &bar);
        EXPECT_EQ(b->geometry(), QRect(100 * i, 0, 100, 40));
    }
    EXPECT_TRUE(bar.shapeButton->selected());
}

TEST(NoteToolView, PressReleasedOutsideDoesNothing)
{
    // A press followed by a release outside the button must not count as a click.
    MuNoteToolView bar(QRect(0, 0, 1000, 40));
    bar.show();
    Reports reports;
    reports.attach(bar);
    MuNoteToolButton *b = bar.underlineButton;
    // The press at (50,20) is inside the 100×40 button, so it shows the highlight state and the
    // blue caption.
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(b->buttonState(), PXMButton::StateHighlight);
    EXPECT_EQ(b->captionColor(), QColor("#157FFB"));
    // The release at (150,20) is past the right edge, so the button returns to normal, turns grey
    // and reports nothing.
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(150, 20));
    t::drainEvents();
    EXPECT_FALSE(b->selected());
    EXPECT_EQ(b->buttonState(), PXMButton::StateNormal);
    EXPECT_EQ(b->captionColor(), QColor("#666666"));
    EXPECT_TRUE(reports.calls.empty());

    // A selected button keeps its selected face while pressed.
    t::clickCentre(b);
    ASSERT_TRUE(b->selected());
    const QImage selectedFace = b->imageView->image().toImage();
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(b->buttonState(), PXMButton::StateSelected);
    EXPECT_EQ(b->imageView->image().toImage(), selectedFace);
    // The matching release finishes the press so no mouse grab is left pending when the test ends.
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(50, 20));
    t::drainEvents();
}

TEST(NoteToolView, ButtonFacesFollowTheState)
{
    // Every button has a non-null normal image. Selecting it switches both image and caption
    // colour, and deselecting restores the exact normal image.
    MuNoteToolView bar(QRect(0, 0, 1000, 40));
    bar.show();
    for (MuNoteToolButton *b : bar.allButtons()) {
        const QImage normal = b->imageView->image().toImage();
        ASSERT_FALSE(normal.isNull()) << b->objectName().toStdString();
        b->setSelected(true);
        const QImage selected = b->imageView->image().toImage();
        EXPECT_NE(normal, selected) << b->objectName().toStdString();
        EXPECT_EQ(b->captionColor(), QColor("#157FFB"));
        b->setSelected(false);
        EXPECT_EQ(b->imageView->image().toImage(), normal);
        // Icon and caption centred as one group.
        const QRect icon = b->imageView->geometry();
        EXPECT_EQ(icon.size(), QSize(20, 20));
        EXPECT_EQ(icon.top(), 10);
        const int groupLeft = icon.left();
        const int groupRight = b->titleLB->geometry().left() + b->titleLB->fontMetrics().horizontalAdvance(b->titleValue());
        // groupLeft + groupRight is twice the group's midpoint, and 100 is twice the button's
        // centre. A tolerance of 8 lets the midpoint sit at most 4 px off centre.
        EXPECT_LE(std::abs((groupLeft + groupRight) - 100), 8) << b->objectName().toStdString();
    }
}

TEST(NoteToolButton, MissingHoverImageKeepsTheIconShown)
{
    QWidget host;
    // The name that does not exist is given as the hover image; the other names are existing pen
    // images.
    auto *b = MuNoteToolButton::buttonWithFrame(QRect(0, 0, 100, 40), "x", "pen_tool_normal.png", "pen_tool_select.png",
                                                "no_such_image.png", "pen_tool_select.png", &host,
                                                [](PXMButton *) {}, &host);
    host.show();
    const QImage normal = b->imageView->image().toImage();
    // Hover with no image keeps the normal icon shown instead of an empty one, while the caption
    // still turns blue.
    b->setButtonState(PXMButton::StateHover);
    EXPECT_EQ(b->imageView->image().toImage(), normal);
    EXPECT_EQ(b->captionColor(), QColor("#157FFB"));
}

// ---------------------------------------------------------------------------
// Palettes

namespace {

// changes holds colour, opacity and width, with nullopt width from the colour view, which has no
// width. shapes holds each shape word reported by a tool button.
struct PaletteReports {
    std::vector<std::tuple<QString, double, std::optional<double>>> changes;
    std::vector<QString> shapes;
};

// Each overload replaces the view's callbacks. They capture r by reference, so r must outlive
// every report the view makes.
void attach(MuNoteColorView &v, PaletteReports &r)
{
    v.colorChangeBlock = [&r](const QString &c, double o) { r.changes.emplace_back(c, o, std::nullopt); };
}
void attach(MuNoteStrokeView &v, PaletteReports &r)
{
    v.strokeChangeBlock = [&r](const QString &c, double o, double w) { r.changes.emplace_back(c, o, w); };
}
void attach(MuNoteShapeView &v, PaletteReports &r)
{
    v.shapeChangeBlock = [&r](const QString &c, double o, double w) { r.changes.emplace_back(c, o, w); };
    // Shape choices go through their own callback, so choosing a shape adds nothing to changes.
    v.modeTypeChangeBlock = [&r](const QString &word) { r.shapes.push_back(word); };
}

} // namespace

TEST(NotePalettes, StartValuesAndLayout)
{
    // The three palette kinds share the base fields checked in the loop. Only their heights differ
    // here.
    MuNoteColorView colour(QRect(10, 85, 260, 200));
    MuNoteStrokeView stroke(QRect(10, 85, 260, 250));
    MuNoteShapeView shape(QRect(10, 85, 260, 300));
    // Cast to the common base so one loop checks the shared start values.
    for (MuNotePaletteView *p : {static_cast<MuNotePaletteView *>(&colour), static_cast<MuNotePaletteView *>(&stroke),
                                 static_cast<MuNotePaletteView *>(&shape)}) {
        EXPECT_EQ(p->titleLB->text(), "颜色管理");
        EXPECT_EQ(p->opacityTitleLB->text(), "不透明度");
        // Start values: colour #FC3333 and opacity 0.5, shown as slider 50 and "50%". There are
        // twelve swatches and none of them is selected.
        EXPECT_EQ(p->colorStr, "#FC3333");
        EXPECT_EQ(p->colorHexStrings.size(), 12);
        EXPECT_EQ(p->colorHexStrings.last(), "#FFFFFF");
        EXPECT_EQ(p->colorButtons.size(), 12);
        EXPECT_DOUBLE_EQ(p->opacityValue, 0.5);
        EXPECT_EQ(p->opacitySlider->value(), 50);
        EXPECT_EQ(p->opacityValueLB->text(), "50%");
        EXPECT_EQ(p->cancelButton->geometry(), QRect(225, 8, 25, 25));
        for (MuColorButton *b : p->colorButtons)
            EXPECT_FALSE(b->selected());
        // The last swatch holds white in colorHexStrings but is drawn clear, with alpha 0,
        // carrying the palette image that opens the colour dialog.
        EXPECT_FALSE(p->colorButtons[11]->paletteImage().isNull());
        EXPECT_EQ(p->colorButtons[11]->normalColor().alpha(), 0);
        // Every control lies inside the palette.
        for (QWidget *child : p->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(p->rect().contains(child->geometry())) << child->metaObject()->className();
    }
    // Swatches run six to a row with columns 40 px apart, so index 5 sits at 20 + 5×40 = 220. The
    // shape palette's rows start 70 px lower than the colour palette's, below its shape buttons at
    // y 50 with height 60.
    EXPECT_EQ(colour.colorButtons[6]->geometry(), QRect(20, 85, 25, 25));
    EXPECT_EQ(shape.colorButtons[5]->geometry(), QRect(220, 120, 25, 25));
    EXPECT_EQ(shape.colorButtons[11]->geometry(), QRect(220, 155, 25, 25));
    // The colour palette has no width slider at all, so code reading lineWidthSlider must allow
    // for null.
    EXPECT_EQ(colour.lineWidthSlider, nullptr);
    EXPECT_EQ(stroke.lineWidthTitleLB->text(), "线条宽度");
    EXPECT_EQ(stroke.lineWidthValueLB->text(), "1.0 pt");
    EXPECT_DOUBLE_EQ(shape.lineWidthValue, 1.0);
    ASSERT_EQ(shape.toolButtons.size(), 4);
    const char *captions[] = {"矩形", "圆形", "直线", "箭头"};
    for (int i = 0; i < 4; ++i) {
        // Shape tool buttons are 40 px wide and spaced 60 px apart from x 20. In order they are
        // rectangle, circle, line and arrow.
        EXPECT_EQ(shape.toolButtons[i]->geometry(), QRect(20 + 60 * i, 50, 40, 60));
        EXPECT_EQ(shape.toolButtons[i]->toolText(), QString::fromUtf8(captions[i]));
        EXPECT_FALSE(shape.toolButtons[i]->selected());
    }
    // The shape defaults to rectangle even though none of the tool buttons is marked selected yet.
    EXPECT_EQ(shape.buttonType(), "rectpostil");
}

TEST(NotePalettes, SlidersReportEveryValue)
{
    // Each slider change reports at once, carrying the palette's current colour.
    MuNoteColorView colour(QRect(10, 85, 260, 200));
    MuNoteStrokeView stroke(QRect(10, 85, 260, 250));
    PaletteReports rc, rs;
    attach(colour, rc);
    attach(stroke, rs);

    // Slider 37 gives opacity 0.37 and the label "37%". The colour view reports no width.
    colour.opacitySlider->setValue(37);
    ASSERT_EQ(rc.changes.size(), 1u);
    EXPECT_EQ(rc.changes[0], std::make_tuple(QStringLiteral("#FC3333"), 0.37, std::optional<double>()));
    EXPECT_EQ(colour.opacityValueLB->text(), "37%");

    // The stroke view also reports its current width, 1.0 at the start.
    stroke.opacitySlider->setValue(37);
    ASSERT_EQ(rs.changes.size(), 1u);
    EXPECT_EQ(rs.changes[0], std::make_tuple(QStringLiteral("#FC3333"), 0.37, std::optional<double>(1.0)));
    // The width slider is in hundredths: 225 gives 2.25, shown with one decimal as "2.2 pt".
    stroke.lineWidthSlider->setValue(225);
    ASSERT_EQ(rs.changes.size(), 2u);
    EXPECT_DOUBLE_EQ(*std::get<2>(rs.changes[1]), 2.25);
    EXPECT_EQ(stroke.lineWidthValueLB->text(), "2.2 pt");
    stroke.lineWidthSlider->setValue(500);
    EXPECT_EQ(stroke.lineWidthValueLB->text(), "5.0 pt");
    // QSlider clamps setValue to its range, so 0 ends at the minimum, which by the hundredths
    // scale is 100, giving width 1.0.
    stroke.lineWidthSlider->setValue(0); // the slider stops at 1
    EXPECT_DOUBLE_EQ(stroke.lineWidthValue, 1.0);
}

TEST(NotePalettes, SwatchesAndTheSharedColourDialog)
{
    // Two windows, each with a palette; the dialog goes with the window of
    // the palette that opened it.
    QWidget window1, window2;
    // The palettes are parented to the windows, and the windows delete them on leaving the test.
    auto &first = *new MuNoteColorView(QRect(10, 85, 260, 200), &window1);
    auto &second = *new MuNoteShapeView(QRect(10, 85, 260, 300), &window2);
    window1.show();
    window2.show();
    // QPointer lets the test delete the dialog it injected, whose parent the panel changes to each
    // window in turn.
    QPointer<QColorDialog> injected = new QColorDialog;
    QColorDialog &dialog = *injected;
    // A non-native dialog, so visibility, modality, parent and accept can be driven and read
    // directly.
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    // The injected dialog stays shared until it is cleared below. Clearing it before the delete
    // keeps later tests from reaching a deleted dialog.
    MuColorPanel::setSharedColorPanel(&dialog);
    PaletteReports r1, r2;
    attach(first, r1);
    attach(second, r2);

    // An ordinary swatch sets and reports its colour straight away without opening the dialog.
    t::clickCentre(first.colorButtons[3]);
    EXPECT_EQ(first.colorStr, "#23CCFD");
    ASSERT_EQ(r1.changes.size(), 1u);
    EXPECT_EQ(std::get<0>(r1.changes[0]), "#23CCFD");
    EXPECT_FALSE(dialog.isVisible());

    // The palette button: marked, the dialog shown (not modal), the colour
    // unchanged and reported at once.
    t::clickCentre(first.colorButtons[11]);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(first.colorButtons[i]->selected(), i == 11) << i;
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.parentWidget(), &window1);
    ASSERT_EQ(r1.changes.size(), 2u);
    EXPECT_EQ(std::get<0>(r1.changes[1]), "#23CCFD");

    // A confirmed colour becomes the last swatch.
    dialog.setCurrentColor(QColor(0x12, 0x34, 0x56));
    dialog.accept();
    EXPECT_EQ(first.colorStr, "#123456");
    EXPECT_EQ(first.colorHexStrings.last(), "#123456");
    EXPECT_EQ(first.colorButtons[11]->normalColor(), QColor(0x12, 0x34, 0x56));
    EXPECT_TRUE(first.colorButtons[11]->paletteImage().isNull());
    ASSERT_EQ(r1.changes.size(), 3u);
    EXPECT_EQ(std::get<0>(r1.changes[2]), "#123456");

    // The dialog serves the palette that opened it last; a grey comes as RGB.
    t::clickCentre(second.colorButtons[11]);
    // CMYK black at 0.6 leaves 0.4 of each channel: 0.4 × 255 = 102 = 0x66, hence #666666.
    dialog.setCurrentColor(QColor::fromCmykF(0, 0, 0, 0.6));
    dialog.accept();
    EXPECT_EQ(first.colorStr, "#123456");
    EXPECT_EQ(second.colorStr, "#666666");
    EXPECT_EQ(std::get<0>(r2.changes.back()), "#666666");
    EXPECT_EQ(r1.changes.size(), 3u);
    EXPECT_EQ(dialog.parentWidget(), &window2);
    MuColorPanel::setSharedColorPanel(nullptr);
    delete injected.data();
}

TEST(NotePalettes, CloseAndShapes)
{
    // host deletes the palette on leaving the test.
    QWidget host;
    auto &shape = *new MuNoteShapeView(QRect(10, 85, 260, 300), &host);
    host.show();
    PaletteReports r;
    attach(shape, r);

    // Tool button 2 is the straight line. The click reports its word through the shape callback
    // only.
    t::clickCentre(shape.toolButtons[2]);
    EXPECT_EQ(r.shapes, std::vector<QString>{"straightLinePostil"});
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(shape.buttonType(), "straightLinePostil");
    // selectButtonType only marks a button. An unknown word falls back to the rectangle, button 0,
    // and nothing is reported.
    shape.selectButtonType("arrowLinePostil");
    EXPECT_EQ(shape.buttonType(), "arrowLinePostil");
    shape.selectButtonType("triangle");
    EXPECT_EQ(shape.buttonType(), "rectpostil");
    EXPECT_TRUE(shape.toolButtons[0]->selected());
    EXPECT_EQ(r.shapes.size(), 1u); // marking reports nothing

    // The close button hides the palette without reporting a colour change.
    t::clickCentre(shape.cancelButton);
    EXPECT_TRUE(shape.isHidden());
    EXPECT_TRUE(r.changes.empty());
}

TEST(ColorButton, DiscRingAndPaletteImage)
{
    // Draws the 25×25 swatch onto white, so any pixel the button does not paint reads back as
    // white.
    auto render = [](MuColorButton &b) {
        QImage image(25, 25, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        b.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    QWidget host;
    auto *b = MuColorButton::buttonWithFrame(QRect(0, 0, 25, 25), QColor("#3366CC"), nullptr, &host);
    QImage plain = render(*b);
    // The centre pixel (12,12) is inside the disc; (12,0) on the top edge lies outside it and
    // stays white until a ring is drawn.
    EXPECT_EQ(plain.pixelColor(12, 12), QColor("#3366CC"));
    EXPECT_EQ(plain.pixelColor(12, 0), QColor(Qt::white)); // no ring
    b->setSelected(true);
    QImage ringed = render(*b);
    EXPECT_NE(ringed.pixelColor(12, 0), QColor(Qt::white));

    // A clear swatch with the palette image shows only the image; its ring is invisible.
    b->setNormalColor(Qt::transparent);
    b->setPaletteImage(noteImage("icon_palette.png"));
    QImage palette = render(*b);
    EXPECT_EQ(palette.pixelColor(12, 0), QColor(Qt::white));
    EXPECT_NE(palette.pixelColor(12, 5), QColor(Qt::white));
    // Clearing the image leaves a clear swatch, so (12,5) is white again.
    b->setPaletteImage(QPixmap());
    EXPECT_EQ(render(*b).pixelColor(12, 5), QColor(Qt::white));
}

// ---------------------------------------------------------------------------
// Artwork

TEST(NoteArtwork, EveryImageIsOursAndEachStateDiffers)
{
    // The image stems of every toolbar entry plus the four shape palette buttons.
    QStringList pairs;
    for (const NoteToolButtonEntry &entry : noteToolButtons())
        pairs << QLatin1String(entry.imageStem);
    pairs << "shape_rectangular" << "shape_circle" << "shape_straightline" << "shape_arrow";
    QList<QImage> seen;
    // Each stem needs both images, they must differ from each other, and no normal image may equal
    // one seen earlier.
    for (const QString &stem : pairs) {
        const QImage normal = noteImage(stem + "_normal.png").toImage();
        const QImage select = noteImage(stem + "_select.png").toImage();
        ASSERT_FALSE(normal.isNull()) << stem.toStdString();
        ASSERT_FALSE(select.isNull()) << stem.toStdString();
        EXPECT_NE(normal, select) << stem.toStdString();
        for (const QImage &other : seen)
            EXPECT_NE(normal, other) << stem.toStdString();
        seen << normal;
    }
    // These single images are checked by name only.
    for (const char *single : {"icon_palette.png", "note_close.png", "note_check.png", "notepostil.png", "note_pen.png"})
        EXPECT_TRUE(hasNamedImage(single)) << single;
    // Vector artwork, so a dense screen gets a sharp image of twice the pixels.
    QSvgRenderer svg(QStringLiteral(":/images/pen_tool_select.svg"));
    ASSERT_TRUE(svg.isValid());
    EXPECT_EQ(svg.defaultSize(), QSize(20, 20));
    QImage twice(40, 40, QImage::Format_ARGB32_Premultiplied);
    twice.fill(Qt::transparent);
    QPainter painter(&twice);
    svg.render(&painter);
    painter.end();
    int opaque = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            opaque += qAlpha(twice.pixel(x, y)) == 255;
    EXPECT_GT(opaque, 20);
}

// ---------------------------------------------------------------------------
// Import

namespace {

struct Folder {
    // Each test gets its own fresh folder named after it, and path joins a file name onto it.
    explicit Folder(const QString &name) : dir(t::freshFolder(name + "-files")) {}
    QString path(const QString &file) const { return dir + "/" + file; }
    QString dir;
};

QByteArray storeText(const QList<PostilSection> &sections)
{
    // Appends a newline after each formatted block, so blocks in the store text are separated by a
    // blank line.
    QByteArray bytes;
    for (const PostilSection &s : sections)
        bytes += postil::formatBlock(*s) + "\n";
    return bytes;
}

QString fixture(const QString &path, const QByteArray &bytes)
{
    // A failed write records a non-fatal failure but still returns the path, so the test goes on
    // against whatever is on disk.
    EXPECT_TRUE(t::writeFile(path, bytes));
    return path;
}

} // namespace

TEST(PostilImport, RecordsJoinTheStoreWithNewIds)
{
    const Folder env("importdoc");
    // The store starts with one underline on page 0 carrying id 1700000000000, written to its
    // file.
    const PostilManager manager = MuPostilParserTool::loadFileWithFileNumber("importdoc", "local");
    qn::test::saved(manager, MuPostilParserTool::addSection(t::underlineRecord("1700000000000", "0"), manager, false));

    const QString rect = "10.000000 10.000000 50.000000 20.000000";
    // Six exported records. With 3 passed to the import, only the underline on page 1 and the
    // rectangle on page 2 are kept. Page 9, page −1, the unreadable page "x" and the all-zero
    // maxrect are dropped.
    QList<PostilSection> exported = {
        t::underlineRecord("1700000000000", "1"), // same id as the stored one
        t::postilRecord("rectpostil", {{"id", "5"}, {"page", "2"}, {"rect", rect}, {"maxrect", rect}}),
        t::postilRecord("highlight", {{"id", "6"}, {"page", "9"}, {"rect", rect}, {"maxrect", rect}}), // no page 9
        t::postilRecord("highlight", {{"id", "7"}, {"page", "-1"}, {"rect", rect}, {"maxrect", rect}}),
        t::postilRecord("highlight", {{"id", "8"}, {"page", "x"}, {"rect", rect}, {"maxrect", rect}}),
        t::postilRecord("highlight", {{"id", "9"}, {"page", "1"}, {"rect", rect}, {"maxrect", "0 0 0 0"}}),
    };
    // The import file is the store text encoded by DocBase64, stored as UTF-8 bytes.
    const QString file = fixture(env.path("notes.xdm"), DocBase64::base64StringFromText(QString::fromUtf8(storeText(exported))).toUtf8());

    // Both kept records get new ids no smaller than this millisecond clock reading. That includes
    // the rectangle, whose id 5 clashed with nothing.
    const qint64 before = postil::nowMilliseconds();
    const QList<PostilSection> added = postil::importNotesFromFile(file, manager, 3);
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(t::typesOf(added), (QStringList{"underline", "rectpostil"}));
    QSet<QString> ids;
    for (const PostilSection &s : manager->sections)
        ids.insert(s->value("id"));
    // Three distinct ids across the store, even though the imported underline arrived with the
    // stored one's id.
    EXPECT_EQ(ids.size(), 3); // every id distinct
    for (const PostilSection &s : added)
        EXPECT_GE(s->value("id").toLongLong(), before);
    // The kept record's page value is carried over as "2".
    EXPECT_EQ(added[1]->value("page"), "2");

    // Written: a fresh read of the store has all three.
    const PostilManager reread = MuPostilParserTool::loadFileWithPath(manager->filePath);
    EXPECT_EQ(t::typesOf(MuPostilParserTool::getNotesManager(reread)), (QStringList{"rectpostil", "underline", "underline"}));
}

TEST(PostilImport, BadFilesChangeNothing)
{
    const Folder env("importbad");
    const PostilManager manager = MuPostilParserTool::loadFileWithFileNumber("importbad", "local");
    // One stored underline, whose file bytes are snapshotted to prove no bad import writes to it.
    qn::test::saved(manager, MuPostilParserTool::addSection(t::underlineRecord("1700000000000", "0"), manager, false));
    QFile store(manager->filePath);
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QByteArray storeBefore = store.readAll();
    store.close();

    // A valid encoded store text, used as the start of the oversized file.
    const QByteArray good = DocBase64::base64StringFromText(QString::fromUtf8(storeText({t::underlineRecord()}))).toUtf8();
    // Too large: the valid text followed by blanks beyond the bound.
    QFile huge(env.path("huge.xdm"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(good);
    // Growing the file past kMaxImportBytes pads it after the valid text, so only its size should
    // reject it.
    ASSERT_TRUE(huge.resize(postil::kMaxImportBytes + 1));
    huge.close();
    // 4096 bytes of varied binary content that is not encoded store text.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + 7) & 0xFF);
    // Oversized, binary, plain unencoded text, empty, and a path never written. Each must import
    // nothing.
    const QString files[] = {
        huge.fileName(),
        fixture(env.path("binary.xdm"), binary),
        fixture(env.path("plain.xdm"), storeText({t::underlineRecord()})), // not in the codec
        fixture(env.path("empty.xdm"), QByteArray()),
        env.path("missing.xdm"),
    };
    for (const QString &file : files) {
        // After every bad file the manager still holds only its one section.
        EXPECT_TRUE(postil::importNotesFromFile(file, manager, 5).isEmpty()) << file.toStdString();
        EXPECT_EQ(manager->sections.size(), 1) << file.toStdString();
    }
    // The store file must be byte-for-byte what it was before the bad imports.
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), storeBefore);
}
