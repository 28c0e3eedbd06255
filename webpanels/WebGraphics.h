#pragma once

namespace qn {

// The web engine composites its pages through an OpenGL context shared with
// the application's windows. Made at application start, as the engine does
// by itself, it loads the GL driver and makes a context before the first
// window shows: 100 ms and more of every launch, though most launches show a
// document and no web page. Deferred, it is made when the first web page is.

// Before the QApplication is made: the engine then makes no context while
// the application starts.
void deferWebGraphics();

// Before the first web engine object: makes the shared context the engine
// would have made at start (once; nothing when it exists already).
void startWebGraphics();

} // namespace qn
