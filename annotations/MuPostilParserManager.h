#pragma once

#include "MuPostilSectionModel.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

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

    // The name of the folder that holds the store file.
    QString documentKey() const;
};

using PostilManager = std::shared_ptr<MuPostilParserManager>;

} // namespace qn
