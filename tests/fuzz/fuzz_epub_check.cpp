// EPUBs come from anywhere: the check made before the engine lays one out
// must pass, refuse or throw an engine error for any bytes, within its
// bounds, and record a refusal only with its bound.
#include "support_engine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_context *ctx = fuzzEngineContext();
    fz_stream *stm = nullptr;
    fz_var(stm);
    fz_try(ctx)
    {
        stm = fz_open_memory(ctx, data, size);
        qn_check_epub(ctx, stm);
    }
    fz_always(ctx)
        fz_drop_stream(ctx, stm);
    fz_catch(ctx)
        ;
    int64_t bound = 0;
    const int why = qn_engine_take_refusal(ctx, &bound);
    if (why != QN_REFUSED_NONE && bound <= 0)
        std::abort();
    return 0;
}
