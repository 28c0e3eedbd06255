#pragma once

#include <QColor>
#include <QObject>

#include <functional>

class QColorDialog;

namespace qn {

// The one colour dialog every style palette shares. It is shown beside
// the window, not run modally; a colour confirmed in it goes to whoever
// opened it last, as long as that receiver still exists.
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
    static void orderFront(QObject *receiver, std::function<void(const QColor &)> changeColor);
};

} // namespace qn
