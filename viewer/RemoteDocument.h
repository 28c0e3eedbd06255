#pragma once

#include "DocumentSession.h"
#include "SessionWire.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace qn {

class WorkerProcess;
struct SealedImage;

// One document's worker process, seen from the reader: it starts the
// process, asks it for one piece of work at a time and waits for the
// answer on the session's queue, checking every answer as outside input.
// The work is stopped by its cancel flag or its bound (the process's own
// processor time); a process that has not stopped 1 s after that is
// ended. A process that ends by itself (a crash, past the address space
// it may map, or out of a thread's stack) is told in words; the next work
// starts a new one, which opens the document again.
class RemoteDocument {
public:
    // How one piece of work ended.
    enum class End {
        Answered,  // the reply is checked and usable
        Cancelled, // stopped by its flag (and ended when it did not stop)
        OverTime,  // past its bound, ended since it did not stop
        OutOfMemory, // the process ran out of the address space it may map
        TooDeep,   // a thread of the process ran out of stack: nested too deep
        Crashed,   // ended by a signal (crashCause() says which)
        Broken,    // no process, or an answer that is not one
    };
    struct Outcome {
        End end = End::Broken;
        wire::Reply reply;
        int bufferFd = -1; // a render's image; the caller owns it
    };

    RemoteDocument(QString path);
    ~RemoteDocument();

    // The opening turn in a new process: the session is this process's front.
    static std::shared_ptr<DocumentSession::Opening> open(const QString &path, DocumentSession::OpenOptions options,
                                                          const std::shared_ptr<SerialQueue> &queue,
                                                          const std::shared_ptr<std::atomic<bool>> &stop);

    // One piece of page work (not Open), on the session's queue.
    // The request's id is set here and told in id.
    Outcome call(wire::Request request, const std::atomic<bool> *cancel, uint32_t *id = nullptr);
    // The page's refusals in the session brought in line with how its work
    // ended (pixels: those of a drawing); true when the worker answered
    // without refusing it.
    static bool took(DocumentSession &session, int page, DocumentSession::PageWork work, const Outcome &out,
                     double pixels = 0);
    // Lets the process drop the page's engine objects; any thread.
    void release(int page);
    // Lets the process draw into the buffer of that render's image again;
    // any thread.
    void releaseImage(uint32_t render);

    int pid() const;
    QString crashCause() const;
    // The page count the document was opened with: a new process must
    // count the same.
    void setPageCount(int pages) { pageCount_ = pages; }

    // Starts a process, or takes the spare one (and starts the next spare).
    static std::unique_ptr<WorkerProcess> takeProcess(QString *why);
    static void startSpare();
    static void setProgram(const QString &program);
    static QString program();
    // Processes alive, for checks.
    static int liveProcesses();

private:
    // Waits for the answer to the request sent (id), ending the process
    // when it does not stop.
    Outcome await(uint32_t id, int64_t boundMs, const std::atomic<bool> *cancel);
    // A process with the document open, starting one when there is none.
    bool ensureProcess();
    void endProcess(End why);
    // Sends what needs no answer to the process there is, if any.
    void tell(const wire::Request &request);

    const QString path_;
    std::mutex callLock_; // one piece of work at a time
    mutable std::mutex processLock_;
    std::shared_ptr<WorkerProcess> process_;
    uint32_t nextId_ = 1;
    int pageCount_ = -1;
    QString crashCause_;
};

} // namespace qn
