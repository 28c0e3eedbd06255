#pragma once

#include "MuPostilSectionModel.h"
#include "PostilStoreFormat.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

namespace qn {

// Which file is at a store's path: another writer replaces the file by a
// new one, or changes its size or time.
struct PostilFileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const PostilFileStamp &) const = default;
};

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

    // What the writer knows of the file without walking it again: the walk
    // of its bytes as this manager last read or wrote them, and which file
    // that was; an append walks only what it adds (and what another writer
    // appended since). And the records and figures of the list's records
    // the store writes, for a rewrite from the list.
    postil::StoreWalk fileWalk;
    PostilFileStamp fileStamp;
    postil::FigureTally listFigures;
    qsizetype listRecords = 0;
    // The block the store writes for a record of the list, kept while the
    // record has the very values it was made from (a changed value is a
    // new copy of them), so a rewrite from the list formats only what
    // changed.
    struct StoredBlock {
        QString name;
        MuPostilSectionModel::Dictionary values;
        QByteArray bytes;
    };
    QHash<const MuPostilSectionModel *, StoredBlock> blocks;
    // Whether every record of the list the store writes reads back as it
    // is listed (its kind, page and figures), so that the list's tally
    // stands for the file a rewrite writes.
    bool listExact = true;

    // The name of the folder that holds the store file.
    QString documentKey() const;
};

using PostilManager = std::shared_ptr<MuPostilParserManager>;

} // namespace qn
