#pragma once

// The one engine context of a fuzz target, made on first use as the
// application makes its own, with a memory ceiling under the fuzzer's
// memory limit so that an input that asks for too much is refused by the
// engine (the behaviour under test) rather than reported as a crash. The
// engine's warnings and errors about bad input are expected by the
// thousand, so they are not printed.
#include "qn_engine.h"

inline fz_context *fuzzEngineContext()
{
    static fz_context *ctx = [] {
        fz_context *c = qn_new_engine_context();
        qn_engine_set_memory_limit(c, size_t(1) << 30);
        fz_set_warning_callback(c, [](void *, const char *) {}, nullptr);
        fz_set_error_callback(c, [](void *, const char *) {}, nullptr);
        return c;
    }();
    return ctx;
}
