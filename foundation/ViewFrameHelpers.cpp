/*
 * Frame accessors on a widget's geometry in its parent's coordinates. Setting one edge moves the
 * widget and keeps its size; setting a width or height resizes it and keeps its top-left.
 * fittedInto clamps one rectangle inside another.
 */
#include "ViewFrameHelpers.h"

#include <algorithm>

#include <QWidget>

namespace qn::frame {

int left(const QWidget *view) { return view->geometry().x(); }
void setLeft(QWidget *view, int x) { view->move(x, view->geometry().y()); }
void leftAdd(QWidget *view, int dx) { setLeft(view, left(view) + dx); }

int top(const QWidget *view) { return view->geometry().y(); }
void setTop(QWidget *view, int y) { view->move(view->geometry().x(), y); }
void topAdd(QWidget *view, int dy) { setTop(view, top(view) + dy); }

// right and bottom are x+width and y+height, one past QRect::right and QRect::bottom, which give
// x+width-1 and y+height-1.
int right(const QWidget *view) { return left(view) + width(view); }
// Moves the widget so its right edge lands there; the width stays.
void setRight(QWidget *view, int right) { setLeft(view, right - width(view)); }

int bottom(const QWidget *view) { return top(view) + height(view); }
void setBottom(QWidget *view, int bottom) { setTop(view, bottom - height(view)); }

int width(const QWidget *view) { return view->geometry().width(); }
void setWidth(QWidget *view, int width) { view->resize(width, view->geometry().height()); }
void widthAdd(QWidget *view, int dw) { setWidth(view, width(view) + dw); }

int height(const QWidget *view) { return view->geometry().height(); }
void setHeight(QWidget *view, int height) { view->resize(view->geometry().width(), height); }
void heightAdd(QWidget *view, int dh) { setHeight(view, height(view) + dh); }

QPoint origin(const QWidget *view) { return view->geometry().topLeft(); }
void setOrigin(QWidget *view, QPoint origin) { view->move(origin); }

QSize size(const QWidget *view) { return view->geometry().size(); }
void setSize(QWidget *view, QSize size) { view->resize(size); }

QRect fittedInto(const QRect &frame, const QRect &area)
{
    // An empty area leaves the frame as it is.
    if (area.isEmpty())
        return frame;
    // The frame first shrinks to fit the area and is then pushed inside it: frame (90,0,50,20) in
    // area (0,0,100,100) becomes (50,0,50,20).
    const int w = std::min(frame.width(), area.width());
    const int h = std::min(frame.height(), area.height());
    const int x = std::clamp(frame.x(), area.x(), area.x() + area.width() - w);
    const int y = std::clamp(frame.y(), area.y(), area.y() + area.height() - h);
    return QRect(x, y, w, h);
}

} // namespace qn::frame
