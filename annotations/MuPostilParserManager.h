#pragma once

#include "MuPostilSectionModel.h"
#include "PostilStoreFormat.h"
#include "PostilStoreWriter.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace qn {

// The annotations of one store file in memory: its records in store order
// and the file's path. One manager stands for one store path at a time,
// shared by every open document that uses that store, so two tabs over
// one store never erase each other's additions. Main thread only.
class MuPostilParserManager {
public:
    QList<PostilSection> sections;
    QString filePath;
    // Kept as the store format has them; nothing reads them.
    QMap<QString, QString> headSection;
    QString content;

    // False when the file exists but could not be read (or is over the
    // bound): what it holds is not known, so it is never rewritten, and
    // every change is refused. unwritableReason says why, in the user's
    // words.
    bool storeWritable = true;
    QString unwritableReason;
    // Why the last change that was refused or failed to be written was not
    // stored, in the user's words.
    QString lastFailure;
    // Whether additions and deletions are reported to the site: a site
    // document ("web" or "local-xdf") whose key is a site code.
    bool reportsToSite = false;

    // The records and figures of the list's records the store writes, for
    // the checks of a change against the bounds of the file it makes.
    postil::FigureTally listFigures;
    qsizetype listRecords = 0;
    // No numeric id of the list is higher (a record's id is only changed
    // while it is out of the list, and a change taken back leaves it as
    // it is), so a new record's id past it is unique without a look at
    // the others.
    qint64 highestId = std::numeric_limits<qint64>::min();

    // Writes the list's changes to the file off the main thread; none for
    // a store with no file.
    std::shared_ptr<postil::StoreWriter> writer;
    // The changes queued and not yet known to be in the file, each with
    // what it did to the list and the tallies before it: a write that fails
    // takes back, last first, every change from the first one the file did
    // not take, so the list is as the file holds it.
    struct Unconfirmed {
        quint64 serial = 0;
        // The records it took out, with their places in the list before it,
        // and how many it appended at the end.
        QList<std::pair<qsizetype, PostilSection>> removed;
        qsizetype appended = 0;
        // A record moved: its values before the change.
        QList<std::pair<PostilSection, MuPostilSectionModel::Dictionary>> changedValues;
        postil::FigureTally listFigures;
        qsizetype listRecords = 0;
    };
    std::deque<Unconfirmed> unconfirmed;
    // Called after the list was put back so (each document over the store
    // shows it again); a listener whose owner is gone returns false and is
    // dropped.
    std::vector<std::function<bool()>> listBackListeners;

    // The name of the folder that holds the store file.
    QString documentKey() const;
};

using PostilManager = std::shared_ptr<MuPostilParserManager>;

} // namespace qn
