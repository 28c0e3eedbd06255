#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;

namespace qn {

class PXMButton;
class PXMSearchFieldView;

// The header bar below the tab bar: the open-file, cloud and user buttons
// (tags 1, 2 and 3) and the site search field between them. It edits and
// confirms text; the main window owns the suggestion list and the openers.
class HeadView : public QWidget {
    Q_OBJECT
public:
    explicit HeadView(QWidget *parent = nullptr);

    // Run on every edit the user makes (not on the window clearing the
    // field): (text is empty, text).
    std::function<void(bool isEmpty, const QString &text)> TFblock;
    // Run by the three buttons with their tag.
    std::function<void(int tag)> menublock;
    // Run with an address the header wants opened.
    std::function<void(const QString &address)> openblock;
    // Run instead of openblock when the text needs the site's tag search
    // and no site is configured.
    std::function<void()> noSiteBlock;
    // The window offers suggestions while this holds; its key handler reads it.
    bool isSearching = false;

    PXMSearchFieldView *searchFieldView() const { return searchFieldView_; }
    QLineEdit *searchField() const;
    PXMButton *filebutton() const { return filebutton_; }
    PXMButton *cloudbutton() const { return cloudbutton_; }
    PXMButton *userbutton() const { return userbutton_; }
    void showUserButton();
    void hiddenUserButton();
    // Where the search field lies in a bar of this width and height.
    static QRect searchFieldFrame(int width, int height);

    // The field's insertion point one character left or right; the field
    // itself takes no arrow keys.
    void moveLeft();
    void moveRight();

    // The header's address rule for a confirmed text.
    void openurlwithstr(const QString &text);
    // The buttons' action.
    void fileclick(PXMButton *sender);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutSubviews();
    // The field's key commands: true when the press stops here.
    bool doCommandByKey(QKeyEvent *event);

    PXMSearchFieldView *searchFieldView_ = nullptr;
    PXMButton *filebutton_ = nullptr;
    PXMButton *cloudbutton_ = nullptr;
    PXMButton *userbutton_ = nullptr;
};

} // namespace qn
