// A thread whose stack overflows ends its process with a status of its own,
// so the one that started it can tell "nested too deep" from another fault.
// The engine follows a document's nesting by recursion with no bound of its
// own; in a document's worker process the overflow is where that ends.
#pragma once

namespace qn {

// The exit status of a process whose guarded thread ran out of stack.
constexpr int kExitStackOverflow = 98;

// From now on a segmentation fault in the stack guard of a thread that
// called guardThisThreadStack() (or just past it) exits the process with
// kExitStackOverflow; any other fault ends it by the signal as before.
// Once per process, before its threads fault.
bool exitOnStackOverflow();
// Gives the calling thread a small stack of its own for the handler (the
// overflowed one has no room left) and notes where its stack ends.
bool guardThisThreadStack();
// Gives that stack back as the thread ends.
void releaseThisThreadGuard();

} // namespace qn
