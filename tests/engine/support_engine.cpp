/*
 * Runs code either on the application's shared engine or on a private engine context. It also
 * turns writer output into swf_tag values whose body sits in a heap block of exactly the body's
 * size.
 */
#include "support_engine.h"

#include "qn_engine.h"

#include <cstring>
#include <stdexcept>

namespace qn::test {

qn::EngineResult onEngine(const std::function<void(fz_context *)> &fn)
{
    qn::EngineResult r;
    // sync waits for the queue to run the lambda, so r is filled in when onEngine returns.
    qn::sharedEngineQueue().sync([&] { r = qn::engineTry(qn::sharedEngineContext(), fn); });
    return r;
}

OwnEngine::OwnEngine() : ctx(qn_new_engine_context())
{
    if (!ctx)
        throw std::runtime_error("no engine context");
    // Both callbacks do nothing, which keeps this context's messages out of the test output.
    fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);
    fz_set_error_callback(ctx, [](void *, const char *) {}, nullptr);
    // Registers the document handlers inside the engine's try; a failure becomes a runtime_error
    // carrying the engine's message.
    const qn::EngineResult r = run([](fz_context *c) { quillnest_register_document_handlers(c); });
    if (!r)
        throw std::runtime_error(r.error.toStdString());
}

OwnEngine::~OwnEngine()
{
    qn_drop_engine_context(ctx);
}

Record::Record(const qn::fx::Bytes &tagged)
{
    if (tagged.size() < 2)
        throw std::runtime_error("record too short");
    // Two little-endian bytes: the top ten bits are the id and the low six bits the length, so the
    // bytes 0x85 0x00 give id 2 and length 5.
    const unsigned header = tagged[0] | (tagged[1] << 8);
    id = static_cast<uint16_t>(header >> 6);
    size_t len = header & 0x3F, at = 2;
    // A length of 0x3F marks the long form: the real length follows in four little-endian bytes
    // and the body starts at offset 6.
    if (len == 0x3F) {
        len = tagged[2] | (tagged[3] << 8) | (tagged[4] << 16) | (static_cast<size_t>(tagged[5]) << 24);
        at = 6;
    }
    body.assign(tagged.begin() + static_cast<long>(at), tagged.begin() + static_cast<long>(at + len));
}

Record::Record(const Record &whole, uint32_t n) : id(whole.id)
{
    // n must not exceed the body's size.
    body.assign(whole.body.begin(), whole.body.begin() + n);
}

swf_tag *Record::get()
{
    // Each call replaces the block, so a tag from an earlier get() points at freed memory; an
    // empty body still gets a one-byte block, but the tag's data is null.
    data.reset(new unsigned char[body.empty() ? 1 : body.size()]);
    if (!body.empty())
        std::memcpy(data.get(), body.data(), body.size());
    tag = swf_tag{};
    tag.id = id;
    tag.len = static_cast<uint32_t>(body.size());
    tag.data = body.empty() ? nullptr : data.get();
    return &tag;
}

} // namespace qn::test
