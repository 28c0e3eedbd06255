#include "EngineLog.h"

#include <mupdf/fitz.h>

namespace qn {

Q_LOGGING_CATEGORY(engineLog, "quillnest.engine", QtWarningMsg)
Q_LOGGING_CATEGORY(viewerLog, "quillnest.viewer", QtWarningMsg)

namespace {

// Called from inside the engine's C frames: nothing may unwind out.
void engineError(void *, const char *message)
{
    try {
        qCWarning(engineLog, "%s", message);
    } catch (...) {
    }
}

void engineWarning(void *, const char *message)
{
    try {
        qCInfo(engineLog, "%s", message);
    } catch (...) {
    }
}

} // namespace

void routeEngineMessages(fz_context *ctx)
{
    if (!ctx)
        return;
    fz_set_error_callback(ctx, engineError, nullptr);
    fz_set_warning_callback(ctx, engineWarning, nullptr);
}

} // namespace qn
