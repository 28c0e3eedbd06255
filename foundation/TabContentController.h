#pragma once

#include <QRect>

class QWidget;

namespace qn {

// What the main window's tab model asks of the controller behind a tab.
// The tab model holds each controller as a QObject in its list, parallel
// to the tab items, and owns it: when its tab closes the tab model drops
// it from the list and deletes it (later, on the event loop), unless the
// window keeps that controller for reuse. So everything a controller holds
// for its tab (timers, the engine document, open panels) is released in
// its destructor at the latest.
class TabContentController {
public:
    virtual ~TabContentController() = default;

    // The tab's content. The controller owns it: once the tab has closed
    // the view has no parent, and the controller deletes it.
    virtual QWidget *view() = 0;

    // The view has left the window: another tab was selected, or the tab
    // is closing. The controller stops what only serves a visible view
    // (timers, observers, child windows) and drops its delegate. Comes once
    // per time the tab was selected; a closing tab always hears it before
    // it is deleted.
    virtual void viewWillDisappear() {}
};

// A tab that shows a document: what the window tells it on its own.
class DocumentTabController : public TabContentController {
public:
    // The area the pages are laid out in: (0, 0, width, height) of the
    // document area; the zero rectangle means the stored document area.
    virtual void resetupFrame(const QRect &frame) = 0;
    // The annotation tool goes back to none; sent each time the tab is
    // selected.
    virtual void exitNoteModel() = 0;
    // The window has left full screen while this tab was selected.
    virtual void exitFullScreen() = 0;
};

} // namespace qn
