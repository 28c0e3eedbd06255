#pragma once

#include <QString>

#include <cstddef>

namespace qn {

// What a document's worker process gives up before it reads a document:
// past an address-space cap every allocation fails, whichever library
// makes it; it cannot make sockets or connect any, create, write, rename
// or remove files, change their modes, start programs or processes
// (threads only), or trace; no core file is written. Reading stays open:
// the document and the engine's own data are read as before. Once set,
// none of it can be taken back. False, with why, when a part could not be
// set: the worker then does not go on.
bool confineWorker(std::size_t addressSpaceBytes, QString *why = nullptr);

// The address space a document's worker may map: the engine's bounds on
// a document's work (its opening's and a page's) and what the engine,
// its libraries, its threads' stacks and the heap's arenas reserve besides.
std::size_t workerAddressSpaceLimit();

} // namespace qn
