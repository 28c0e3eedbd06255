#pragma once

#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace qn {

// The user-defaults store: typed values (text, bool, integer) kept in one
// XML property list in the config folder, mode 0600 because it holds the
// login token, rewritten atomically on every change.
class Defaults {
public:
    static Defaults &standard();
    // A store over another file (tests, or a second instance of the store).
    explicit Defaults(QString path);

    std::optional<QString> stringForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;          // false when absent
    qint64 integerForKey(const QString &key) const;     // 0 when absent
    bool hasKey(const QString &key) const;
    QVariant objectForKey(const QString &key) const;    // invalid when absent

    void setString(const QString &key, const QString &value);
    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void removeObjectForKey(const QString &key);

    // Reads the file again (another process may have written it).
    void reload();
    QString path() const { return path_; }

private:
    void set(const QString &key, const QVariant &value);
    void save();

    QString path_;
    mutable std::mutex mutex_;
    QVariantMap values_;
};

} // namespace qn
