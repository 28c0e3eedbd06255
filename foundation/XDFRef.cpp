/*
 * Bridges the application to the xdf packing library. Each call encodes its paths with the file
 * system's encoding and fills an options struct whose opaque pointer carries the caller's
 * callbacks to plain function trampolines. A library result of 1 is taken as success. Both load
 * methods unpack through unpack. Background loads run one after another on a single queue and post
 * progress and the result to the main thread.
 */
#include "XDFRef.h"

#include "MainThread.h"
#include "SerialQueue.h"
#include "xdf.h"

#include <QByteArray>
#include <QFile>

#include <memory>

namespace qn {

namespace {

// Left free on the cache folder's file system after an unpack, so opening
// an archive never fills the disk the database and settings live on.
constexpr uint64_t kKeepFree = 64u << 20;

// Reached by the library's callbacks through the opaque pointer, so it must outlive the unpack
// call that uses it.
struct UnpackCallbacks {
    const XDFRef::KeepRule *keep = nullptr;
    std::function<void(double)> progress;
};

QString unpack(const QString &archivePath, const QString &targetPath, const UnpackCallbacks &callbacks)
{
    char folderName[XDF_FOLDER_NAME_LEN] = {};
    const auto text = std::make_unique<char[]>(XDF_TEXT_LEN);
    const QByteArray a = QFile::encodeName(archivePath);
    const QByteArray t = QFile::encodeName(targetPath);
    xdf_unpack_options options{};
    // The opaque field takes a non-const pointer; the trampolines only read through it.
    options.opaque = const_cast<UnpackCallbacks *>(&callbacks);
    // 64u << 20 is 67,108,864 bytes (64 MiB), passed as the free-space floor.
    options.keep_free = kKeepFree;
    // A null or empty rule installs no callback, so no existing file is kept.
    if (callbacks.keep && *callbacks.keep)
        options.keep_existing = [](void *opaque, const char *path) {
            // The path is decoded back from file-system bytes, and the bool answer becomes the int
            // the library's callback returns.
            return int((*static_cast<UnpackCallbacks *>(opaque)->keep)(QFile::decodeName(path)));
        };
    if (callbacks.progress)
        options.progress = [](void *opaque, uint64_t done, uint64_t total) {
            // A total of zero reports 1.0 instead of dividing by zero; 3 of 12 done reports 0.25.
            static_cast<UnpackCallbacks *>(opaque)->progress(total ? double(done) / double(total) : 1.0);
        };
    // Any result but 1 counts as refusal and yields an empty name, which callers read as failure.
    if (xdf_unpack_archive_with(a.constData(), t.constData(), folderName, text.get(), &options) != 1)
        return {};
    return QString::fromUtf8(folderName);
}

SerialQueue &unpackQueue()
{
    // Function-local static made on the first background load and shared by every later one, so
    // archives unpack one at a time.
    static SerialQueue queue("xdf-unpack");
    return queue;
}

} // namespace

bool XDFRef::PackXdfArchiveWithDir(const QString &dir, const QString &target)
{
    // No cancel flag, no progress and no error code.
    return PackXdfArchiveWithDir(dir, target, nullptr, {}, nullptr);
}

bool XDFRef::PackXdfArchiveWithDir(const QString &dir, const QString &target, const std::atomic<bool> *cancelled,
                                   const std::function<void(double)> &progress, int *errorCode)
{
    // Lives in this frame for the whole synchronous pack; progress is held by pointer, so the
    // std::function is not copied.
    struct Rules {
        const std::atomic<bool> *cancelled;
        const std::function<void(double)> *progress;
    } rules{cancelled, &progress};
    xdf_pack_options options{};
    options.opaque = &rules;
    if (cancelled)
        options.cancelled = [](void *opaque) { return int(static_cast<Rules *>(opaque)->cancelled->load()); };
    if (progress)
        options.progress = [](void *opaque, int done, int total) {
            (*static_cast<Rules *>(opaque)->progress)(total > 0 ? double(done) / double(total) : 1.0);
        };
    const QByteArray d = QFile::encodeName(dir);
    const QByteArray t = QFile::encodeName(target);
    const bool ok = xdf_pack_folder_with(d.constData(), t.constData(), &options) == 1;
    // 0 on success, otherwise the error the packer left in options.
    if (errorCode)
        *errorCode = ok ? 0 : options.error;
    return ok;
}

bool XDFRef::LoadXdfArchiveWithArchivePath(const QString &archivePath, const QString &targetPath,
                                           const std::function<void(const QString &)> &back, const KeepRule &keep)
{
    UnpackCallbacks callbacks;
    callbacks.keep = &keep;
    const QString folder = unpack(archivePath, targetPath, callbacks);
    // Called on refusal too, then with an empty name.
    if (back)
        back(folder);
    return !folder.isEmpty();
}

void XDFRef::LoadXdfArchiveInBackground(const QString &archivePath, const QString &targetPath, KeepRule keep,
                                        QObject *context, std::function<void(double)> progress,
                                        std::function<void(const QString &)> back)
{
    const QObjectGuard guard(context);
    // Everything is captured by value or moved in, since the task outlives this call; keep now
    // lives in the closure, so callbacks.keep points at that copy.
    unpackQueue().async([archivePath, targetPath, keep = std::move(keep), guard, progress = std::move(progress),
                         back = std::move(back)] {
        UnpackCallbacks callbacks;
        callbacks.keep = &keep;
        // Whole percents only: an archive of thousands of members would
        // otherwise flood the main thread.
        int shown = -1;
        if (progress)
            callbacks.progress = [&shown, &guard, &progress](double fraction) {
                // Truncates, so 0.004 and 0.009 both give 0 and 0.012 gives 1; repeated fractions
                // within one percent post only once.
                const int percent = int(fraction * 100);
                if (percent == shown)
                    return;
                shown = percent;
                postToMain(guard, [progress, fraction] { progress(fraction); });
            };
        const QString folder = unpack(archivePath, targetPath, callbacks);
        // Posted even when the archive was refused, so back hears of a refusal through an empty
        // folder name.
        postToMain(guard, [back, folder] {
            if (back)
                back(folder);
        });
    });
}

QString XDFRef::FolderNameOfXdfArchive(const QString &archivePath)
{
    char folderName[XDF_FOLDER_NAME_LEN] = {};
    const QByteArray a = QFile::encodeName(archivePath);
    // Any result but 1 yields an empty name.
    if (xdf_archive_folder_name(a.constData(), folderName) != 1)
        return {};
    return QString::fromUtf8(folderName);
}

} // namespace qn
