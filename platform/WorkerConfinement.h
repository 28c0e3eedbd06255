#pragma once

#include <QString>

#include <cstddef>

namespace qn {

// What a document's worker process gives up when it starts, before it
// knows its document: past an address-space cap every allocation fails,
// whichever library makes it; it cannot make sockets or connect any,
// create, write, rename or remove files, change their modes, start
// programs or processes (threads only), or trace; no core file is
// written. What it may read is narrowed once it knows its document
// (ReadConfinement). Once set, none of it can be taken back. False, with
// why, when a part could not be set: the worker then does not go on.
bool confineWorker(std::size_t addressSpaceBytes, QString *why = nullptr);

// What a worker may still read once it knows its document (Landlock): the
// document's file and, for a document the engine reads as a folder (a
// site's package), that folder and everything under it; nothing else,
// neither of the user's nor of the system's (the engine's fonts and colour
// profiles are built in; its libraries were loaded at start). Nothing
// anywhere may be written, made, removed, renamed, linked or truncated,
// beside the seccomp filter's refusals. The rules hold the files found
// when they are made, not their names: a folder moved afterwards stays
// readable under its new name, while a link inside it to anywhere else
// leads nowhere. A document that is not there when they are made gets no
// rule, and so its opening fails as it would have.
class ReadConfinement {
public:
    enum class State {
        Ready,       // made: each thread of the process is to take them
        Unsupported, // the kernel has no Landlock: reads stay open
        Failed,      // Landlock is there but the rules could not be made
    };

    // folder is empty for a document read as one file. Needs
    // confineWorker's no-new-privileges (set before any thread starts).
    ReadConfinement(const QString &document, const QString &folder);
    ~ReadConfinement();
    ReadConfinement(const ReadConfinement &) = delete;
    ReadConfinement &operator=(const ReadConfinement &) = delete;

    State state() const { return state_; }
    QString why() const { return why_; }
    // Confines the calling thread and the threads it starts from then on
    // (threads already running keep what they had: each takes them on its
    // own). False, with why, when the rules are not Ready or were refused.
    bool restrictThisThread(QString *why = nullptr) const;

private:
    State state_ = State::Failed;
    QString why_;
    int rules_ = -1;
};

// The address space a document's worker may map: the engine's bounds on
// a document's work (its opening's and a page's) and what the engine,
// its libraries, its threads' stacks and the heap's arenas reserve besides.
std::size_t workerAddressSpaceLimit();

} // namespace qn
