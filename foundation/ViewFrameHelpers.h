#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Frame helpers of widgets: the frame is the widget's geometry in its
// parent's coordinates; a setter changes only what it names. right and
// bottom are the edges past the last pixel (x + width, y + height).
namespace qn::frame {

int left(const QWidget *view);
void setLeft(QWidget *view, int x);
void leftAdd(QWidget *view, int dx);

int top(const QWidget *view);
void setTop(QWidget *view, int y);
void topAdd(QWidget *view, int dy);

int right(const QWidget *view);
void setRight(QWidget *view, int right); // moves x, keeps the width

int bottom(const QWidget *view);
void setBottom(QWidget *view, int bottom); // moves y, keeps the height

int width(const QWidget *view);
void setWidth(QWidget *view, int width);
void widthAdd(QWidget *view, int dw);

int height(const QWidget *view);
void setHeight(QWidget *view, int height);
void heightAdd(QWidget *view, int dh);

QPoint origin(const QWidget *view);
void setOrigin(QWidget *view, QPoint origin);

QSize size(const QWidget *view);
void setSize(QWidget *view, QSize size);

// A window frame brought inside an area (a screen's available part): no
// larger than the area, moved in where it sticks out. A frame saved at one
// screen scale is restored whole at another. An empty area leaves it as is.
QRect fittedInto(const QRect &frame, const QRect &area);

} // namespace qn::frame
