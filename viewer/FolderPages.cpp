#include "FolderPages.h"

#include "AtomicFile.h"
#include "CoalescedWriter.h"
#include "Defaults.h"
#include "OwnFiles.h"

#include <QFile>
#include <QMap>

#include <cerrno>
#include <mutex>

namespace qn {

namespace {

// A page is a few digits; anything longer is not one.
constexpr qint64 kPageFileBound = 32;

QString pageFileOf(const QString &folder)
{
    return folder + QLatin1Char('/') + QLatin1String(kFolderPageFile);
}

bool writePageFile(const QString &folder, qint64 page)
{
    // Not synced: a page lost to a power cut only opens the document at
    // the page before.
    if (writeFileAtomically(pageFileOf(folder), QByteArray::number(page), 0600, false))
        return true;
    // The folder went (deleted by hand): its page goes with it.
    return errno == ENOENT || errno == ENOTDIR;
}

class FolderPageWriter {
public:
    static FolderPageWriter &shared()
    {
        static FolderPageWriter writer;
        return writer;
    }

    void set(const QString &folder, qint64 page)
    {
        {
            std::lock_guard lock(mutex_);
            pending_[folder] = page;
        }
        writer_.markDirty();
    }

    std::optional<qint64> pending(const QString &folder) const
    {
        std::lock_guard lock(mutex_);
        const auto it = pending_.constFind(folder);
        if (it == pending_.cend())
            return std::nullopt;
        return *it;
    }

    bool flush() { return writer_.flush(); }
    int writes() const { return writer_.writesDone(); }

private:
    FolderPageWriter() : writer_("folder-pages", [this] { return write(); }) {}

    // On the writer's thread: what was set since, each folder's last page.
    bool write()
    {
        QMap<QString, qint64> taken;
        {
            std::lock_guard lock(mutex_);
            taken = pending_;
        }
        bool all = true;
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            const bool written = writePageFile(it.key(), it.value());
            all = all && written;
            std::lock_guard lock(mutex_);
            // A later page set meanwhile stays pending.
            if (written && pending_.value(it.key(), -1) == it.value())
                pending_.remove(it.key());
        }
        return all;
    }

    mutable std::mutex mutex_;
    QMap<QString, qint64> pending_;
    CoalescedWriter writer_; // last: it stops before the rest goes
};

std::optional<qint64> pageInFile(const QString &folder)
{
    QFile file;
    if (openReaderFile(file, pageFileOf(folder)) != OwnFileOpen::Opened)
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

std::optional<qint64> folderPage(const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    if (const std::optional<qint64> page = FolderPageWriter::shared().pending(folder))
        return page;
    return pageInFile(folder);
}

void setFolderPage(const QString &folder, qint64 page)
{
    if (!folder.isEmpty() && page >= 0)
        FolderPageWriter::shared().set(folder, page);
}

bool flushFolderPages()
{
    return FolderPageWriter::shared().flush();
}

int folderPageWrites()
{
    return FolderPageWriter::shared().writes();
}

void settleFolderPage(const QString &folder, const QString &key, bool madeNow)
{
    if (folder.isEmpty() || folderPage(folder) || FolderPageWriter::shared().pending(folder))
        return;
    Defaults &defaults = Defaults::standard();
    const QString stored = currentPageDefaultsKey(key);
    const qint64 page = !madeNow && defaults.hasKey(stored) ? std::max<qint64>(0, defaults.integerForKey(stored)) : 0;
    // Written at once, so that the entry goes only once the folder holds it.
    if (writeFileAtomically(pageFileOf(folder), QByteArray::number(page), 0600, false) && !madeNow &&
        defaults.hasKey(stored))
        defaults.removeObjectForKey(stored);
}

} // namespace qn
