// The main window's annotation tool modes: what each sets in the shared
// tool state, alone and as the document's page menu reaches it.
#include "MainWindowController.h"
#include "MuDocumentController.h"
#include "MuPostilConfig.h"
#include "support_shell.h"

#include <gtest/gtest.h>

using M = qn::MuToolViewDegate::Message;

TEST(ToolModes, EachModeSetsItsCodeAndEveryExitClearsIt)
{
    auto services = std::make_shared<qn::test::FakeStartServices>();
    qn::MainWindowController window(services);
    qn::MuPostilConfig &config = qn::MuPostilConfig::defaultConfig();
    config.init();
    const struct {
        M message;
        void (qn::MuToolViewDegate::*send)();
        unsigned code;
    } modes[] = {
        {M::entryWritingModel, &qn::MuToolViewDegate::entryWritingModel, 1},
        {M::entryRectangularModel, &qn::MuToolViewDegate::entryRectangularModel, 4},
        {M::entryCircleModel, &qn::MuToolViewDegate::entryCircleModel, 8},
        {M::entryStraightLineModel, &qn::MuToolViewDegate::entryStraightLineModel, 16},
        {M::entryArrowLineModel, &qn::MuToolViewDegate::entryArrowLineModel, 32},
    };
    const struct {
        M message;
        void (qn::MuToolViewDegate::*send)();
    } exits[] = {
        {M::exitWritingModel, &qn::MuToolViewDegate::exitWritingModel},
        {M::exitRectangularModel, &qn::MuToolViewDegate::exitRectangularModel},
        {M::exitCircleModel, &qn::MuToolViewDegate::exitCircleModel},
        {M::exitStraightLineModel, &qn::MuToolViewDegate::exitStraightLineModel},
        {M::exitArrowLineModel, &qn::MuToolViewDegate::exitArrowLineModel},
        {M::exitNoteModel, &qn::MuToolViewDegate::exitNoteModel},
    };
    qn::MuToolViewDegate &asDelegate = window;
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.code);
        EXPECT_TRUE(asDelegate.answers(mode.message));
        (asDelegate.*mode.send)();
        EXPECT_EQ(config.postilConfigType(), mode.code);
        // Any exit leaves no tool, whichever tool was current.
        for (const auto &exit : exits) {
            EXPECT_TRUE(asDelegate.answers(exit.message));
            (asDelegate.*mode.send)();
            (asDelegate.*exit.send)();
            EXPECT_EQ(config.postilConfigType(), 0u);
        }
    }
    // The pen, then the rectangle: the rectangle.
    window.entryWritingModel();
    window.entryRectangularModel();
    EXPECT_EQ(config.postilConfigType(), 4u);
    // Only the tool code changes: the styles stay.
    config.setShapeLineColorStr("#010203");
    window.entryArrowLineModel();
    window.exitArrowLineModel();
    EXPECT_EQ(config.shapeLineColorStr(), "#010203");

    // The page menu's tools reach the window through the document.
    qn::MuDocumentController document;
    document.delegate = &window;
    document.entryCircleModelPageView(nullptr);
    EXPECT_EQ(config.postilConfigType(), 8u);
    document.exitCircleModelPageView(nullptr);
    EXPECT_EQ(config.postilConfigType(), 0u);
    document.entryWritingModelPageView(nullptr);
    EXPECT_EQ(config.postilConfigType(), 1u);
    document.exitWritingModelPageView(nullptr);
    EXPECT_EQ(config.postilConfigType(), 0u);
    document.delegate = nullptr;
    config.init();
}
