#pragma once

#include <QLoggingCategory>

extern "C" {
struct fz_context;
}

namespace qn {

// The engine's own errors and warnings, and engine-thread checks
// ("quillnest.engine"), and the viewer's render trace ("quillnest.viewer").
// Only warnings and worse show by default; QT_LOGGING_RULES turns on the
// rest, e.g. "quillnest.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(engineLog)
Q_DECLARE_LOGGING_CATEGORY(viewerLog)

// Sends the context's error messages to engineLog as warnings and its
// warnings as info lines, instead of the engine's own standard error. Each
// kind of message (the same text but for its numbers) is told once; its
// repeats are counted until the next flush.
void routeEngineMessages(fz_context *ctx);

// Tells each kind of message repeated since the last flush once more, with
// how many more times it came, and forgets them all: called when a
// document goes, so a damaged document's repeats are told once with their
// count. Any thread.
void flushRepeatedEngineMessages();

} // namespace qn
