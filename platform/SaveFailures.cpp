#include "SaveFailures.h"

#include "MainThread.h"

#include <QLoggingCategory>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace qn {
namespace {

Q_LOGGING_CATEGORY(lcSave, "quillnest.save")

struct Failures {
    std::mutex mutex;
    QSet<QString> told;
    std::function<void(const QString &)> sink;
};

Failures &failures()
{
    static auto *f = new Failures;
    return *f;
}

} // namespace

void reportSaveFailure(const QString &what, const QString &reason)
{
    tellOnce(what + QStringLiteral("未能保存：") + reason);
}

void tellOnce(const QString &text)
{
    Failures &f = failures();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.told.contains(text))
            return;
        f.told.insert(text);
    }
    qCWarning(lcSave, "%s", qUtf8Printable(text));
    postToMain(nullptr, [text] {
        std::function<void(const QString &)> sink;
        {
            Failures &f = failures();
            std::lock_guard<std::mutex> lock(f.mutex);
            sink = f.sink;
        }
        if (sink)
            sink(text);
    });
}

void setSaveFailureSink(std::function<void(const QString &text)> sink)
{
    Failures &f = failures();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.sink = std::move(sink);
}

void resetSaveFailures()
{
    Failures &f = failures();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.told.clear();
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
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace qn
