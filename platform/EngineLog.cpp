#include "EngineLog.h"

#include "qn_engine.h"

#include <QByteArray>

#include <mupdf/fitz.h>

#include <map>
#include <mutex>
#include <utility>

namespace qn {

Q_LOGGING_CATEGORY(engineLog, "quillnest.engine", QtWarningMsg)
Q_LOGGING_CATEGORY(viewerLog, "quillnest.viewer", QtWarningMsg)

namespace {

// A damaged document repeats the same complaint for every object and every
// redraw (a file cut short while open said it 6,385 times in 20 s): each
// kind of message, its numbers aside, is told once, and its repeats are
// counted and told with their count when the document goes.
constexpr std::size_t kMaxKinds = 256;

struct Repeats {
    QByteArray first; // as told
    bool error = false;
    long long more = 0;
};

struct Told {
    std::mutex lock;
    std::map<QByteArray, Repeats> kinds;
    long long untracked = 0; // repeats of kinds past kMaxKinds
};

Told &told()
{
    static Told *t = new Told; // outlives every thread that may still log
    return *t;
}

// The message with each run of digits as one "#": object numbers, offsets
// and counts differ where the complaint does not.
QByteArray kindOf(const char *message)
{
    QByteArray kind;
    for (const char *p = message; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (kind.isEmpty() || kind.back() != '#')
                kind.append('#');
            continue;
        }
        kind.append(*p);
    }
    return kind;
}

void tell(bool error, const char *message)
{
    if (error)
        qCWarning(engineLog, "%s", message);
    else
        qCInfo(engineLog, "%s", message);
}

// True when the message is the first of its kind since the last flush.
bool firstOfKind(const char *message, bool error)
{
    Told &t = told();
    const QByteArray kind = kindOf(message);
    std::lock_guard<std::mutex> hold(t.lock);
    const auto it = t.kinds.find(kind);
    if (it != t.kinds.end()) {
        ++it->second.more;
        return false;
    }
    if (t.kinds.size() >= kMaxKinds) {
        ++t.untracked;
        return false;
    }
    t.kinds.emplace(kind, Repeats{QByteArray(message), error, 0});
    return true;
}

void report(bool error, const char *message)
{
    // Work stopped on purpose (a render nobody waits for, a closed tab) or
    // past its bound unwinds through failed allocations and reads: those
    // are the stop's, not the document's, and the bound is told where the
    // work was asked for.
    if (qn_engine_thread_work_stopped())
        return;
    if (firstOfKind(message, error))
        tell(error, message);
}

// Called from inside the engine's C frames: nothing may unwind out.
void engineError(void *, const char *message)
{
    try {
        report(true, message);
    } catch (...) {
    }
}

void engineWarning(void *, const char *message)
{
    try {
        report(false, message);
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

void flushRepeatedEngineMessages()
{
    std::map<QByteArray, Repeats> kinds;
    long long untracked = 0;
    {
        Told &t = told();
        std::lock_guard<std::mutex> hold(t.lock);
        kinds.swap(t.kinds);
        untracked = std::exchange(t.untracked, 0);
    }
    for (const auto &[kind, repeats] : kinds) {
        if (repeats.more == 0)
            continue;
        const QByteArray line = repeats.first + " (and " + QByteArray::number(repeats.more) + " more like it)";
        tell(repeats.error, line.constData());
    }
    if (untracked > 0)
        qCWarning(engineLog, "and %lld more engine messages", untracked);
}

} // namespace qn
