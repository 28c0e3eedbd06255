#pragma once

// The one engine context of a fuzz target, made on first use. The engine's
// warnings and errors about bad input are expected by the thousand, so
// they are not printed.
#include <mupdf/fitz.h>

inline fz_context *fuzzEngineContext()
{
    static fz_context *ctx = [] {
        fz_context *c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        fz_set_warning_callback(c, [](void *, const char *) {}, nullptr);
        fz_set_error_callback(c, [](void *, const char *) {}, nullptr);
        return c;
    }();
    return ctx;
}
