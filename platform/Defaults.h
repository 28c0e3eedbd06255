#pragma once

#include "CoalescedWriter.h"

#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace qn {

// The user-defaults store: typed values (text, bool, integer) kept in one
// XML property list in the config folder, mode 0600 because it holds the
// login token, rewritten atomically. Changes are written at most every
// half second (see CoalescedWriter) and when the store goes or the
// application quits; a write that fails is tried again with the next
// change and at quit.
class Defaults {
public:
    static Defaults &standard();
    // A store over another file (tests, or a second instance of the store).
    explicit Defaults(QString path);
    ~Defaults();

    std::optional<QString> stringForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;          // false when absent
    qint64 integerForKey(const QString &key) const;     // 0 when absent
    bool hasKey(const QString &key) const;
    QVariant objectForKey(const QString &key) const;    // invalid when absent

    void setString(const QString &key, const QString &value);
    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void removeObjectForKey(const QString &key);

    // Reads the file again (another process may have written it), after
    // writing what is pending here.
    void reload();
    QString path() const { return path_; }

    // Writes pending changes now; true when the file holds the store.
    bool flush();
    // Successful file writes so far.
    int writesDone() const { return writer_.writesDone(); }

private:
    void set(const QString &key, const QVariant &value);
    bool save();

    QString path_;
    mutable std::mutex mutex_;
    QVariantMap values_;
    CoalescedWriter writer_;
};

} // namespace qn
