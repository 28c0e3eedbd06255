#pragma once

#include <QColor>
#include <QObject>

#include <functional>

class QColorDialog;
class QWidget;

namespace qn {

// The one colour dialog every style palette shares. It is shown beside
// the window, not run modally; a colour confirmed in it goes to whoever
// opened it last, as long as that receiver still exists. It belongs to the
// window of the palette that opened it, so it never outlives the windows
// nor keeps the application from quitting.
class MuColorPanel {
public:
    MuColorPanel() = delete;

    // The dialog, made on first use.
    static QColorDialog *sharedColorPanel();
    // Puts another dialog in its place (tests show one of their own); the
    // previous one is no longer listened to.
    static void setSharedColorPanel(QColorDialog *dialog);
    // Makes the receiver the target of the dialog's colours and brings the
    // dialog to the front.
    static void orderFront(QWidget *receiver, std::function<void(const QColor &)> changeColor);
};

} // namespace qn
