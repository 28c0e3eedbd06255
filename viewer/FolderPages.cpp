#include "FolderPages.h"

#include "AtomicFile.h"
#include "CoalescedWriter.h"
#include "Defaults.h"
#include "MainThread.h"
#include "OwnFiles.h"
#include "SaveFailures.h"

#include <QFile>

#include <cerrno>
#include <algorithm>
#include <mutex>
#include <vector>

namespace qn {

namespace {

// A page is a few digits; anything longer is not one.
constexpr qint64 kPageFileBound = 32;

// What a failed page is told as.
QString pageWord()
{
    return QStringLiteral("页码");
}

// The page file of the claimed folder, reached through the folder
// checked; the folder's own path stands for it (the user's words). The
// errno of a folder that is there and refuses it; 0 when written, or when
// the folder went.
int writePageFile(const FolderClaim &claim, qint64 page)
{
    const ClaimedFolder folder(claim);
    if (!folder.holds()) {
        // The folder went (deleted by hand), or is another file's now: its
        // page goes with it.
        if (claim.isSet())
            tellFolderGone(claim);
        return 0;
    }
    // Not synced: a page lost to a power cut only opens the document at
    // the page before.
    if (writeFileAtomically(folder.pathOf(QLatin1String(kFolderPageFile)), QByteArray::number(page), 0600, false))
        return 0;
    // Removed since the check: as above.
    return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
}

class FolderPageWriter {
public:
    static FolderPageWriter &shared()
    {
        static FolderPageWriter writer;
        return writer;
    }

    void set(const FolderClaim &folder, qint64 page)
    {
        {
            std::lock_guard lock(mutex_);
            if (const auto it = find(folder); it != pending_.end())
                *it = {folder, page};
            else
                pending_.push_back({folder, page});
        }
        writer_.markDirty();
    }

    std::optional<qint64> pending(const FolderClaim &folder) const
    {
        std::lock_guard lock(mutex_);
        const auto it = const_cast<FolderPageWriter *>(this)->find(folder);
        if (it == pending_.end())
            return std::nullopt;
        return it->second;
    }

    bool flush() { return writer_.flush(); }

    // Tells why the last write failed, if it did (main thread).
    void tellFailure()
    {
        QString reason;
        {
            std::lock_guard lock(mutex_);
            reason = failure_;
        }
        if (!reason.isEmpty())
            reportSaveFailureNow(pageWord(), reason);
    }
    int writes() const { return writer_.writesDone(); }

private:
    FolderPageWriter() : writer_("folder-pages", [this] { return write(); }) {}

    // On the writer's thread: what was set since, each folder's last page.
    bool write()
    {
        Pending taken;
        {
            std::lock_guard lock(mutex_);
            taken = pending_;
        }
        bool all = true;
        QString failure;
        for (const auto &[folder, page] : taken) {
            const int error = writePageFile(folder, page);
            const bool written = error == 0;
            if (!written && failure.isEmpty())
                failure = writeFailureReason(error);
            all = all && written;
            std::lock_guard lock(mutex_);
            // A later page set meanwhile stays pending.
            const auto now = find(folder);
            if (written && now != pending_.end() && now->second == page)
                pending_.erase(now);
        }
        {
            std::lock_guard lock(mutex_);
            failure_ = failure;
        }
        // Told on the main thread, where what was told is kept: quitting
        // tells it there at once, and this then finds it told.
        if (!failure.isEmpty())
            postToMain(nullptr, [] { FolderPageWriter::shared().tellFailure(); });
        return all;
    }

    // By the folder as claimed, not by its name: two folders of one name
    // (one removed, one made since) keep their pages apart. A few
    // documents at most are pending.
    using Pending = std::vector<std::pair<FolderClaim, qint64>>;
    Pending::iterator find(const FolderClaim &folder)
    {
        return std::find_if(pending_.begin(), pending_.end(),
                            [&](const auto &entry) { return sameFolder(entry.first, folder); });
    }
    mutable std::mutex mutex_;
    Pending pending_;
    // Why the last write left a page unwritten; "" when it wrote them all.
    QString failure_;
    CoalescedWriter writer_; // last: it stops before the rest goes
};

std::optional<qint64> pageInFile(const FolderClaim &claim)
{
    const ClaimedFolder folder(claim);
    if (!folder.holds())
        return std::nullopt;
    QFile file;
    if (openReaderFile(file, folder.pathOf(QLatin1String(kFolderPageFile))) != OwnFileOpen::Opened)
        return std::nullopt;
    const QByteArray bytes = readUpToBound(file, kPageFileBound).trimmed();
    bool ok = false;
    const qint64 page = bytes.toLongLong(&ok);
    if (!ok || page < 0)
        return std::nullopt;
    return page;
}

} // namespace

QString currentPageDefaultsKey(const QString &documentKey)
{
    return QStringLiteral("currentPage/") + documentKey;
}

std::optional<qint64> folderPage(const FolderClaim &folder)
{
    if (!folder.isSet())
        return std::nullopt;
    if (const std::optional<qint64> page = FolderPageWriter::shared().pending(folder))
        return page;
    return pageInFile(folder);
}

std::optional<qint64> folderPage(const QString &folder)
{
    return folderPage(claimFolder(folder));
}

void setFolderPage(const FolderClaim &folder, qint64 page)
{
    if (folder.isSet() && page >= 0)
        FolderPageWriter::shared().set(folder, page);
}

void setFolderPage(const QString &folder, qint64 page)
{
    setFolderPage(claimFolder(folder), page);
}

bool flushFolderPages()
{
    return FolderPageWriter::shared().flush();
}

void flushFolderPagesTellingFailure()
{
    FolderPageWriter &writer = FolderPageWriter::shared();
    writer.flush();
    writer.tellFailure();
}

int folderPageWrites()
{
    return FolderPageWriter::shared().writes();
}

void settleFolderPage(const FolderClaim &folder, const QString &key, bool madeNow)
{
    if (!folder.isSet() || folderPage(folder))
        return;
    const ClaimedFolder claimed(folder);
    if (!claimed.holds())
        return;
    Defaults &defaults = Defaults::standard();
    const QString stored = currentPageDefaultsKey(key);
    const qint64 page = !madeNow && defaults.hasKey(stored) ? std::max<qint64>(0, defaults.integerForKey(stored)) : 0;
    // Written at once, so that the entry goes only once the folder holds it.
    if (writeFileAtomically(claimed.pathOf(QLatin1String(kFolderPageFile)), QByteArray::number(page), 0600, false) &&
        !madeNow && defaults.hasKey(stored))
        defaults.removeObjectForKey(stored);
}

void settleFolderPage(const QString &folder, const QString &key, bool madeNow)
{
    settleFolderPage(claimFolder(folder), key, madeNow);
}

} // namespace qn
