// The document controller's annotation tools: the document toolbar's
// annotation button, toolbar presses driving palettes and the shared tool
// state, palette values reaching the tool styles, the page menu's tools,
// the reset when the tab is selected, the cursor, and import.
#include "DocBase64.h"
#include "MuColorButton.h"
#include "MuDocumentController.h"
#include "MuNotePaletteView.h"
#include "MuNoteToolButton.h"
#include "MuNoteToolView.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuPostilParserTool.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "PXMButton.h"
#include "PXMSearchView.h"
#include "PXMToolButton.h"
#include "PostilStoreFormat.h"
#include "MuTextSelectView.h"
#include "MuWord.h"
#include "TestEnv.h"
#include "fixture_documents.h"
#include "pdf_fixture.h"
#include "support_events.h"
#include "support_toolbar.h"
#include "support_viewer.h"

#include <QColorDialog>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSlider>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

using namespace qn;
namespace t = qn::test;

namespace {

// Every test here reads and writes this one shared tool state through the returned reference, so a
// value one test leaves stays until init() is called again.
MuPostilConfig &config()
{
    return MuPostilConfig::defaultConfig();
}

// A shown local document of n pages; its key is its name.
std::unique_ptr<MuDocumentController> openDocument(const QString &name, int pages)
{
    // The screen size written here matches the 900 by 840 area the controller is shown in two
    // lines below.
    t::writeScreenInfo(900, 840);
    // A fresh folder per name keeps each test's PDF and store apart; every page is 600 by 800.
    const QString path = t::writePdfPages(t::freshFolder(name) + "/" + name + ".pdf", pages, QSizeF(600, 800));
    // The name is also the store key, which the import test later reloads by the same string.
    std::unique_ptr<MuDocumentController> c(
        MuDocumentController::initWithType_filename_path("local", name, path, nullptr));
    t::showWithArea(c.get(), 900, 840);
    // Page views are made asynchronously, and tests that call pageViewOfPage(0) rely on this wait;
    // EXPECT lets a timeout report and go on.
    EXPECT_TRUE(t::waitUntil([&] { return !c->pageViews().isEmpty(); }));
    // The store is read off the main thread and shown when it comes: a test
    // that counts what the list is told starts once it is in.
    EXPECT_TRUE(t::waitUntil([&] { return !c->annotationStoreLoading; }));
    // Reset after loading, so each test starts with tool code 0 whatever an earlier test or the
    // load left behind.
    config().init();
    return c;
}

bool penCursor(MuDocumentController &c)
{
    // The pen tool puts a bitmap cursor on backView; any other shape counts as no pen cursor.
    return c.backView->cursor().shape() == Qt::BitmapCursor;
}

QStringList selectedTools(MuDocumentController &c)
{
    QStringList out;
    // Names are collected in button order, so comparing against a one-item list also proves
    // exactly one tool is selected.
    for (MuNoteToolButton *b : c.noteToolView()->buttons) {
        if (b->selected())
            out << b->objectName();
    }
    return out;
}

// Which of the colour, pen and shape palettes show.
QString palettes(MuDocumentController &c)
{
    // Gives three characters, one per palette: 'C--' means only the colour palette shows, and a
    // hidden palette puts '-' in its slot.
    return QString("%1%2%3")
        .arg(c.noteColorView()->isHidden() ? '-' : 'C')
        .arg(c.noteStrokeView()->isHidden() ? '-' : 'P')
        .arg(c.noteShapeView()->isHidden() ? '-' : 'S');
}

} // namespace

TEST(DocumentNoteTools, AnnotationButtonOpensAndClosesTheToolbar)
{
    auto c = openDocument("notetoolbar", 2);
    // Made when first asked for, then placed in the view under the find bar.
    EXPECT_EQ(c->view()->findChild<MuNoteToolView *>(), nullptr);
    MuNoteToolView *bar = c->noteToolView();
    EXPECT_EQ(bar->parentWidget(), c->view());
    QWidget *shapes = c->noteShapeView();
    const QObjectList &stack = c->view()->children();
    // Earlier in children() means lower in the stacking order, so the find bar draws over the
    // toolbar and the shape palette.
    EXPECT_LT(stack.indexOf(bar), stack.indexOf(c->searchView));
    EXPECT_LT(stack.indexOf(shapes), stack.indexOf(c->searchView));
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(palettes(*c), "---");
    // The toolbar is a 40-high strip at y 40 across the view's width; the palettes start 5 below
    // it at y 85 and differ only in height.
    EXPECT_EQ(bar->geometry(), QRect(0, 40, c->view()->width(), 40));
    EXPECT_EQ(c->noteColorView()->geometry(), QRect(10, 85, 260, 200));
    EXPECT_EQ(c->noteStrokeView()->geometry(), QRect(10, 85, 260, 250));
    EXPECT_EQ(c->noteShapeView()->geometry(), QRect(10, 85, 260, 300));
    // The shape palette starts on the rectangle, with its first button selected.
    EXPECT_EQ(c->noteShapeView()->buttonType(), "rectpostil");
    EXPECT_TRUE(c->noteShapeView()->toolButtons[0]->selected());

    t::clickCentre(c->toolView()->noteButton);
    EXPECT_TRUE(bar->isVisible());
    // Showing the toolbar picks no tool, so no palette opens.
    EXPECT_EQ(palettes(*c), "---");

    t::clickCentre(bar->penButton);
    // The pen sets code 1, opens only its own palette and brings the bitmap cursor.
    EXPECT_EQ(config().postilConfigType(), 1u);
    EXPECT_EQ(palettes(*c), "-P-");
    EXPECT_TRUE(penCursor(*c));

    // Closing the toolbar puts the tool down: code 0, no button selected, no palette and the
    // normal cursor.
    t::clickCentre(c->toolView()->noteButton);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(palettes(*c), "---");
    EXPECT_TRUE(selectedTools(*c).isEmpty());
    EXPECT_EQ(config().postilConfigType(), 0u);
    EXPECT_FALSE(penCursor(*c));
}

TEST(DocumentNoteTools, PressesAndPaletteValuesReachTheToolState)
{
    auto c = openDocument("notewiring", 2);
    t::clickCentre(c->toolView()->noteButton);
    MuNoteToolView *bar = c->noteToolView();

    // Each case pairs a tool button with the palettes it should open, the code it should set, a
    // palette change and the config field that change must reach.
    struct Case {
        MuNoteToolButton *button;
        const char *palettes;
        unsigned code;
        std::function<void()> change;
        std::function<QString()> field;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {bar->highlightButton, "C--", 512, [&] { c->noteColorView()->opacitySlider->setValue(30); },
         [] { return config().highlightOpacityStr(); }, "0.30"},
        {bar->underlineButton, "C--", 256, [&] { t::clickCentre(c->noteColorView()->colorButtons[4]); },
         [] { return config().underlineColorStr(); }, "#3366CC"},
        {bar->deletelineButton, "C--", 2048, [&] { c->noteColorView()->opacitySlider->setValue(80); },
         [] { return config().deletelineOpacityStr(); }, "0.80"},
        {bar->wavylineButton, "C--", 1024, [&] { t::clickCentre(c->noteColorView()->colorButtons[8]); },
         [] { return config().wavylineColorStr(); }, "#55D588"},
        {bar->noteButton, "C--", 64, [&] { t::clickCentre(c->noteColorView()->colorButtons[1]); },
         [] { return config().noteColorStr(); }, "#FBF937"},
        {bar->penButton, "-P-", 1, [&] { c->noteStrokeView()->lineWidthSlider->setValue(300); },
         [] { return config().strokesWidthStr(); }, "3.0"},
        {bar->shapeButton, "--S", 4, [&] { c->noteShapeView()->opacitySlider->setValue(45); },
         [] { return config().shapeLineOpacityStr(); }, "0.45"},
    };
    // The cases run in order on one controller, so each press switches over from the previous
    // case's tool.
    for (const Case &k : cases) {
        t::clickCentre(k.button);
        const std::string what = k.button->objectName().toStdString();
        EXPECT_EQ(config().postilConfigType(), k.code) << what;
        EXPECT_EQ(palettes(*c), k.palettes) << what;
        EXPECT_EQ(penCursor(*c), k.code == 1) << what;
        k.change();
        // For example, the pen's slider value 300 reads back as width "3.0", and opacity slider 30
        // reads back as "0.30".
        EXPECT_EQ(k.field(), k.expected) << what;
    }
    // The record made next takes the palette's values.
    t::clickCentre(bar->highlightButton);
    c->noteColorView()->opacitySlider->setValue(30);
    auto *page = dynamic_cast<MuPageView *>(c->pageViewOfPage(0));
    ASSERT_NE(page, nullptr);
    // With highlight current and opacity 30, a selection on page 0 adds one record to
    // underlines[0] that carries "0.30".
    c->hightLightSelectRectsAndText(QVariantMap{{"rects", QVariantList{QRectF(10, 10, 100, 12)}}, {"text", "x"}},
                                    page);
    ASSERT_EQ(c->underlines.value(0).size(), 1);
    EXPECT_EQ(c->underlines[0][0]->value("opacity"), "0.30");

    // The colour palette (the note editor's, used with the pen current)
    // never writes the pen's width.
    t::clickCentre(bar->penButton);
    // Called directly while the pen is current: the colour reaches the pen's colour field, and the
    // width keeps the 3.0 set by the pen case above.
    c->noteColorView()->colorButtonsClick(c->noteColorView()->colorButtons[0]);
    EXPECT_EQ(config().strokesColorStr(), "#FC3333");
    EXPECT_EQ(config().strokesWidthStr(), "3.0");
    t::clickCentre(bar->shapeButton);

    // Export and save show the colour palette and keep the tool.
    t::clickCentre(bar->exportButton);
    // Export opens the colour palette but leaves the shape tool's code 4 in place; save keeps it
    // too.
    EXPECT_EQ(palettes(*c), "C--");
    EXPECT_EQ(config().postilConfigType(), 4u);
    t::clickCentre(bar->saveNoteButton);
    EXPECT_EQ(config().postilConfigType(), 4u);

    // Releasing the selected tool puts everything down.
    t::clickCentre(bar->shapeButton);
    // The first press makes shape the selected tool again; pressing the selected tool then
    // releases it.
    ASSERT_TRUE(bar->shapeButton->selected());
    t::clickCentre(bar->shapeButton);
    EXPECT_EQ(palettes(*c), "---");
    EXPECT_EQ(config().postilConfigType(), 0u);
    // Releasing a tool closes its palette but leaves the toolbar shown.
    EXPECT_TRUE(bar->isVisible());

    // A shape chosen in the palette tells the window, which sets the code.
    t::RecordingToolDelegate window;
    // The recording delegate keeps each message the controller sends to the window, in order.
    c->delegate = &window;
    t::clickCentre(bar->shapeButton);
    t::clickCentre(c->noteShapeView()->toolButtons[1]);
    ASSERT_EQ(window.calls.size(), 1u);
    // Picking the palette's second shape sends exactly one message, the circle one.
    EXPECT_EQ(window.calls[0].name, "entryCircleModel");
    // The next press of the shape button takes the palette's shape.
    t::clickCentre(bar->shapeButton);
    t::clickCentre(bar->shapeButton);
    // The first press releases the shape tool; the second takes it up with the palette's circle,
    // which is code 8.
    EXPECT_EQ(config().postilConfigType(), 8u);
    c->modeTypeChangeWithTypeString("hexagon");
    // The string "hexagon" leads to the rectangle message.
    EXPECT_EQ(window.calls.back().name, "entryRectangularModel");
    // Cleared because the stack-allocated window is destroyed before the controller.
    c->delegate = nullptr;
}

TEST(DocumentNoteTools, SelectingTheTabResetsTheTools)
{
    auto c = openDocument("notereset", 2);
    t::clickCentre(c->toolView()->noteButton);
    t::clickCentre(c->noteToolView()->shapeButton);
    ASSERT_EQ(palettes(*c), "--S");
    // exitNoteModel clears the palettes, the code and every selection, but leaves the toolbar
    // shown.
    c->exitNoteModel();
    EXPECT_EQ(palettes(*c), "---");
    EXPECT_EQ(config().postilConfigType(), 0u);
    EXPECT_TRUE(selectedTools(*c).isEmpty());
    EXPECT_FALSE(c->noteToolView()->isHidden()); // the toolbar itself stays
}

TEST(DocumentNoteTools, PageMenuToolsTakeUpThePenAndShapes)
{
    auto c = openDocument("notemenu", 2);
    t::RecordingToolDelegate window;
    c->delegate = &window;
    struct Case {
        // The entry method under test, called with a null page view.
        void (MuDocumentController::*enter)(MuPageView *);
        const char *message;
        const char *tool;
        const char *palettes;
        unsigned code;
        const char *shape;
    };
    // Circle runs first, so the writing case after it checks that the shape palette keeps the
    // circle while the pen is up.
    const Case cases[] = {
        {&MuDocumentController::entryCircleModelPageView, "entryCircleModel", "shapeButton", "--S", 8, "circlepostil"},
        {&MuDocumentController::entryWritingModelPageView, "entryWritingModel", "penButton", "-P-", 1, "circlepostil"},
        {&MuDocumentController::entryArrowLineModelPageView, "entryArrowLineModel", "shapeButton", "--S", 32,
         "arrowLinePostil"},
        {&MuDocumentController::entryStraightLineModelPageView, "entryStraightLineModel", "shapeButton", "--S", 16,
         "straightLinePostil"},
        {&MuDocumentController::entryRectangularModelPageView, "entryRectangularModel", "shapeButton", "--S", 4,
         "rectpostil"},
    };
    for (const Case &k : cases) {
        window.calls.clear();
        (c.get()->*k.enter)(nullptr);
        // ASSERT stops the loop before calls[0] is read from an empty list.
        ASSERT_FALSE(window.calls.empty()) << k.message;
        EXPECT_EQ(window.calls[0].name, k.message);
        EXPECT_TRUE(c->noteToolView()->isVisible()) << k.message;
        // Exactly one selected tool, compared by object name.
        EXPECT_EQ(selectedTools(*c), QStringList{k.tool}) << k.message;
        EXPECT_EQ(palettes(*c), k.palettes) << k.message;
        EXPECT_EQ(config().postilConfigType(), k.code) << k.message;
        EXPECT_EQ(c->noteShapeView()->buttonType(), k.shape) << k.message;
        EXPECT_EQ(penCursor(*c), k.code == 1) << k.message;
    }

    c->entryWritingModelPageView(nullptr);
    window.calls.clear();
    // Exiting writing is the exit that also puts the tools down: one message, no palette, nothing
    // selected.
    c->exitWritingModelPageView(nullptr);
    EXPECT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].name, "exitWritingModel");
    EXPECT_EQ(palettes(*c), "---");
    EXPECT_TRUE(selectedTools(*c).isEmpty());

    // The other exits only tell the window.
    c->entryCircleModelPageView(nullptr);
    window.calls.clear();
    // Exiting the circle only sends its message, and the shape palette stays open.
    c->exitCircleModelPageView(nullptr);
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].name, "exitCircleModel");
    EXPECT_EQ(palettes(*c), "--S");

    // A window that does not answer gets nothing; the toolbar still follows.
    window.answersAll = false;
    // With answersAll false, the code still becomes 16 for the straight line.
    c->entryStraightLineModelPageView(nullptr);
    EXPECT_EQ(config().postilConfigType(), 16u);
    c->delegate = nullptr;
    // With no delegate set, the controller still reports that it answers these messages.
    EXPECT_TRUE(c->answers(MuPageViewDelegate::Message::entryWritingModelPageView));
    EXPECT_TRUE(c->answers(MuPageViewDelegate::Message::exitArrowLineModelPageView));
    EXPECT_TRUE(c->answers(MuToolViewDegate::Message::noteWithToolView));
}

TEST(DocumentNoteTools, ImportBringsAnnotationsIntoTheDocument)
{
    // Three pages, so page index 2 exists and page 7 does not.
    auto c = openDocument("noteimport", 3);
    int listed = 0;
    // Counts how often the note list is told to refresh.
    c->refreshNoteListView = [&] { ++listed; };

    // The panel: a sheet of the window for existing ".xdm" files.
    t::clickCentre(c->toolView()->noteButton);
    t::clickCentre(c->noteToolView()->importButton);
    // The import button leaves the dialog it opened reachable through importPanel().
    auto *panel = qobject_cast<QFileDialog *>(c->importPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(panel->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(panel->nameFilters(), QStringList{"(*.xdm)"});
    EXPECT_FALSE(c->noteToolView()->importButton->selected());
    EXPECT_EQ(palettes(*c), "---");
    // Rejecting the panel imports nothing and triggers no refresh.
    panel->reject();
    t::drainEvents();
    EXPECT_EQ(listed, 0);

    const QString rect = "10.000000 10.000000 50.000000 20.000000";
    // Builds one record block of the given type and page, with id 1 and the same rect for rect and
    // maxrect.
    auto record = [&](const char *type, const char *page) {
        MuPostilSectionModel::Dictionary dic{{"type", type}, {"id", "1"}, {"page", page}, {"rect", rect},
                                             {"maxrect", rect}, {"color", "#FF0000"}};
        return postil::formatBlock(*MuPostilSectionModel::initContentWithDic(dic)) + "\n";
    };
    // Page 7 lies past the three pages, so only the highlight and the circle are expected to come
    // in.
    const QByteArray store = record("highlight", "0") + record("circlepostil", "2") + record("underline", "7");
    const QString file = t::freshFolder("noteimport-files") + "/mine.xdm";
    // The file holds the record blocks as base64 text.
    ASSERT_TRUE(t::writeFile(file, DocBase64::base64StringFromText(QString::fromUtf8(store)).toUtf8()));

    c->importNotesWithFilePath(file);
    // Loaded by the key "noteimport", reading back what the import stored for this document.
    const PostilManager manager = MuPostilParserTool::loadFileWithFileNumber("noteimport", "local");
    const QList<PostilSection> notes = MuPostilParserTool::getNotesManager(manager);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0]->sectionName, "circlepostil");
    EXPECT_EQ(notes[1]->sectionName, "highlight");
    // Imported records get fresh ids, different from the file's "1" and from each other.
    EXPECT_NE(notes[0]->value("id"), "1");
    EXPECT_NE(notes[0]->value("id"), notes[1]->value("id"));
    // One refresh for the whole import, not one per record.
    EXPECT_EQ(listed, 1);
    // The pages' lists take them, so they are drawn.
    ASSERT_EQ(c->underlines.size(), 3);
    EXPECT_TRUE(c->underlines[2].contains(notes[0]));
    EXPECT_TRUE(c->underlines[0].contains(notes[1]));

    // A file of something else adds nothing.
    const QString binary = t::freshFolder("noteimport-bad") + "/bad.xdm";
    ASSERT_TRUE(t::writeFile(binary, QByteArray("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12)));
    // A file that holds no record blocks leaves the store at two records and brings no refresh.
    c->importNotesWithFilePath(binary);
    EXPECT_EQ(MuPostilParserTool::getNotesManager(manager).size(), 2);
    EXPECT_EQ(listed, 1);
}

// The colour palette floats over the page's top left. A drag that starts on
// the palette beside its controls reaches the markup tool on the page
// beneath, which the palette uncovers; its own controls still take their
// presses.
TEST(DocumentNoteTools, ADragStartingOnThePaletteBesideItsControlsReachesTheTool)
{
    // The line runs between the swatches and the opacity slider.
    const qn_fx_text lines[] = {{20, 175, 20, "under the palette"}};
    // One 600 by 800 page with a single three-word line, placed so that it lies under the colour
    // palette.
    const qn_fx_page page{600, 800, lines, 1, nullptr, 0};
    const QString path = t::writeFixtureFile(t::freshFolder("notepalettedrag") + "/notepalettedrag.pdf",
                                             [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
                                                 return qn_fx_write_pdf(ctx, file, &page, 1, nullptr, 0, err, errlen);
                                             });
    // The old store is removed, so the section count starts at zero.
    QFile::remove(MuPostilParserTool::storePathForKey("notepalettedrag"));
    t::writeScreenInfo(900, 840);
    // A default-scale setting for opening, cleared right after showing so it does not carry into
    // other tests.
    t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}});
    std::unique_ptr<MuDocumentController> c(
        MuDocumentController::initWithType_filename_path("local", "notepalettedrag", path, nullptr));
    t::showWithArea(c.get(), 900, 840);
    t::writeSetupInfo({});
    config().init();
    // The shared tool goes back to none however the test ends.
    const std::unique_ptr<MuPostilConfig, void (*)(MuPostilConfig *)> reset(&config(),
                                                                           [](MuPostilConfig *k) { k->init(); });
    QWidget *window = c->view()->window();
    MuTextSelectView *overlay = nullptr;
    ASSERT_TRUE(t::waitUntil(
        [&] {
            auto *view = dynamic_cast<MuPageView *>(c->pageViewOfPage(0));
            overlay = view ? view->textSelectView() : nullptr;
            // The overlay and the annotation manager must both exist before the tools are used.
            return overlay && c->manager;
        }));
    t::clickCentre(c->toolView()->noteButton);
    t::clickCentre(c->noteToolView()->underlineButton);
    MuNoteColorView *palette = c->noteColorView();
    ASSERT_EQ(palettes(*c), "C--");
    ASSERT_EQ(config().postilConfigType(), unsigned(kPostilUnderline));

    // The line's first and last words, where the window shows them.
    const MuWordLines &words = overlay->words();
    ASSERT_EQ(words.size(), 1);
    // One line of three words; the drag below runs from the first word to the last.
    ASSERT_EQ(words[0].size(), 3);
    // Overlay width over the page's 600 points gives the scale from page points to overlay pixels.
    const double scale = overlay->width() / 600.0;
    // Takes a point at the given share of the word's width, on its vertical middle: -0.05 lands
    // just left of the first word and 1.05 just right of the last, so the drag covers whole words.
    auto shown = [&](const MuWord &word, double share) {
        const QPointF p(word.rect().x() + share * word.rect().width(), word.rect().center().y());
        return overlay->mapTo(window, (p * scale).toPoint());
    };
    const QPoint from = shown(words[0].first(), -0.05), to = shown(words[0].last(), 1.05);
    const QPoint inPalette = palette->mapFrom(window, from);
    ASSERT_TRUE(palette->rect().contains(inPalette)) << "the line starts under the palette";
    QWidget *under = palette->childAt(inPalette);
    // The start point is on empty palette area or a label, not on one of its controls.
    ASSERT_TRUE(!under || qobject_cast<QLabel *>(under)) << "beside the palette's controls";
    // The end point lies outside the palette.
    ASSERT_FALSE(palette->geometry().contains(c->view()->mapFrom(window, to)));

    // Pressed as the window system delivers it: the window finds the widget.
    QWindow *native = window->windowHandle();
    ASSERT_TRUE(native);
    // A swatch is the palette's own: it takes the press, nothing is drawn.
    QTest::mouseClick(native, Qt::LeftButton, {}, palette->colorButtons[4]->mapTo(window, QPoint(12, 12)));
    t::drainEvents();
    EXPECT_EQ(palette->colorStr, "#3366CC");
    EXPECT_FALSE(palette->isHidden());
    // A swatch press only changes the colour and makes no record.
    EXPECT_TRUE(c->manager->sections.isEmpty());

    QTest::mousePress(native, Qt::LeftButton, {}, from);
    QTest::mouseMove(native, (from + to) / 2);
    QTest::mouseMove(native, to);
    QTest::mouseRelease(native, Qt::LeftButton, {}, to);
    t::drainEvents();
    // The drag hides the palette and makes one underline with the line's text and swatch 4's
    // colour.
    EXPECT_TRUE(palette->isHidden()) << "the page under it shows";
    ASSERT_EQ(c->manager->sections.size(), 1);
    EXPECT_EQ(c->manager->sections.first()->sectionName, "underline");
    EXPECT_EQ(c->manager->sections.first()->value("selectcontent"), "under the palette");
    EXPECT_EQ(c->manager->sections.first()->value("color"), "#3366CC");
    // The release leaves no widget holding the mouse grab.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << "the pointer is free after the release";

    // The next drag starts where the palette was, as on any page.
    QTest::mousePress(native, Qt::LeftButton, {}, from);
    QTest::mouseMove(native, to);
    QTest::mouseRelease(native, Qt::LeftButton, {}, to);
    t::drainEvents();
    EXPECT_EQ(c->manager->sections.size(), 2);
}
