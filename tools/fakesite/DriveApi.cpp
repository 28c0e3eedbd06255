/*
 * Keeps an in-memory drive of folders and files and answers the client's drive acts against it.
 * serveDriveApi routes each GET on the drive path to handle, which takes the mutex once and
 * dispatches on the act; the private methods and helpers it reaches take no lock of their own. The
 * public add and query methods lock for themselves, so calling one from inside a handler would
 * deadlock on the non-recursive std::mutex. Deleting flags only the listed items; anything below
 * them is hidden by isShown walking up the parents.
 */
#include "DriveApi.h"

#include "DocBase64.h"

#include <QJsonDocument>

#include <functional>
#include <utility>

namespace qn::fakesite {
namespace {

// The root is addressed by this id but has no DriveItem; the upward walks in isShown, isInside and
// listing stop on reaching it.
const QString kRoot = QStringLiteral("0");
const QString kFolder = QStringLiteral("1");

// Inserts result and message into more, overwriting keys of the same names; both are sent as text.
Reply status(const QString &result, const QString &message, QJsonObject more = {})
{
    more.insert(QStringLiteral("result"), result);
    more.insert(QStringLiteral("message"), message);
    return Reply::json(more);
}

Reply ok(const QString &message, const QJsonObject &more = {})
{
    return status(QStringLiteral("0"), message, more);
}

Reply refused(const QString &message)
{
    return status(QStringLiteral("1"), message);
}

} // namespace

// ------------------------------------------------------------------ state

QString FakeDrive::newId()
{
    // Takes no lock; each caller shown already holds mutex_.
    return QString::number(nextId_++);
}

QString FakeDrive::addFolder(const QString &parentId, const QString &name, qint64 createTime)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The createTime is the caller's, not taken from now.
    DriveItem folder{newId(), name, kFolder, QString(), parentId, QString(), 0, createTime, false};
    items_.append(folder);
    return folder.id;
}

QString FakeDrive::addFile(const QString &parentId, const QString &name, const QString &format, const QString &pCode,
                           qint64 size, qint64 createTime)
{
    std::lock_guard<std::mutex> lock(mutex_);
    DriveItem file{newId(), name, QStringLiteral("2"), format, parentId, pCode, size, createTime, false};
    items_.append(file);
    return file.id;
}

void FakeDrive::addBought(const QJsonObject &document)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bought_.append(document);
}

std::optional<DriveItem> FakeDrive::item(const QString &id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const DriveItem &i : items_) {
        if (i.id == id)
            return i;
    }
    return std::nullopt;
}

QList<DriveItem> FakeDrive::children(const QString &parentId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<DriveItem> out;
    for (const DriveItem &i : items_) {
        if (i.parentId == parentId && !i.deleted)
            out.append(i);
    }
    return out;
}

QList<DriveItem> FakeDrive::recycled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<DriveItem> out;
    for (const DriveItem &i : items_) {
        if (i.deleted)
            out.append(i);
    }
    return out;
}

int FakeDrive::itemCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(items_.size());
}

DriveItem *FakeDrive::find(const QString &id)
{
    return const_cast<DriveItem *>(std::as_const(*this).find(id));
}

const DriveItem *FakeDrive::find(const QString &id) const
{
    for (const DriveItem &i : items_) {
        if (i.id == id)
            return &i;
    }
    return nullptr;
}

// Not deleted, and no folder above it deleted.
bool FakeDrive::isShown(const DriveItem &item) const
{
    const DriveItem *at = &item;
    // The cap of one step per item ends the walk if parent links form a cycle; a parent id naming
    // no item ends it with null, which counts as not shown.
    for (int depth = 0; at && depth <= items_.size(); ++depth) {
        if (at->deleted)
            return false;
        if (at->parentId == kRoot)
            return true;
        at = find(at->parentId);
    }
    return false;
}

bool FakeDrive::isInside(const QString &id, const QString &ancestorId) const
{
    QString at = id;
    // True if ancestorId is id itself or any folder above it; the root, an unknown id or the cap
    // gives false, so for a target of the root the loop never runs.
    for (int depth = 0; depth <= items_.size() && at != kRoot; ++depth) {
        if (at == ancestorId)
            return true;
        const DriveItem *i = find(at);
        if (!i)
            return false;
        at = i->parentId;
    }
    return false;
}

// A list of ids is one text, joined by ",".
QStringList FakeDrive::idsOf(const QString &idText) const
{
    // Empty pieces are skipped: "3,,5," gives ["3","5"] and an empty text an empty list.
    return idText.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QJsonObject FakeDrive::itemObject(const DriveItem &item) const
{
    int count = 0;
    for (const DriveItem &i : items_)
        count += i.parentId == item.id && !i.deleted ? 1 : 0;
    return {
        {"id", item.id},
        {"name", item.name},
        {"type", item.type},
        {"format", item.format},
        {"create_time", QString::number(item.createTime)},
        {"member_id", "4711"},
        {"parent_id", item.parentId},
        {"p_code", item.pCode},
        {"file_count", QString::number(count)},
        {"m_id", "4711"},
        {"is_del", item.deleted ? "1" : "0"},
        {"size", item.size},
        {"convert_state", "1"},
    };
}

QJsonObject FakeDrive::listing(const QString &folderId) const
{
    // The folder's path from the root, as ids and names joined by ",".
    QStringList ids, names;
    QString at = folderId;
    // Example: for folder 5 inside folder 3 at the root, the walk prepends 5 then 3 and stops,
    // giving idList "0,3,5" and nameList rootName then both names; an unknown id leaves only the
    // root.
    for (int depth = 0; depth <= items_.size() && at != kRoot; ++depth) {
        const DriveItem *i = find(at);
        if (!i)
            break;
        ids.prepend(i->id);
        names.prepend(i->name);
        at = i->parentId;
    }
    ids.prepend(kRoot);
    names.prepend(rootName);
    QJsonArray info;
    for (const DriveItem &i : items_) {
        if (i.parentId == folderId && !i.deleted)
            info.append(itemObject(i));
    }
    // For the root or an unknown id the reply falls back to rootName with the root as parent.
    const DriveItem *folder = find(folderId);
    return {
        {"result", "0"},
        {"idList", ids.join(QLatin1Char(','))},
        {"nameList", names.join(QLatin1Char(','))},
        {"name", folder ? folder->name : rootName},
        {"info", info},
        {"parent_id", folder ? folder->parentId : kRoot},
        {"time", QString::number(now)},
    };
}

void FakeDrive::removeWithDescendants(const QString &id)
{
    // A breadth-first worklist: the contains check queues no id twice, so it ends even on a cycle,
    // and items go whether flagged deleted or not.
    QStringList doomed{id};
    for (qsizetype k = 0; k < doomed.size(); ++k) {
        for (const DriveItem &i : items_) {
            if (i.parentId == doomed[k] && !doomed.contains(i.id))
                doomed.append(i.id);
        }
    }
    items_.removeIf([&](const DriveItem &i) { return doomed.contains(i.id); });
}

// source is taken by value because items_.append can reallocate and would leave a reference into
// the list dangling.
void FakeDrive::copyInto(DriveItem source, const QString &targetId)
{
    DriveItem copy = source;
    copy.id = newId();
    copy.parentId = targetId;
    copy.createTime = ++now;
    items_.append(copy);
    // A snapshot keeps the recursive appends from invalidating this loop; it holds the new copy
    // too, but under targetId, which copyOrMove keeps outside the source, so the copy is never
    // copied again.
    const QList<DriveItem> snapshot = items_;
    for (const DriveItem &child : snapshot) {
        if (child.parentId == source.id && !child.deleted)
            copyInto(child, copy.id);
    }
}

// ------------------------------------------------------------------- acts

Reply FakeDrive::handle(const Request &r)
{
    const QString act = r.act();
    std::lock_guard<std::mutex> lock(mutex_);
    if (act == QLatin1String("get_list"))
        return list(r);
    if (act == QLatin1String("get_disk_capacity")) {
        // Counts every item, those in the bin included.
        qint64 used = 0;
        for (const DriveItem &i : items_)
            used += i.size;
        // The used size as a number, the whole as text: the page takes either.
        return ok(QStringLiteral("ok"), {{"countSize", used}, {"totalSize", QString::number(totalSize)}});
    }
    if (act == QLatin1String("insert"))
        return insert(r);
    if (act == QLatin1String("update_box"))
        return rename(r);
    if (act == QLatin1String("get_floder_list"))
        return folderList(r);
    if (act == QLatin1String("delete_box"))
        return onEach(r, false, [this](const QString &id) { find(id)->deleted = true; }, QStringLiteral("删除成功"));
    if (act == QLatin1String("get_recycle_delete"))
        return onEach(r, true, [this](const QString &id) { removeWithDescendants(id); }, QStringLiteral("删除成功"));
    // Clearing the flag on the listed items brings their untouched descendants back into view as
    // well.
    if (act == QLatin1String("get_recycle_back"))
        return onEach(r, true, [this](const QString &id) { find(id)->deleted = false; }, QStringLiteral("还原成功"));
    if (act == QLatin1String("recycle_delete_all"))
        return recycleDeleteAll();
    if (act == QLatin1String("search_box"))
        return search(r);
    if (act == QLatin1String("get_copy_confirm"))
        return copyOrMove(r, true);
    if (act == QLatin1String("get_move_confirm"))
        return copyOrMove(r, false);
    if (act == QLatin1String("user_buy"))
        return bought(r);
    if (act == QLatin1String("get_recycle"))
        return recycle();
    return refused(QStringLiteral("未知操作"));
}

Reply FakeDrive::list(const Request &r)
{
    const QString id = r.value(QStringLiteral("id"));
    // Any id but the root must name a shown folder, else result "1" with an empty info.
    if (id != kRoot) {
        const DriveItem *folder = find(id);
        if (!folder || folder->type != kFolder || !isShown(*folder))
            return Reply::encodedJson({{"result", "1"}, {"message", "文件夹不存在"}, {"info", QJsonArray()}});
    }
    return Reply::encodedJson(listing(id));
}

Reply FakeDrive::insert(const Request &r)
{
    const QString name = r.value(QStringLiteral("name"));
    const QString parentId = r.value(QStringLiteral("parent_id"));
    const QString type = r.value(QStringLiteral("type"));
    if (name.isEmpty())
        return refused(QStringLiteral("名称不能为空"));
    if (parentId != kRoot) {
        const DriveItem *parent = find(parentId);
        if (!parent || parent->type != kFolder || !isShown(*parent))
            return refused(QStringLiteral("文件夹不存在"));
    }
    // The clash is checked only among undeleted items with the same parent and type, so a file and
    // a folder may share a name and a name in the bin is free; type, format and p_code are taken
    // from the request unchecked.
    for (const DriveItem &i : items_) {
        if (i.parentId == parentId && i.name == name && i.type == type && !i.deleted)
            return refused(QStringLiteral("文件夹已存在"));
    }
    // now advances before use: from 100 the new item gets createTime 101.
    DriveItem created{newId(), name, type, r.value(QStringLiteral("format")), parentId,
                      r.value(QStringLiteral("p_code")), r.value(QStringLiteral("size")).toLongLong(), ++now, false};
    items_.append(created);
    return ok(QStringLiteral("创建成功"),
              {{"name", created.name}, {"last_id", created.id}, {"time", QString::number(created.createTime)}});
}

Reply FakeDrive::rename(const Request &r)
{
    const QString name = r.value(QStringLiteral("name"));
    DriveItem *target = find(r.value(QStringLiteral("id")));
    if (!target || !isShown(*target))
        return refused(QStringLiteral("文件不存在"));
    if (name.isEmpty())
        return refused(QStringLiteral("名称不能为空"));
    target->name = name;
    // The reply's time advances now, but the item's createTime stays as it was.
    return ok(QStringLiteral("修改成功"), {{"p_code", target->pCode}, {"time", QString::number(++now)}});
}

Reply FakeDrive::folderList(const Request &r)
{
    const QString id = r.value(QStringLiteral("id"));
    QJsonArray info;
    // The id is not checked: an unknown id gives an empty list, and subfolders of a hidden folder
    // are still listed if not flagged themselves.
    for (const DriveItem &i : items_) {
        if (i.parentId == id && i.type == kFolder && !i.deleted)
            info.append(QJsonObject{{"id", i.id}, {"name", i.name}, {"parent_id", i.parentId}});
    }
    return Reply::encodedJson({{"result", "0"}, {"info", info}});
}

// The acts on a list of ids: every id must name an item shown in the
// drive (or, for the bin's acts, one in the bin) before any is changed.
Reply FakeDrive::onEach(const Request &r, bool inBin, const std::function<void(const QString &)> &apply,
                        const QString &done)
{
    const QStringList ids = idsOf(r.value(QStringLiteral("id")));
    if (ids.isEmpty())
        return refused(QStringLiteral("请选择文件"));
    // Every id is checked before apply runs, so one bad id leaves the drive unchanged; the bin
    // acts check only the item's own flag.
    for (const QString &id : ids) {
        const DriveItem *i = find(id);
        if (inBin && (!i || !i->deleted))
            return refused(QStringLiteral("文件不在回收站中"));
        if (!inBin && (!i || !isShown(*i)))
            return refused(QStringLiteral("文件不存在"));
    }
    for (const QString &id : ids)
        apply(id);
    return ok(done);
}

Reply FakeDrive::recycleDeleteAll()
{
    // Ids are gathered first because removeWithDescendants changes items_, which would break a
    // loop over it.
    QStringList ids;
    for (const DriveItem &i : items_) {
        if (i.deleted)
            ids.append(i.id);
    }
    for (const QString &id : ids)
        removeWithDescendants(id);
    return ok(QStringLiteral("回收站已清空"));
}

Reply FakeDrive::search(const Request &r)
{
    const QString keyword = r.value(QStringLiteral("keyword"));
    QJsonArray info;
    for (const DriveItem &i : items_) {
        // An empty keyword matches nothing; the case-sensitive substring test is followed by
        // isShown, dropping items under a deleted folder.
        if (!keyword.isEmpty() && i.name.contains(keyword) && isShown(i))
            info.append(itemObject(i));
    }
    return Reply::encodedJson({{"result", "0"}, {"info", info}});
}

Reply FakeDrive::copyOrMove(const Request &r, bool copy)
{
    const QString targetId = r.value(QStringLiteral("target_id"));
    const QStringList ids = idsOf(r.value(QStringLiteral("idList")));
    // The target is checked first, so a bad target is reported even with no ids.
    if (targetId != kRoot) {
        const DriveItem *target = find(targetId);
        if (!target || target->type != kFolder || !isShown(*target))
            return refused(QStringLiteral("目标文件夹不存在"));
    }
    if (ids.isEmpty())
        return refused(QStringLiteral("请选择文件"));
    for (const QString &id : ids) {
        const DriveItem *i = find(id);
        if (!i || !isShown(*i))
            return refused(QStringLiteral("文件不存在"));
        // Refuses a target equal to the item or below it.
        if (isInside(targetId, id))
            return refused(QStringLiteral("不能复制或移动到自身或其子文件夹中"));
    }
    for (const QString &id : ids) {
        if (copy)
            copyInto(*find(id), targetId);
        else
            find(id)->parentId = targetId;
    }
    return ok(copy ? QStringLiteral("复制成功") : QStringLiteral("移动成功"));
}

Reply FakeDrive::bought(const Request &r)
{
    // The page value is echoed, but every bought document is sent whatever the page.
    return Reply::encodedJson({{"result", "0"}, {"page", r.value(QStringLiteral("page"))}, {"info", bought_}});
}

Reply FakeDrive::recycle()
{
    QJsonArray info;
    for (const DriveItem &i : items_) {
        // Only items flagged themselves appear, not the contents of a deleted folder.
        if (i.deleted)
            info.append(itemObject(i));
    }
    return Reply::encodedJson({{"result", "0"}, {"info", info}});
}

void serveDriveApi(FakeSite &site, std::shared_ptr<FakeDrive> drive)
{
    // The lambda's copy of the shared pointer keeps the drive alive while the handler is
    // registered.
    site.on(QLatin1String(kDrivePath), [drive](const Request &request) {
        if (request.method != "GET")
            return Reply::withStatus(405, "method not allowed");
        return drive->handle(request);
    });
}

} // namespace qn::fakesite
