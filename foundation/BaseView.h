#pragma once

#include <QWidget>

namespace qn {

// The back plate behind a panel, and the base of panels that must let no
// pointer event through: it handles and drops every press, release,
// double click, move, drag, wheel, hover and context-menu event, so no
// widget beneath it (sibling or parent) receives them. It draws nothing.
class BaseView : public QWidget {
    Q_OBJECT

public:
    explicit BaseView(QWidget *parent = nullptr);
    explicit BaseView(const QRect &frame, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setupUI();
};

} // namespace qn
