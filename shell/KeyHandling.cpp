/*
 * Stateless helpers for the main window's key handling. escapeAction tests the context flags in a
 * fixed order and returns the first match. mainWindowKey folds Qt key codes into the handler's
 * smaller key set. The row helpers step a suggestion index while keeping it within the list.
 */
#include "KeyHandling.h"

#include <qnamespace.h>

namespace qn {

EscapeAction escapeAction(const EscapeContext &context)
{
    if (!context.keyInMainWindow)
        return EscapeAction::OwnedByFocusedWindow;
    if (context.fullScreen)
        return EscapeAction::LeaveFullScreen;
    if (context.childWindowShown)
        return EscapeAction::CloseMembershipPanel;
    return EscapeAction::MinimiseMainWindow;
}

MainWindowKey mainWindowKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return MainWindowKey::Return;
    case Qt::Key_Escape:
        return MainWindowKey::Escape;
    case Qt::Key_Left:
        return MainWindowKey::Left;
    case Qt::Key_Right:
        return MainWindowKey::Right;
    case Qt::Key_Down:
        return MainWindowKey::Down;
    case Qt::Key_Up:
        return MainWindowKey::Up;
    default:
        return MainWindowKey::Other;
    }
}

quint64 rowAfterDown(quint64 row, qsizetype rowCount)
{
    // With three rows, row 1 moves to 2 and row 2 stays at 2; with no rows the row is left
    // unchanged.
    return rowCount > 0 && row + 1 < quint64(rowCount) ? row + 1 : row;
}

quint64 rowAfterUp(quint64 row)
{
    return row != 0 ? row - 1 : row;
}

} // namespace qn
