#pragma once

#include <functional>

namespace qn {

// The signals that ask the process to end (SIGTERM from a session's end,
// SIGHUP from a closed terminal, SIGINT from Ctrl+C) run `quit` on the
// main thread's event loop, so the application ends through its own quit
// steps rather than where it stands. The handler only writes a byte to a
// pipe the loop watches. A signal ignored when this is called (nohup)
// stays ignored. Once one has arrived, a second one ends the process
// at once, as it would have without this: a quit that hangs can still
// be stopped. Called once, on the main thread, with an application.
// False when the signals could not be taken over (they keep ending the
// process at once).
bool quitOnEndSignals(std::function<void()> quit);

} // namespace qn
