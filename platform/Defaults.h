#pragma once

#include "CoalescedWriter.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace qn {

// The settings file's bound, which a lifetime of remembered pages fits
// within: about 50,000 documents at some 80 bytes each (five new ones a day
// for 27 years).
constexpr qint64 kDefaultsPlistBound = 4 << 20;

// The user-defaults store: typed values (text, bool, integer) kept in one
// XML property list in the config folder, mode 0600 because it holds the
// login token, rewritten atomically. Changes are written at most every
// half second (see CoalescedWriter) and when the store goes or the
// application quits; a write that fails is tried again with the next
// change and at quit, and one still failed then is told at the next launch.
// The writes run on a thread of the store's own, which keeps its own copy
// of the values and takes the changes made since its last write: a
// long-time user's file takes a tenth of a second to write, and copying its
// values some milliseconds, both too long for the main thread while pages
// turn.
//
// The file stays within kDefaultsPlistBound, which its read applies too: the
// remembered pages ("currentPage/<document>", one per document ever read)
// are what grows; past the bound, pages not turned in this run are dropped
// first (their age is not kept), then this run's, oldest first. An unreadable
// file is set aside, never written over (see readSettingsFile).
class Defaults {
public:
    static Defaults &standard();
    // A store over another file (tests, or a second instance of the store).
    explicit Defaults(QString path, qint64 bound = kDefaultsPlistBound);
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

    // Writes pending changes now and waits for the write; true when the
    // file holds the store.
    bool flush();
    // Successful file writes so far.
    int writesDone() const { return writer_.writesDone(); }

private:
    void set(const QString &key, const QVariant &value);
    void noteChangeLocked(const QString &key, const QVariant &value);
    // On the writer's thread.
    void takeChanges();
    bool save();
    void dropOldestPagesLocked(qint64 bytes);

    QString path_;
    qint64 bound_;
    mutable std::mutex mutex_;
    QVariantMap values_;
    // What changed since the writer last took the changes (an invalid value
    // for a key removed), or, after a read, the whole of the values, a copy
    // of the writer's own.
    QVariantMap changes_;
    bool changesAreWhole_ = false;
    // The writer's thread alone uses these once the store is made: the
    // values as the writer last took them (written, or kept for the next
    // try), and whether the marker of a failed last write may be beside
    // the file.
    QVariantMap written_;
    // Remembered pages turned in this run, oldest first.
    QStringList recentPages_;
    bool unsavedMarked_ = false;
    CoalescedWriter writer_;
};

} // namespace qn
