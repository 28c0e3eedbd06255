/*
 * Watches every widget child the view gets and runs wkblock on each mouse release, then lets
 * normal handling go on.
 */
#include "WebViews.h"

#include <QChildEvent>

namespace qn {

void WkwebView::childEvent(QChildEvent *event)
{
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    QWebEngineView::childEvent(event);
}

bool WkwebView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && wkblock)
        wkblock();
    // The event is never consumed; the page still gets the release.
    return QWebEngineView::eventFilter(watched, event);
}

} // namespace qn
