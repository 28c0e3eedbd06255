#pragma once

#include <QString>

class QObject;

namespace qn {

class MuToolView;

// The commands of the document toolbar. The toolbar sends them to its
// document controller; the controller answers its own and passes the
// window matters on to its delegate, the main window, which adopts this
// protocol too.
//
// Every message is one a receiver may leave unanswered: a sender first asks
// answers(message) and sends only on yes. A receiver overrides each
// message it handles and names them in answers().
class MuToolViewDegate {
public:
    enum class Message {
        openFileWithPath,
        cloudFileWithToolView,
        printPDFFileWithPath,
        collectPDFFileWithToolView,
        jumpPrevPageToolView,
        jumpNextPageToolView,
        singlePageWithToolView,
        doublePageWithToolView,
        adaptWidthToolView,
        adaptPageToolView,
        adaptFullScreenToolView,
        exitFullScreenToolView,
        leftRotateToolView,
        rightRotateToolView,
        searchWithToolView,
        searchPrevWithToolView,
        searchNextWithToolView,
        noteWithToolView,
        zoomInToolView,
        zoomOutToolView,
        zoomPopUpButtonSelectionWithString,
        saveFileWithToolView,
        downloadFileWithToolView,
        VIPPrivilegeClick,
        updateHistoryVCWithToolView,
        showEditMenu,
        hiddenEditMenu,
        exitNoteModel,
        entryWritingModel,
        exitWritingModel,
        entryRectangularModel,
        exitRectangularModel,
        entryCircleModel,
        exitCircleModel,
        entryStraightLineModel,
        exitStraightLineModel,
        entryArrowLineModel,
        exitArrowLineModel,
    };

    virtual ~MuToolViewDegate() = default;

    // Whether this receiver handles the message.
    virtual bool answers(Message) const { return false; }

    // 1. Open the file chosen in the toolbar's open panel.
    virtual void openFileWithPath(const QString &path, MuToolView *toolView) { (void)path, (void)toolView; }
    // 2. The cloud documents.
    virtual void cloudFileWithToolView(MuToolView *toolView) { (void)toolView; }
    // 3. Print the open document; the toolbar sends no path.
    virtual void printPDFFileWithPath(const QString &path, MuToolView *toolView) { (void)path, (void)toolView; }
    // 4. Add the current page to the collections.
    virtual void collectPDFFileWithToolView(MuToolView *toolView) { (void)toolView; }
    // 5, 6. Previous and next page.
    virtual void jumpPrevPageToolView(MuToolView *toolView) { (void)toolView; }
    virtual void jumpNextPageToolView(MuToolView *toolView) { (void)toolView; }
    // 7, 8. One page per row, two pages side by side.
    virtual void singlePageWithToolView(MuToolView *toolView) { (void)toolView; }
    virtual void doublePageWithToolView(MuToolView *toolView) { (void)toolView; }
    // 9, 10. Fit width, fit page.
    virtual void adaptWidthToolView(MuToolView *toolView) { (void)toolView; }
    virtual void adaptPageToolView(MuToolView *toolView) { (void)toolView; }
    // 11. Reading full screen: to the controller, which asks the window to
    // go full screen with the same message.
    virtual void adaptFullScreenToolView(MuToolView *toolView) { (void)toolView; }
    // 12. The document has left reading full screen.
    virtual void exitFullScreenToolView(MuToolView *toolView) { (void)toolView; }
    // 13, 14. Rotation; nothing sends these.
    virtual void leftRotateToolView(MuToolView *toolView) { (void)toolView; }
    virtual void rightRotateToolView(MuToolView *toolView) { (void)toolView; }
    // 15-17. The find bar and its previous and next hit.
    virtual void searchWithToolView(MuToolView *toolView) { (void)toolView; }
    virtual void searchPrevWithToolView(MuToolView *toolView) { (void)toolView; }
    virtual void searchNextWithToolView(MuToolView *toolView) { (void)toolView; }
    // 18. The annotation tools button.
    virtual void noteWithToolView(MuToolView *toolView) { (void)toolView; }
    // 19, 20. One zoom step in or out.
    virtual void zoomInToolView(MuToolView *toolView) { (void)toolView; }
    virtual void zoomOutToolView(MuToolView *toolView) { (void)toolView; }
    // 21. A label chosen from the zoom list.
    virtual void zoomPopUpButtonSelectionWithString(const QString &label, MuToolView *toolView)
    {
        (void)label, (void)toolView;
    }
    // 22, 23. Save a copy; download.
    virtual void saveFileWithToolView(MuToolView *toolView) { (void)toolView; }
    virtual void downloadFileWithToolView(MuToolView *toolView) { (void)toolView; }
    // 24. The membership button; the toolbar sends no argument.
    virtual void VIPPrivilegeClick(QObject *sender) { (void)sender; }
    // 25. Refresh the reading history.
    virtual void updateHistoryVCWithToolView(MuToolView *toolView) { (void)toolView; }
    // 26, 27. Text selected in a page, and the selection ended.
    virtual void showEditMenu() {}
    virtual void hiddenEditMenu() {}
    // 28. Leave annotation mode.
    virtual void exitNoteModel() {}
    // 29-38. The annotation tools taken up and put down.
    virtual void entryWritingModel() {}
    virtual void exitWritingModel() {}
    virtual void entryRectangularModel() {}
    virtual void exitRectangularModel() {}
    virtual void entryCircleModel() {}
    virtual void exitCircleModel() {}
    virtual void entryStraightLineModel() {}
    virtual void exitStraightLineModel() {}
    virtual void entryArrowLineModel() {}
    virtual void exitArrowLineModel() {}
};

} // namespace qn
