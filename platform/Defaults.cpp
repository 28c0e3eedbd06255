#include "Defaults.h"

#include "AppPaths.h"
#include "Plist.h"
#include "SaveFailures.h"

#include <QFile>

#include <cerrno>

namespace qn {

Defaults &Defaults::standard()
{
    static Defaults store(configFolder() + QStringLiteral("/defaults.plist"));
    return store;
}

Defaults::Defaults(QString path) : path_(std::move(path)), writer_([this] { return save(); })
{
    reload();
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
    const QVariant root = plistReadFile(path_);
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = root.typeId() == QMetaType::QVariantMap ? root.toMap() : QVariantMap();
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
    }
    writer_.markDirty();
}

void Defaults::set(const QString &key, const QVariant &value)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.insert(key, value);
    }
    writer_.markDirty();
}

bool Defaults::save()
{
    QVariantMap values;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values = values_;
    }
    if (plistWriteFile(path_, values, 0600))
        return true;
    reportSaveFailure(QStringLiteral("设置"), writeFailureReason(errno));
    return false;
}

} // namespace qn
