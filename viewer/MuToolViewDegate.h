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
// the matching respondsTo… query and sends only on yes. A receiver that
// answers a message overrides both the message and its query.
class MuToolViewDegate {
public:
    virtual ~MuToolViewDegate() = default;

    // 1. Open the file chosen in the toolbar's open panel.
    virtual bool respondsToOpenFileWithPath() const { return false; }
    virtual void openFileWithPath(const QString &path, MuToolView *toolView) { (void)path, (void)toolView; }
    // 2. The cloud documents.
    virtual bool respondsToCloudFileWithToolView() const { return false; }
    virtual void cloudFileWithToolView(MuToolView *toolView) { (void)toolView; }
    // 3. Print the open document; the toolbar sends no path.
    virtual bool respondsToPrintPDFFileWithPath() const { return false; }
    virtual void printPDFFileWithPath(const QString &path, MuToolView *toolView) { (void)path, (void)toolView; }
    // 4. Add the current page to the collections.
    virtual bool respondsToCollectPDFFileWithToolView() const { return false; }
    virtual void collectPDFFileWithToolView(MuToolView *toolView) { (void)toolView; }
    // 5, 6. Previous and next page.
    virtual bool respondsToJumpPrevPageToolView() const { return false; }
    virtual void jumpPrevPageToolView(MuToolView *toolView) { (void)toolView; }
    virtual bool respondsToJumpNextPageToolView() const { return false; }
    virtual void jumpNextPageToolView(MuToolView *toolView) { (void)toolView; }
    // 7, 8. One page per row, two pages side by side.
    virtual bool respondsToSinglePageWithToolView() const { return false; }
    virtual void singlePageWithToolView(MuToolView *toolView) { (void)toolView; }
    virtual bool respondsToDoublePageWithToolView() const { return false; }
    virtual void doublePageWithToolView(MuToolView *toolView) { (void)toolView; }
    // 9, 10. Fit width, fit page.
    virtual bool respondsToAdaptWidthToolView() const { return false; }
    virtual void adaptWidthToolView(MuToolView *toolView) { (void)toolView; }
    virtual bool respondsToAdaptPageToolView() const { return false; }
    virtual void adaptPageToolView(MuToolView *toolView) { (void)toolView; }
    // 11. Reading full screen: to the controller, which asks the window to
    // go full screen with the same message.
    virtual bool respondsToAdaptFullScreenToolView() const { return false; }
    virtual void adaptFullScreenToolView(MuToolView *toolView) { (void)toolView; }
    // 12. The document has left reading full screen.
    virtual bool respondsToExitFullScreenToolView() const { return false; }
    virtual void exitFullScreenToolView(MuToolView *toolView) { (void)toolView; }
    // 13, 14. Rotation; nothing sends these.
    virtual bool respondsToLeftRotateToolView() const { return false; }
    virtual void leftRotateToolView(MuToolView *toolView) { (void)toolView; }
    virtual bool respondsToRightRotateToolView() const { return false; }
    virtual void rightRotateToolView(MuToolView *toolView) { (void)toolView; }
    // 15-17. The find bar and its previous and next hit.
    virtual bool respondsToSearchWithToolView() const { return false; }
    virtual void searchWithToolView(MuToolView *toolView) { (void)toolView; }
    virtual bool respondsToSearchPrevWithToolView() const { return false; }
    virtual void searchPrevWithToolView(MuToolView *toolView) { (void)toolView; }
    virtual bool respondsToSearchNextWithToolView() const { return false; }
    virtual void searchNextWithToolView(MuToolView *toolView) { (void)toolView; }
    // 18. The annotation tools button.
    virtual bool respondsToNoteWithToolView() const { return false; }
    virtual void noteWithToolView(MuToolView *toolView) { (void)toolView; }
    // 19, 20. One zoom step in or out.
    virtual bool respondsToZoomInToolView() const { return false; }
    virtual void zoomInToolView(MuToolView *toolView) { (void)toolView; }
    virtual bool respondsToZoomOutToolView() const { return false; }
    virtual void zoomOutToolView(MuToolView *toolView) { (void)toolView; }
    // 21. A label chosen from the zoom list.
    virtual bool respondsToZoomPopUpButtonSelectionWithString() const { return false; }
    virtual void zoomPopUpButtonSelectionWithString(const QString &label, MuToolView *toolView)
    {
        (void)label, (void)toolView;
    }
    // 22, 23. Save a copy; download.
    virtual bool respondsToSaveFileWithToolView() const { return false; }
    virtual void saveFileWithToolView(MuToolView *toolView) { (void)toolView; }
    virtual bool respondsToDownloadFileWithToolView() const { return false; }
    virtual void downloadFileWithToolView(MuToolView *toolView) { (void)toolView; }
    // 24. The membership button; the toolbar sends no argument.
    virtual bool respondsToVIPPrivilegeClick() const { return false; }
    virtual void VIPPrivilegeClick(QObject *sender) { (void)sender; }
    // 25. Refresh the reading history.
    virtual bool respondsToUpdateHistoryVCWithToolView() const { return false; }
    virtual void updateHistoryVCWithToolView(MuToolView *toolView) { (void)toolView; }
    // 26, 27. Text selected in a page, and the selection ended.
    virtual bool respondsToShowEditMenu() const { return false; }
    virtual void showEditMenu() {}
    virtual bool respondsToHiddenEditMenu() const { return false; }
    virtual void hiddenEditMenu() {}
    // 28. Leave annotation mode.
    virtual bool respondsToExitNoteModel() const { return false; }
    virtual void exitNoteModel() {}
    // 29-38. The annotation tools taken up and put down.
    virtual bool respondsToEntryWritingModel() const { return false; }
    virtual void entryWritingModel() {}
    virtual bool respondsToExitWritingModel() const { return false; }
    virtual void exitWritingModel() {}
    virtual bool respondsToEntryRectangularModel() const { return false; }
    virtual void entryRectangularModel() {}
    virtual bool respondsToExitRectangularModel() const { return false; }
    virtual void exitRectangularModel() {}
    virtual bool respondsToEntryCircleModel() const { return false; }
    virtual void entryCircleModel() {}
    virtual bool respondsToExitCircleModel() const { return false; }
    virtual void exitCircleModel() {}
    virtual bool respondsToEntryStraightLineModel() const { return false; }
    virtual void entryStraightLineModel() {}
    virtual bool respondsToExitStraightLineModel() const { return false; }
    virtual void exitStraightLineModel() {}
    virtual bool respondsToEntryArrowLineModel() const { return false; }
    virtual void entryArrowLineModel() {}
    virtual bool respondsToExitArrowLineModel() const { return false; }
    virtual void exitArrowLineModel() {}
};

} // namespace qn
