// Linked into the binaries that show web pages, so they start as the reader
// does: the web engine's shared GL context made with the first web page.
#include "WebGraphics.h"

namespace {

const bool deferred = (qn::deferWebGraphics(), true);

} // namespace
