#pragma once

// FIFOs in the place of the reader's own files, and a watch on calls that
// must not wait on them: a call still waiting past its time is let go (the
// FIFO gets a writer and bytes) so that the test fails instead of hanging.
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::test {

inline bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

inline bool isFifo(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs call (on this thread, so it may make widgets); true when it
// returned within ms. Past that, a watch feeds every FIFO named in fifos
// until the call returns.
inline bool returnsWithin(int ms, const QStringList &fifos, const std::function<void()> &call)
{
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool late = false;
    } state;
    std::thread watch([&state, &fifos, ms] {
        std::unique_lock lock(state.mutex);
        if (state.done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state.finished; }))
            return;
        state.late = true;
        // Opened for reading and writing, a FIFO never waits; the bytes end
        // a read that waits for some.
        while (!state.done.wait_for(lock, std::chrono::milliseconds(50), [&] { return state.finished; })) {
            for (const QString &fifo : fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    continue;
                const char bytes[512] = {};
                [[maybe_unused]] const ssize_t n = ::write(fd, bytes, sizeof bytes);
                ::close(fd);
            }
        }
    });
    call();
    {
        std::lock_guard lock(state.mutex);
        state.finished = true;
    }
    state.done.notify_all();
    watch.join();
    return !state.late;
}

} // namespace qn::test
