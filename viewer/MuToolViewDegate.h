#pragma once

namespace qn {

class MuToolView;

// The receiver of the document toolbar's commands that concern the window
// (the main window). Each message here is optional: the sender asks the
// matching responds… query first and sends only when it answers yes.
class MuToolViewDegate {
public:
    virtual ~MuToolViewDegate() = default;

    // The document asks the window to go full screen for reading.
    virtual bool respondsToAdaptFullScreenToolView() const { return false; }
    virtual void adaptFullScreenToolView(MuToolView *toolView) { (void)toolView; }
    // The document has left reading full screen.
    virtual bool respondsToExitFullScreenToolView() const { return false; }
    virtual void exitFullScreenToolView(MuToolView *toolView) { (void)toolView; }
};

} // namespace qn
