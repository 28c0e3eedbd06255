#pragma once

class QWidget;

namespace qn {

// Qt makes a shown top-level's native window anew when a child composited
// through the GPU (a web view) first joins it. The new native window starts
// un-maximised and unplaced: the window manager would show it at the
// widget's size, wherever it places new windows, and the widget would take
// that as the user's un-maximising. From this call on, each new native
// window of `window` gets the widget's state (maximised, full screen) and,
// when it has none, its place, before it is mapped; on X a still picture
// of the window covers the swap until the new native window has painted.
void keepStateAcrossNativeRemake(QWidget *window);

} // namespace qn
