/*
 * Keeps one process-wide record, under a mutex, of the texts already told, the texts waiting for a
 * sink, and the sink itself. reportChangeNotSaved delivers its text every time; the other reports
 * deliver only when firstTelling lets the text through, once per run. Every report ends in
 * deliver, which calls the sink or queues the text as pending. setSaveFailureSink flushes that
 * queue, and collectSaveFailures swaps in a collecting sink while its work runs.
 */
#include "SaveFailures.h"

#include "MainThread.h"

#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace qn {
namespace {

Q_LOGGING_CATEGORY(lcSave, "quillnest.save")

struct Failures {
    std::mutex mutex;
    QSet<QString> told;
    // Told before there was a sink (while launching): shown once there is.
    QStringList pending;
    std::function<void(const QString &)> sink;
};

Failures &failures()
{
    // Allocated once and never freed, so it is still there for reports made while the process
    // exits.
    static auto *f = new Failures;
    return *f;
}

} // namespace

void reportSaveFailure(const QString &what, const QString &reason)
{
    tellOnce(what + QStringLiteral("未能保存：") + reason);
}

namespace {

void deliver(const QString &text)
{
    std::function<void(const QString &)> sink;
    {
        Failures &f = failures();
        std::lock_guard<std::mutex> lock(f.mutex);
        // The sink is copied under the lock and called after the lock is released, so a sink that
        // itself reports does not lock the mutex twice.
        sink = f.sink;
        if (!sink)
            f.pending << text;
    }
    if (sink)
        sink(text);
}

} // namespace

void reportChangeNotSaved(const QString &what, const QString &reason)
{
    const QString text = what + QStringLiteral("未能保存：") + reason;
    qCWarning(lcSave, "%s", qUtf8Printable(text));
    // Not checked against the told set: the same text is delivered again each time it is reported.
    if (isMainThread())
        deliver(text);
    else
        postToMain(nullptr, [text] { deliver(text); });
}

namespace {

// Whether the text is told now for the first time this run (then logged).
bool firstTelling(const QString &text)
{
    Failures &f = failures();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.told.contains(text))
            return false;
        f.told.insert(text);
    }
    qCWarning(lcSave, "%s", qUtf8Printable(text));
    return true;
}

} // namespace

void reportSaveFailureNow(const QString &what, const QString &reason)
{
    const QString text = what + QStringLiteral("未能保存：") + reason;
    if (firstTelling(text))
        deliver(text);
}

void tellOnce(const QString &text)
{
    if (firstTelling(text))
        postToMain(nullptr, [text] { deliver(text); });
}

void setSaveFailureSink(std::function<void(const QString &text)> sink)
{
    Failures &f = failures();
    QStringList pending;
    std::function<void(const QString &)> deliver;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.sink = std::move(sink);
        if (f.sink) {
            // Pending texts move out only when a non-empty sink is set; setting an empty sink
            // leaves them queued for the next one.
            pending = std::exchange(f.pending, {});
            deliver = f.sink;
        }
    }
    // Called on the main thread, where the sink runs.
    for (const QString &text : pending)
        deliver(text);
}

QStringList collectSaveFailures(const std::function<void()> &work)
{
    Failures &f = failures();
    QStringList collected;
    std::function<void(const QString &)> sink;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        // The collector holds collected by reference and is replaced by the old sink before
        // collected is returned; texts that tellOnce posts to the main thread are collected only
        // if they are delivered while work is still running.
        sink = std::exchange(f.sink, [&collected](const QString &text) { collected << text; });
    }
    work();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.sink = std::move(sink);
    }
    return collected;
}

void resetSaveFailures()
{
    Failures &f = failures();
    std::lock_guard<std::mutex> lock(f.mutex);
    // The sink is kept; only what was told and what waits is forgotten.
    f.told.clear();
    f.pending.clear();
}

QString writeFailureReason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case EISDIR:
        return QStringLiteral("文件的位置被一个文件夹占用");
    case ENOTDIR:
        return QStringLiteral("文件夹的位置被一个文件占用");
    case ENOENT:
        return QStringLiteral("文件夹不存在");
    case EFBIG:
        return QStringLiteral("文件将超过上限");
    // Read as an unreadable original that could not be renamed aside, since renameOwnFile sets
    // EEXIST when the new name is taken.
    case EEXIST:
        return QStringLiteral("无法读取的原文件未能另存");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace qn
