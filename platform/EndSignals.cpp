#include "EndSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <utility>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace qn {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<int> pipeWriteEnd{-1};
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

// Only async-signal-safe calls here.
void onEndSignal(int signal)
{
    const int saved = errno;
    if (ending.exchange(true)) {
        // The second: what the signal does by default, once this returns
        // (the signal is blocked while its handler runs).
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    } else {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(pipeWriteEnd.load(), &byte, 1);
    }
    errno = saved;
}

} // namespace

bool quitOnEndSignals(std::function<void()> quit)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || pipeWriteEnd.load() >= 0)
        return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    pipeWriteEnd.store(ends[1]);
    auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [readEnd = ends[0], quit = std::move(quit), asked = false]() mutable {
                         char bytes[16];
                         while (::read(readEnd, bytes, sizeof bytes) > 0) {
                         }
                         if (std::exchange(asked, true))
                             return;
                         quit();
                     });

    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndSignals)
        sigaddset(&action.sa_mask, signal);
    bool all = true;
    for (int signal : kEndSignals) {
        struct sigaction before = {};
        if (::sigaction(signal, nullptr, &before) != 0) {
            all = false;
            continue;
        }
        if (before.sa_handler == SIG_IGN)
            continue;
        all = ::sigaction(signal, &action, nullptr) == 0 && all;
    }
    return all;
}

} // namespace qn
