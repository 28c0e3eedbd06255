#include "Defaults.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "OwnFiles.h"
#include "SaveFailures.h"
#include "SettingsFile.h"

#include <QFile>

#include <cerrno>

namespace qn {
namespace {

const QString kRememberedPage = QStringLiteral("currentPage/");

// Beside the store while its last write failed (a write at quit is told
// to no one), holding the reason; the next launch tells it.
QString unsavedMarkerPath(const QString &path)
{
    return path + QStringLiteral(".unsaved");
}

// About what one remembered page adds to the XML file besides its key.
constexpr qint64 kEntryOverhead = 40;

} // namespace

Defaults &Defaults::standard()
{
    static Defaults store(configFolder() + QStringLiteral("/defaults.plist"));
    return store;
}

Defaults::Defaults(QString path, qint64 bound)
    : path_(std::move(path)), bound_(bound), writer_("defaults writer", [this] { return save(); })
{
    reload();
    QFile marker;
    if (openReaderFile(marker, unsavedMarkerPath(path_)) == OwnFileOpen::Opened) {
        unsavedMarked_ = true;
        const QString reason = QString::fromUtf8(marker.read(200)).trimmed();
        tellOnce(QStringLiteral("上次退出时设置未能保存：%1").arg(reason.isEmpty() ? QStringLiteral("原因不明") : reason));
    }
}

Defaults::~Defaults()
{
    writer_.flush();
}

bool Defaults::flush()
{
    return writer_.flush();
}

void Defaults::reload()
{
    writer_.flush();
    QVariantMap values = readSettingsFile(path_, bound_);
    // The writer's copy is made here, beside the read that costs far more,
    // so that no change copies the values while the writer holds them.
    QVariantMap copy = values;
    copy.detach();
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(values);
    changes_ = std::move(copy);
    changesAreWhole_ = true;
    recentPages_.clear();
}

std::optional<QString> Defaults::stringForKey(const QString &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::QString:
        return it->toString();
    case QMetaType::LongLong:
    case QMetaType::Double:
        return it->toString();
    case QMetaType::Bool:
        return it->toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return std::nullopt;
    }
}

bool Defaults::boolForKey(const QString &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return false;
    if (it->typeId() == QMetaType::QString) {
        const QString s = it->toString().trimmed().toLower();
        return s == QLatin1String("yes") || s == QLatin1String("true") || s.toLongLong() != 0;
    }
    return it->toLongLong() != 0 || it->toBool();
}

qint64 Defaults::integerForKey(const QString &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return 0;
    if (it->typeId() == QMetaType::Bool)
        return it->toBool() ? 1 : 0;
    if (it->typeId() == QMetaType::QString)
        return it->toString().trimmed().toLongLong();
    return it->toLongLong();
}

bool Defaults::hasKey(const QString &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.contains(key);
}

QVariant Defaults::objectForKey(const QString &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.value(key);
}

void Defaults::setString(const QString &key, const QString &value) { set(key, value); }
void Defaults::setBool(const QString &key, bool value) { set(key, value); }
void Defaults::setInteger(const QString &key, qint64 value) { set(key, QVariant::fromValue<qint64>(value)); }

void Defaults::removeObjectForKey(const QString &key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (values_.remove(key) == 0)
            return;
        noteChangeLocked(key, QVariant());
        recentPages_.removeOne(key);
    }
    writer_.markDirty();
}

void Defaults::set(const QString &key, const QVariant &value)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.insert(key, value);
        noteChangeLocked(key, value);
        if (key.startsWith(kRememberedPage)) {
            recentPages_.removeOne(key);
            recentPages_.append(key);
        }
    }
    writer_.markDirty();
}

void Defaults::noteChangeLocked(const QString &key, const QVariant &value)
{
    if (changesAreWhole_ && !value.isValid())
        changes_.remove(key);
    else
        changes_.insert(key, value);
}

void Defaults::dropOldestPagesLocked(qint64 bytes)
{
    // Pages not turned in this run first (their age is not kept), then
    // those of this run, oldest first.
    QStringList order;
    for (auto it = values_.constBegin(); it != values_.constEnd(); ++it)
        if (it.key().startsWith(kRememberedPage) && !recentPages_.contains(it.key()))
            order.append(it.key());
    order += recentPages_;
    qint64 dropped = 0;
    for (const QString &key : std::as_const(order)) {
        if (dropped >= bytes)
            break;
        dropped += key.toUtf8().size() + kEntryOverhead;
        values_.remove(key);
        noteChangeLocked(key, QVariant());
        recentPages_.removeOne(key);
    }
}

// Takes the changes made since the last write into the writer's copy.
void Defaults::takeChanges()
{
    QVariantMap changes;
    bool whole = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changes = std::exchange(changes_, QVariantMap());
        whole = std::exchange(changesAreWhole_, false);
    }
    if (whole) {
        written_ = std::move(changes);
        return;
    }
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        if (it->isValid())
            written_.insert(it.key(), *it);
        else
            written_.remove(it.key());
    }
}

bool Defaults::save()
{
    takeChanges();
    bool ok = writeSettingsFile(path_, written_, bound_, 0600);
    if (!ok && errno == EFBIG) {
        // Remembered pages are all that grows with use: past the bound some
        // go, down to seven eighths of it, so that this stays rare.
        const qint64 size = plistToXml(written_).size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropOldestPagesLocked(size - bound_ + bound_ / 8);
        }
        takeChanges();
        ok = writeSettingsFile(path_, written_, bound_, 0600);
    }
    const int error = errno;
    if (ok) {
        if (unsavedMarked_ && QFile::remove(unsavedMarkerPath(path_)))
            unsavedMarked_ = false;
        return true;
    }
    const QString reason = writeFailureReason(error);
    unsavedMarked_ = writeFileAtomically(unsavedMarkerPath(path_), reason.toUtf8(), 0600) || unsavedMarked_;
    reportSaveFailure(QStringLiteral("设置"), reason);
    return false;
}

} // namespace qn
