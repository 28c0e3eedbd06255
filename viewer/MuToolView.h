#pragma once

#include <QHash>
#include <QPointer>
#include <QPushButton>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace qn {

class MuToolViewDegate;
class PXMButton;
class ToolbarOverflow;

// A pull-down list button: item 0 is the button's title and is not
// offered; the menu offers the other items. Choosing one makes it the
// selected item and runs the action; the title stays.
class MuPullDownButton : public QPushButton {
    Q_OBJECT
public:
    using Action = std::function<void(MuPullDownButton *sender)>;

    explicit MuPullDownButton(const QRect &frame, QWidget *parent = nullptr);

    void addItemsWithTitles(const QStringList &titles);
    QStringList itemTitles() const { return items_; }
    // The texts the opened list offers.
    QStringList offeredTitles() const;

    QString title() const;
    void setTitle(const QString &title);

    int indexOfSelectedItem() const { return selected_; }
    QString titleOfSelectedItem() const;
    // The user's choice of item i of the list.
    void chooseItemAtIndex(int index);

    QMenu *pullDownMenu() const { return menu_; }
    void setAction(Action action) { action_ = std::move(action); }

private:
    void rebuildMenu();

    QStringList items_;
    int selected_ = -1;
    QMenu *menu_ = nullptr;
    Action action_;
};

// The toolbar strip at the top of a document tab. It decides nothing: each
// control sends one message to its delegate, the document controller, which
// in turn shows the page, the page count and the zoom here.
class MuToolView : public QWidget {
    Q_OBJECT
public:
    // Builds the zoom labels, then the controls left to right.
    explicit MuToolView(const QRect &frame = QRect(), QWidget *parent = nullptr);

    QStringList datalist;
    QString totalPage;
    MuToolViewDegate *delegate = nullptr; // not owned

    PXMButton *openFileButton = nullptr;
    PXMButton *cloudButton = nullptr;
    PXMButton *printPDFFileButton = nullptr;
    PXMButton *saveFileButton = nullptr;
    QWidget *splitLine1 = nullptr;
    PXMButton *prevPageButton = nullptr;
    PXMButton *nextPageButton = nullptr;
    QLineEdit *pageTextField = nullptr;
    QLabel *pageLabel = nullptr;
    QWidget *splitLine2 = nullptr;
    PXMButton *singlePageButton = nullptr;
    PXMButton *doublePageButton = nullptr;
    PXMButton *adaptWidthButton = nullptr;
    PXMButton *adaptPageButton = nullptr;
    PXMButton *zoomOutButton = nullptr;
    PXMButton *zoomInButton = nullptr;
    MuPullDownButton *zoomPopUpButton = nullptr;
    QWidget *splitLine4 = nullptr;
    PXMButton *collectButton = nullptr;
    PXMButton *searchButton = nullptr;
    PXMButton *noteButton = nullptr;
    PXMButton *downloadButton = nullptr;
    PXMButton *vipButton = nullptr;

    void setupData();
    void setupUI();

    // Stores the page-count text and sizes the page field and the label for
    // it, so the field shows the widest page number whole.
    void setTotalPage(const QString &text);
    // setCurrentPage:totalPage: the page field's text and the label's text;
    // the label is sized to its text plus 20.
    void setCurrentPage(const QString &currentPage, const QString &labelText);

    void showVipButton();
    void hiddenVipButton();
    void showDownloadButton();
    void hiddenDownLoadButton();
    // Places the membership button for a toolbar as wide as the rectangle.
    void adaptButtonFrame(const QRectF &rect);

    // As a click on the matching button.
    void singlePageSelect();
    void doublePageSelect();
    void adaptWidthSelect();
    void adaptPageSelect();

    // A separator of the given frame.
    QWidget *viewWithFrame(const QRectF &frame);
    void updateHistoryVCWithToolView();

    // The controls' actions.
    void openFileButtonClick(PXMButton *sender);
    void cloudButtonClick(PXMButton *sender);
    void printPDFFileButtonClick(PXMButton *sender);
    void saveFileButtonClick(PXMButton *sender);
    void prevPageButtonClick(PXMButton *sender);
    void nextPageButtonClick(PXMButton *sender);
    void singlePageButtonClick(PXMButton *sender);
    void doublePageButtonClick(PXMButton *sender);
    void adaptWidthButtonClick(PXMButton *sender);
    void adaptPageButtonClick(PXMButton *sender);
    void adaptFullScreenButtonClick(PXMButton *sender);
    void leftRotateButtonClick(PXMButton *sender);
    void rightRotateButtonClick(PXMButton *sender);
    void zoomOutButtonClick(PXMButton *sender);
    void zoomInButtonClick(PXMButton *sender);
    void zoomPopUpButtonClick(MuPullDownButton *sender);
    void collectButtonClick(PXMButton *sender);
    void searchButtonClick(PXMButton *sender);
    void searchPrevButtonClick(PXMButton *sender);
    void searchNextButtonClick(PXMButton *sender);
    void noteButtonClick(PXMButton *sender);
    void downloadButtonClick(PXMButton *sender);
    void vipButtonClick(PXMButton *sender);

    // A control's frame as laid out, in unrounded points; the widget itself
    // sits at the rounded rectangle.
    QRectF frameOf(const QWidget *control) const { return frames_.value(control); }

    // The open panel while it is shown.
    QWidget *openPanel() const { return openPanel_; }

    // When the row is wider than the toolbar, the controls that do not fit
    // move, as they are, into a panel that the button at the row's end
    // opens; the button shows only then.
    QToolButton *overflowButton() const;
    QWidget *overflowPanel() const;
    void showOverflowPanel();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PXMButton *makeButton(double x, const QString &image, void (MuToolView::*action)(PXMButton *));
    void setFrame(QWidget *control, const QRectF &frame);
    double right(const QWidget *control) const;
    void relayout();
    void placeVipButton(double width);
    void openFileChosen(const QString &path);
    // Puts every control that fits in the row and the rest in the overflow
    // panel; frames_ keep the row's places either way.
    void arrangeOverflow();

    QHash<const QWidget *, QRectF> frames_;
    QPointer<QWidget> openPanel_;
    ToolbarOverflow *overflow_ = nullptr;
};

} // namespace qn
