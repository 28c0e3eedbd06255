#pragma once

namespace qn {

// The main screen's device pixel ratio, which page rendering multiplies its
// zoom by. Single precision, as the renderer uses it. It holds 4 until the
// main window's set-up stores the screen's own value.
float sharedScreenScale();
void setSharedScreenScale(float scale);

} // namespace qn
