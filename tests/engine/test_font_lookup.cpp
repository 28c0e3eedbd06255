// The engine's look-ups of its built-in fonts go through a per-thread
// memory of recent answers (font_lookup.c): every answer, remembered or
// not, is the engine's own for that name and style.
#include "qn_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

extern "C" const unsigned char *__wrap_fz_lookup_builtin_font(fz_context *ctx, const char *name, int bold,
                                                              int italic, int *len);

namespace {

struct Answer {
    const unsigned char *data;
    int len;
};

std::vector<std::string> familyNames()
{
    std::vector<std::string> names = {"Charis SIL", "Times", "times", "TIMES", "Helvetica", "Courier", "Noto Serif",
                                      "Noto Sans", "DejaVu Sans", "Ubuntu", "", std::string(63, 'a'),
                                      std::string(64, 'a'), std::string(200, 'T')};
    // More families than are remembered, so answers are let go and asked
    // again.
    for (int i = 0; i < 40; ++i)
        names.push_back("Family " + std::to_string(i));
    return names;
}

// Three rounds over every name and style, each answer beside the engine's.
void expectTheEnginesAnswers(fz_context *ctx)
{
    const std::vector<std::string> names = familyNames();
    for (int round = 0; round < 3; ++round)
        for (const std::string &name : names)
            for (int style = 0; style < 4; ++style) {
                SCOPED_TRACE(name + " style " + std::to_string(style));
                Answer engine{}, ours{};
                engine.data = fz_lookup_builtin_font(ctx, name.c_str(), style & 2, style & 1, &engine.len);
                ours.data = __wrap_fz_lookup_builtin_font(ctx, name.c_str(), style & 2, style & 1, &ours.len);
                EXPECT_EQ(ours.data, engine.data);
                EXPECT_EQ(ours.len, engine.len);
            }
}

TEST(FontLookup, EveryAnswerIsTheEnginesOwn)
{
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    // The table has the families the engine falls back on.
    int len = 0;
    EXPECT_NE(__wrap_fz_lookup_builtin_font(ctx, "Times", 0, 0, &len), nullptr);
    EXPECT_GT(len, 0);
    expectTheEnginesAnswers(ctx);
    // Another thread remembers its own answers, from the engine's again.
    fz_context *clone = fz_clone_context(ctx);
    std::thread other([&] { expectTheEnginesAnswers(clone ? clone : ctx); });
    other.join();
    fz_drop_context(clone);
    fz_drop_context(ctx);
}

} // namespace
