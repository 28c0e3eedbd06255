#include "PinnedView.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace qn {
namespace {

// Lives as a child of the view, so it goes with it; follows the host's
// size only while the view is still the host's.
class EdgePin : public QObject {
public:
    EdgePin(QWidget *view, QWidget *host) : QObject(view), view_(view), host_(host)
    {
        host->installEventFilter(this);
    }
    bool pins(const QWidget *host) const { return host_ == host; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == host_ && event->type() == QEvent::Resize && view_ && view_->parentWidget() == host_)
            view_->setGeometry(host_->rect());
        return false;
    }

private:
    QPointer<QWidget> view_;
    QPointer<QWidget> host_;
};

} // namespace

void pinToAllEdges(QWidget *view, QWidget *host)
{
    if (!view || !host)
        return;
    view->setParent(host);
    view->setGeometry(host->rect());
    bool pinned = false;
    const QObjectList children = view->children();
    for (QObject *child : children) {
        auto *pin = dynamic_cast<EdgePin *>(child);
        if (!pin)
            continue;
        if (pin->pins(host))
            pinned = true;
        else
            delete pin;
    }
    if (!pinned)
        new EdgePin(view, host);
    view->show();
    view->raise();
}

bool isLaidOver(const QWidget *view, const QWidget *host)
{
    return view && host && view->parentWidget() == host;
}

} // namespace qn
