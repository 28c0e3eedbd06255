#pragma once

// Running ybs pages into the recording device, and the fixtures that the
// drawing tests share.

#include "support_engine.h"
#include "support_recdev.h"
#include "ybs.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace qn::test {

// One recorded device call, copied out of the engine.
struct Call {
    rd_kind kind = RD_OTHER;
    int depth = 0;
    int evenOdd = 0;
    fz_matrix ctm{};
    bool rgb = false;
    std::vector<float> color;
    float alpha = 0;
    fz_rect scissor{};
    std::vector<rd_path_op> ops;
    fz_stroke_state stroke{};
    std::vector<rd_glyph> glyphs;
    const fz_font *font = nullptr;
    int shadeType = 0, useFunction = 0, extend[2] = {0, 0};
    float coords[2][3] = {};
    std::vector<std::array<float, 4>> samples;
    fz_matrix shadeMatrix{};
    int imgW = 0, imgH = 0, imgN = 0;
    bool imgAlphaOnly = false;
};

struct Recording {
    std::vector<Call> calls;
    int pushes = 0, pops = 0, maxDepth = 0, underflows = 0;
    int containerLen = 0; // the engine's own clip stack after the run
    std::vector<Call> of(rd_kind kind) const;
};

Recording copyRecording(fz_context *ctx, rd_device *dev);

struct PageRun {
    qn::EngineResult result;
    Recording rec;
};

// Writes a one-page package (header file, page file) into a fresh folder,
// loads page 0, lets prepare() adjust the loaded header (fonts), and runs
// the page into a recording device whose failAt-th call raises.
PageRun runPage(const qn::fx::Bytes &pageFile, const qn::fx::Bytes &headerFile = qn::fx::simpleHeader(200, 100),
                const std::function<void(fz_context *, ybs_header *)> &prepare = {}, int failAt = 0);
// The same with a page built from sprite records.
PageRun runSprite(const qn::fx::Bytes &spriteRecords);

// The package of one page, for tests that render it.
QString writeOnePagePackage(const qn::fx::Bytes &spriteRecords, int w, int h);

// A rectangle outline in twips, drawn with fill style `fill` (on its right
// side) and line style `line` (0 = none).
qn::fx::Bytes rectShape(int version, uint16_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        const std::vector<qn::fx::FillStyle> &fills, const std::vector<qn::fx::LineStyle> &lines = {},
                        int fill = 1, int line = 0);
qn::fx::Bytes place(uint16_t id, uint16_t depth, std::optional<uint16_t> clipDepth = {},
                    std::optional<qn::fx::Matrix> m = {}, std::optional<qn::fx::CXForm> cx = {});

// A font entry for a header's font dictionary: a built-in engine font
// (or none) with the given unicode table.
void addFont(fz_context *ctx, ybs_chardict *fonts, int id, int type, bool withEngineFont, std::vector<int> unicode);

std::string describe(const Recording &r);

} // namespace qn::test
