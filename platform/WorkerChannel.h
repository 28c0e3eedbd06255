#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

// What a document's worker process and the reader say to each other, and
// the process itself. One message is one datagram on a sequenced-packet
// socket, with the descriptors it carries; a message too large for one
// datagram travels in a sealed shared-memory buffer sent along with a small
// one. Everything the worker sends is outside input: read through
// WireReader, whose every read is checked against what is left.

// Writes values in a fixed little-endian form.
class WireWriter {
public:
    void u8(uint8_t v);
    void i32(int32_t v);
    void u32(uint32_t v);
    void i64(int64_t v);
    void f64(double v);
    void bytes(const QByteArray &v);
    void string(const QString &v);
    const QByteArray &data() const { return data_; }

private:
    QByteArray data_;
};

// Reads what a WireWriter wrote. A read past the end, or a length past the
// bound given, fails the reader for good: every later read gives zero and
// ok() stays false.
class WireReader {
public:
    explicit WireReader(const QByteArray &data) : data_(data) {}
    uint8_t u8();
    int32_t i32();
    uint32_t u32();
    int64_t i64();
    double f64();
    // At most maxBytes.
    QByteArray bytes(size_t maxBytes);
    QString string(size_t maxBytes);
    // A count of items of at least minItemBytes each, which must all fit in
    // what is left; 0 and a failed reader otherwise.
    int32_t count(size_t minItemBytes, int32_t maxCount = INT32_MAX);
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && pos_ == size_t(data_.size()); }
    void fail() { ok_ = false; }

private:
    const char *take(size_t n);
    const QByteArray data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// A shared-memory buffer sealed against growing and shrinking, so the side
// that maps it can never read past its end.
class SealedBuffer {
public:
    ~SealedBuffer();
    SealedBuffer(const SealedBuffer &) = delete;
    SealedBuffer &operator=(const SealedBuffer &) = delete;
    // A writable buffer of that many bytes; null when it cannot be made.
    static std::unique_ptr<SealedBuffer> create(size_t bytes);
    // Maps a buffer received from the other side, read-only, when it is
    // sealed against shrinking and holds at least minBytes and at most
    // maxBytes; null otherwise. Takes the descriptor over either way.
    static std::unique_ptr<SealedBuffer> map(int fd, size_t minBytes, size_t maxBytes);
    // Seals a created buffer; false when the seals cannot be set.
    bool seal();
    unsigned char *data() const { return data_; }
    size_t size() const { return size_; }
    int fd() const { return fd_; }
    // Gives up the mapping's ownership (the caller unmaps data/size).
    unsigned char *release();

private:
    SealedBuffer(int fd, unsigned char *data, size_t size) : fd_(fd), data_(data), size_(size) {}
    int fd_ = -1;
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

// One end of a worker's channel. Sending is safe from any thread (one
// datagram a message); receiving from one thread at a time.
class WorkerChannel {
public:
    // The largest message, in a buffer; a bigger one is refused.
    static constexpr size_t kMaxMessage = size_t(256) << 20;
    // The most descriptors a message carries.
    static constexpr int kMaxFds = 4;

    explicit WorkerChannel(int fd) : fd_(fd) {}
    ~WorkerChannel();
    WorkerChannel(const WorkerChannel &) = delete;
    WorkerChannel &operator=(const WorkerChannel &) = delete;

    struct Message {
        QByteArray data;
        std::vector<int> fds; // owned by the receiver: close what you keep not
        void closeFds();
    };
    enum class Got { Message, Timeout, Closed, Bad };
    // False when the other side has gone or the message cannot be sent.
    bool send(const QByteArray &data, const std::vector<int> &fds = {});
    // Waits up to timeoutMs (negative: for ever) for one message.
    Got receive(Message &out, int timeoutMs);
    int fd() const { return fd_; }
    // Shuts the channel both ways: the other side reads its end.
    void shutdown();

private:
    int fd_;
};

// A document's worker process, seen from the reader.
class WorkerProcess {
public:
    ~WorkerProcess(); // ends the process (SIGKILL) and reaps it
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;
    // Starts program with its end of a new channel; null, with why, when it
    // cannot be started.
    static std::unique_ptr<WorkerProcess> start(const QString &program, QString *why = nullptr);
    pid_t pid() const { return pid_; }
    WorkerChannel &channel() { return *channel_; }
    // Ends it at once; idempotent.
    void kill();
    // Waits for its end (after kill, or when its channel closed) and says
    // how it ended; the same answer on every later call.
    QString waitForEnd();
    // Whether it ended by a signal other than our own kill, once waited for.
    bool crashed() const { return crashSignal_ != 0; }
    int crashSignal() const { return crashSignal_; }
    // Its exit status once waited for, when it exited by itself; else -1.
    int exitStatus() const { return exitStatus_; }
    // The processor time it has taken so far (user and system), in ms; -1
    // once it has gone.
    int64_t cpuMilliseconds() const;
    // Whether it is still running, without waiting.
    bool running();

private:
    WorkerProcess(pid_t pid, int fd);
    pid_t pid_;
    std::unique_ptr<WorkerChannel> channel_;
    bool killed_ = false;
    bool reaped_ = false;
    int crashSignal_ = 0;
    int exitStatus_ = -1;
    QString how_;
    void reap(int status);
};

// The name of a signal in the interface's words: "SIGSEGV（段错误）".
QString signalInWords(int signal);

} // namespace qn
