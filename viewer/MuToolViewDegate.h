#pragma once

class QString;

namespace qn {

class MuToolView;

// The receiver of the document toolbar's commands that concern the window
// (the main window). Each message here is optional: the sender asks the
// matching responds… query first and sends only when it answers yes.
class MuToolViewDegate {
public:
    virtual ~MuToolViewDegate() = default;

    // The toolbar's open panel chose a file: the window opens it.
    virtual bool respondsToOpenFileWithPath() const { return false; }
    virtual void openFileWithPath(const QString &path, MuToolView *toolView)
    {
        (void)path;
        (void)toolView;
    }
    // The toolbar's print button.
    virtual bool respondsToPrintPDFFileWithPath() const { return false; }
    virtual void printPDFFileWithPath(const QString &path, MuToolView *toolView)
    {
        (void)path;
        (void)toolView;
    }
    // The document asks the window to go full screen for reading.
    virtual bool respondsToAdaptFullScreenToolView() const { return false; }
    virtual void adaptFullScreenToolView(MuToolView *toolView) { (void)toolView; }
    // The document has left reading full screen.
    virtual bool respondsToExitFullScreenToolView() const { return false; }
    virtual void exitFullScreenToolView(MuToolView *toolView) { (void)toolView; }
};

} // namespace qn
