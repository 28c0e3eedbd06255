#pragma once

#include <QString>

#include <memory>

extern "C" {
struct fz_document;
}

namespace qn {

// The handle of one open engine document, shared by whoever shows or
// prints it. The engine document lives until the last holder lets the
// handle go; it is then dropped on the engine queue, behind every task
// already queued there, so no queued render outlives its document.
class MuDocRef {
public:
    // Opens the file through the registered handler that recognises it
    // best. From the main thread this drains the engine queue and opens on
    // its worker in one synchronous task; inside a task already running on
    // the engine queue it opens in place. No handle when nothing opens it.
    static std::shared_ptr<MuDocRef> initWithFilename(const QString &path);

    ~MuDocRef(); // queues the drop; never waits

    MuDocRef(const MuDocRef &) = delete;
    MuDocRef &operator=(const MuDocRef &) = delete;

    // Never null while the handle exists. Only touched on the engine queue.
    fz_document *doc() const { return doc_; }
    // A PDF without encryption. False for every other document, including
    // a PDF that needs a password.
    bool interactive() const { return interactive_; }

    // Live counts, for leak checks: handles not yet released, and engine
    // documents opened and not yet dropped.
    static int liveHandles();
    static int liveDocuments();

private:
    MuDocRef(fz_document *doc, bool interactive);

    fz_document *const doc_;
    const bool interactive_;
};

// Debug check of the engine-thread rule: every engine call outside the
// engine queue's worker is counted and reported on standard error.
void checkEngineThread(const char *what);
// Checks made so far, and how many of them were off the worker.
int engineThreadChecks();
int engineCallsOffQueue();

} // namespace qn
