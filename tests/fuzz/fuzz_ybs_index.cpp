// The ybs index "doc.ybs" arrives from the site (and inside archives): any
// bytes must open as a package or fail with an engine error.
#include "support_engine.h"
#include "ybs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string indexPath()
{
    static std::string path = [] {
        char tmpl[] = "/tmp/qn-fuzz-ybs-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        return std::string(dir ? dir : "/tmp") + "/doc.ybs";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_context *ctx = fuzzEngineContext();
    const std::string path = indexPath();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    fz_document *doc = nullptr;
    fz_var(doc);
    fz_try(ctx)
    {
        doc = ybs_open_document(ctx, path.c_str());
        if (doc)
        {
            int n = fz_count_pages(ctx, doc);
            // Loading reads files named by the index; none exist here, so
            // each load fails cleanly, but the lookup and path checks run.
            for (int i = 0; i < n && i < 8; i++)
            {
                fz_try(ctx)
                    fz_drop_page(ctx, fz_load_page(ctx, doc, i));
                fz_catch(ctx)
                    ;
            }
        }
    }
    fz_always(ctx)
        fz_drop_document(ctx, doc);
    fz_catch(ctx)
        ;
    return 0;
}
