#pragma once

#include "FakeSite.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qn::fakesite {

inline constexpr const char *kDrivePath = "/api/boxapi2.php";

// One item of the fake drive.
struct DriveItem {
    QString id;
    QString name;
    QString type;          // "1" folder, "2" file
    QString format;        // a file's extension
    QString parentId;      // "0" is the root
    QString pCode;         // the document behind a file
    qint64 size = 0;
    qint64 createTime = 0;
    bool deleted = false;  // in the recycle bin (only the item that was deleted)
};

// The site's drive as a small stateful store: folders and files, the
// recycle bin and the bought documents. Handlers run on the fake site's
// thread and tests read the state on theirs, so every access is locked.
//
// Replies follow the drive interface: status objects whose "result" is the
// text "0" on success (any other text with a "message" otherwise), and
// site-codec text for listings, folder lists, searches, the bought list
// and the recycle bin. A listing sends "size" as a JSON number and
// "create_time" as text, as a mixed site does. Faults (500, a dropped
// connection, a body that is not JSON, a numeric 0, no message) are
// scripted on the site with scriptAct(kDrivePath, act, reply): they come
// first and leave the drive unchanged.
class FakeDrive {
public:
    // The root's name in listings and the drive's capacity in bytes.
    QString rootName = QStringLiteral("全部文件");
    qint64 totalSize = 10737418240;
    // The clock of new items: each insert or rename moves it one second.
    qint64 now = 1700000000;

    QString addFolder(const QString &parentId, const QString &name, qint64 createTime);
    QString addFile(const QString &parentId, const QString &name, const QString &format, const QString &pCode,
                    qint64 size, qint64 createTime);
    // A document of the bought list, as the site lists it.
    void addBought(const QJsonObject &document);

    std::optional<DriveItem> item(const QString &id) const;
    // Items shown in a folder (not deleted), in creation order.
    QList<DriveItem> children(const QString &parentId) const;
    // Items in the recycle bin, in creation order.
    QList<DriveItem> recycled() const;
    int itemCount() const;

    // The reply to one request on the drive path.
    Reply handle(const Request &request);

private:
    DriveItem *find(const QString &id);
    const DriveItem *find(const QString &id) const;
    bool isShown(const DriveItem &item) const;
    bool isInside(const QString &id, const QString &ancestorId) const;
    QStringList idsOf(const QString &idText) const;
    QString newId();
    QJsonObject listing(const QString &folderId) const;
    QJsonObject itemObject(const DriveItem &item) const;
    void removeWithDescendants(const QString &id);
    void copyInto(DriveItem source, const QString &targetId);

    Reply list(const Request &r);
    Reply insert(const Request &r);
    Reply rename(const Request &r);
    Reply folderList(const Request &r);
    Reply onEach(const Request &r, bool inBin, const std::function<void(const QString &)> &apply,
                 const QString &done);
    Reply recycleDeleteAll();
    Reply search(const Request &r);
    Reply copyOrMove(const Request &r, bool copy);
    Reply bought(const Request &r);
    Reply recycle();

    mutable std::mutex mutex_;
    QList<DriveItem> items_;
    QJsonArray bought_;
    qint64 nextId_ = 100;
};

// Answers every act of the drive path from the drive.
void serveDriveApi(FakeSite &site, std::shared_ptr<FakeDrive> drive);

} // namespace qn::fakesite
