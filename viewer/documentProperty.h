#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace qn {

// The document properties window: the document's name, format and page
// count, shown as a tool window above the document's window.
class documentProperty : public QWidget {
    Q_OBJECT
public:
    explicit documentProperty(QWidget *parent = nullptr);

    // The window shows one document while it belongs to the main window,
    // which outlives the tab: it closes when the document's view is hidden
    // (another tab selected, the tab closed) or goes. A window minimised
    // hides the view too, spontaneously; that keeps it.
    void closeWithView(QWidget *view);
    // Shows the window centred over its parent window, within the parent's
    // screen. A tool window left to the window manager lands where it
    // finds room, at the screen's top-left over a maximised window.
    void showOverParent();

    QLabel *titleLb = nullptr;
    QLabel *FormatLB = nullptr;
    QLabel *pageLB = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> view_;
};

} // namespace qn
