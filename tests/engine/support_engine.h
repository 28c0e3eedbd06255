#pragma once

#include "EngineGlobals.h"
#include "swf_kit.h"
#include "writer_swf.h"

#include <functional>
#include <memory>

namespace qn::test {

// Runs fn on the engine queue inside the engine's try. fn keeps no object
// with a destructor alive across engine calls.
qn::EngineResult onEngine(const std::function<void(fz_context *)> &fn);

// An engine context of the test's own, made as the application's is, so
// its memory ceiling and peak belong to the test alone. Used on the thread
// that made it only; its warnings and errors are not printed.
struct OwnEngine {
    OwnEngine();
    ~OwnEngine();
    OwnEngine(const OwnEngine &) = delete;
    OwnEngine &operator=(const OwnEngine &) = delete;
    qn::EngineResult run(const std::function<void(fz_context *)> &fn) { return qn::engineTry(ctx, fn); }
    fz_context *ctx = nullptr;
};

// One record of the writer's output (header included), copied into a heap
// block of exactly its body's size so the sanitizers see any read past it.
struct Record {
    explicit Record(const qn::fx::Bytes &tagged);
    // The same record cut to its first n body bytes.
    Record(const Record &whole, uint32_t n);
    std::unique_ptr<unsigned char[]> data;
    swf_tag tag{};
    uint16_t id = 0;
    std::vector<unsigned char> body;
    swf_tag *get();
};

} // namespace qn::test
