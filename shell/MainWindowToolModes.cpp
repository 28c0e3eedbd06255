// The main window's annotation tool modes: the document controller reports
// that a drawing tool was taken up or put down, and the window sets the
// shared tool code. Palettes, cursor and toolbar are the document's.

#include "MainWindowController.h"

#include "MuPostilConfig.h"

namespace qn {
namespace {

void setToolCode(unsigned code)
{
    MuPostilConfig::defaultConfig().setPostilConfigType(code);
}

} // namespace

bool MainWindowController::answersToolMode(MuToolViewDegate::Message message)
{
    using M = MuToolViewDegate::Message;
    switch (message) {
    case M::entryWritingModel:
    case M::entryRectangularModel:
    case M::entryCircleModel:
    case M::entryStraightLineModel:
    case M::entryArrowLineModel:
    case M::exitWritingModel:
    case M::exitRectangularModel:
    case M::exitCircleModel:
    case M::exitStraightLineModel:
    case M::exitArrowLineModel:
    case M::exitNoteModel:
        return true;
    default:
        return false;
    }
}

void MainWindowController::entryWritingModel() { setToolCode(kPostilPen); }
void MainWindowController::entryRectangularModel() { setToolCode(kPostilRectangle); }
void MainWindowController::entryCircleModel() { setToolCode(kPostilEllipse); }
void MainWindowController::entryStraightLineModel() { setToolCode(kPostilStraightLine); }
void MainWindowController::entryArrowLineModel() { setToolCode(kPostilArrowLine); }
void MainWindowController::exitWritingModel() { setToolCode(kPostilNone); }
void MainWindowController::exitRectangularModel() { setToolCode(kPostilNone); }
void MainWindowController::exitCircleModel() { setToolCode(kPostilNone); }
void MainWindowController::exitStraightLineModel() { setToolCode(kPostilNone); }
void MainWindowController::exitArrowLineModel() { setToolCode(kPostilNone); }
void MainWindowController::exitNoteModel() { setToolCode(kPostilNone); }

} // namespace qn
