// The annotation tools across document tabs: the tool state is shared,
// and selecting a document's tab puts its tools down.
#include "MainWindowController.h"
#include "MuDocumentController.h"
#include "MuNotePaletteView.h"
#include "MuNoteToolButton.h"
#include "MuNoteToolView.h"
#include "MuPostilConfig.h"
#include "PXMTabView.h"
#include "TestEnv.h"
#include "support_opening.h"
#include "support_shell.h"

#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace t = qn::test;
using qn::MuDocumentController;

TEST(NoteToolsInTabs, SelectingADocumentTabPutsItsToolsDown)
{
    t::setLaunchedBefore(true);
    t::removeScreenInfo();
    auto services = std::make_shared<t::FakeStartServices>();
    auto w = std::make_unique<qn::MainWindowController>(services);
    w->showWindow();
    w->window()->resize(1000, 800);
    const QString dir = t::freshFolder("notetabs");
    w->openDocumentWithFilePath(t::writeOpeningPdf(dir + "/a.pdf", 2), nullptr);
    w->openDocumentWithFilePath(t::writeOpeningPdf(dir + "/b.pdf", 2), nullptr);
    ASSERT_EQ(w->documentControllers.size(), 3);
    auto *a = qobject_cast<MuDocumentController *>(w->documentControllers.at(1));
    auto *b = qobject_cast<MuDocumentController *>(w->documentControllers.at(2));
    ASSERT_TRUE(a && b);
    qn::MuPostilConfig &config = qn::MuPostilConfig::defaultConfig();

    // In b: the shape tool with its palette open, and a highlight opacity.
    b->clickNoteToolButttonSelected(true, "highlightButton");
    b->noteColorView()->opacitySlider->setValue(30);
    b->noteToolView()->selectButtonType("shapeButton");
    b->clickNoteToolButttonSelected(true, "shapeButton");
    ASSERT_FALSE(b->noteShapeView()->isHidden());
    ASSERT_EQ(config.postilConfigType(), 4u);

    // The style holds in every tab; the tool goes with the tab switch.
    w->tabView->selectTabViewItemAtIndex(1);
    EXPECT_EQ(config.postilConfigType(), 0u);
    EXPECT_EQ(config.highlightOpacityStr(), "0.30");
    w->tabView->selectTabViewItemAtIndex(2);
    EXPECT_EQ(config.postilConfigType(), 0u);
    EXPECT_TRUE(b->noteShapeView()->isHidden());
    EXPECT_FALSE(b->noteToolView()->shapeButton->selected());
    config.init();
    w.reset();
    t::flushDeletes();
}
