#pragma once

#include "BaseView.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QPlainTextEdit;

namespace qn {

class PXMButton;

// The note editor: a yellow box with a grey title bar, a close button, a
// text area and a confirm button, laid over the whole document area. The
// view behind the box takes every pointer event, so the pages cannot be
// used while it is open. It only collects text; its creator makes or
// changes the note and removes the editor. Notes are plain text: what is
// typed comes back exactly, markup included.
class MuNoteView : public BaseView {
    Q_OBJECT

public:
    // frame: the editor's own frame (the document area); mainViewFrame:
    // the box, in the editor's coordinates.
    MuNoteView(const QRect &frame, const QRect &mainViewFrame, QWidget *parent = nullptr);

    BaseView *mainView = nullptr;
    QWidget *titileBackView = nullptr;
    QLabel *titleLB = nullptr;
    PXMButton *cancelButton = nullptr;
    PXMButton *enterButton = nullptr;
    // The text area; it scrolls its own text, so it is the scroll view too.
    QPlainTextEdit *detailView = nullptr;
    QPlainTextEdit *scrollView() const { return detailView; }
    QWidget *separator = nullptr;

    // The colour handed back with the text, and the note colours the
    // editor knows; it shows no buttons for them.
    QString colorStr = QStringLiteral("#98F5FF");
    const QStringList colorHexStrings{QStringLiteral("#98F5FF"), QStringLiteral("#69a7fc"),
                                      QStringLiteral("#F6EFC5"), QStringLiteral("#FDE7E6"),
                                      QStringLiteral("#9CCEA2")};
    QList<PXMButton *> colorButtons;

    // Set by the creator.
    std::function<void(const QString &text, const QString &color)> enterButtonClick;
    std::function<void()> cancelButtonClick;
    std::function<void(const QString &color)> colorButtonsClick;

    // Puts the text in the text area; a text taller than the visible area
    // shows the vertical scroll bar at once.
    void setDetailString(const QString &text);
    QString detailString() const;

    // The confirm and close buttons' actions.
    void enterButtonClicked();
    void cancelButtonClicked();

    // The height the visible text area has for its text (box height - 130).
    int visibleTextHeight() const;
    bool verticalScrollerShown() const;

private:
    // Shows the vertical scroll bar when the text is taller than the area.
    void updateScroller();
    int textHeight() const;
};

} // namespace qn
