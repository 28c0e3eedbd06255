#pragma once

#include <QtGlobal>

namespace qn {

// What Esc does, for the whole application. The first row that applies
// wins:
//   1. another window has the keyboard (a dialog, a menu, a pop-up): that
//      window takes its own Esc; the main window does nothing;
//   2. the main window is full screen: it leaves full screen;
//   3. a child window of the main window is shown: the membership panel
//      closes;
//   4. otherwise the main window is minimised.
enum class EscapeAction { OwnedByFocusedWindow, LeaveFullScreen, CloseMembershipPanel, MinimiseMainWindow };

struct EscapeContext {
    bool keyInMainWindow = true; // the press is aimed at the main window
    bool fullScreen = false;
    bool childWindowShown = false;
};

EscapeAction escapeAction(const EscapeContext &context);

// The keys the main window's handler gives a meaning; keypad Enter counts
// as Return.
enum class MainWindowKey { Return, Escape, Left, Right, Down, Up, Other };
MainWindowKey mainWindowKey(int qtKey);

// The highlighted suggestion row after a down or up arrow: it stays within
// the rows (row 0 is the typed text).
quint64 rowAfterDown(quint64 row, qsizetype rowCount);
quint64 rowAfterUp(quint64 row);

} // namespace qn
