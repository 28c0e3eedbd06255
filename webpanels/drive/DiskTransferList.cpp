/*
 * Turns local transfer records and reading-history rows into the compact JSON texts the drive page
 * reads, and says which extensions open from disk. Both builders walk their rows in list order,
 * turn each optional field into text with "" for none, and wrap the list in an object whose file
 * count is itself text.
 */
#include "DiskTransferList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

namespace qn {

QString transferModelsToJSONString(const QList<DiskTransferRecord> &rows, const std::optional<QString> &key)
{
    // An absent or empty key keeps every row; otherwise a row stays only when its name ("" when
    // absent) contains the key, with case counted.
    const bool all = !key || key->isEmpty();
    QJsonArray list;
    for (const DiskTransferRecord &row : rows) {
        const QString fileName = row.fileName.value_or(QString());
        if (!all && !fileName.contains(*key, Qt::CaseSensitive))
            continue;
        auto text = [](const std::optional<QString> &value) { return value.value_or(QString()); };
        QJsonObject object;
        object.insert(QStringLiteral("docType"), text(row.docType));
        object.insert(QStringLiteral("fileId"), text(row.fileId));
        // The dot is added even when docType is absent, so a row named "a" with no type is listed
        // as "a.".
        object.insert(QStringLiteral("fileName"), fileName + QLatin1Char('.') + text(row.docType));
        object.insert(QStringLiteral("filePath"), text(row.filePath));
        object.insert(QStringLiteral("fileSize"), text(row.fileSize));
        object.insert(QStringLiteral("parentId"), text(row.parentId));
        object.insert(QStringLiteral("pcode"), text(row.pcode));
        object.insert(QStringLiteral("status"), text(row.status));
        object.insert(QStringLiteral("taskId"), text(row.taskId));
        object.insert(QStringLiteral("transRatio"), text(row.transRatio));
        object.insert(QStringLiteral("type"), text(row.type));
        object.insert(QStringLiteral("uploadTime"), text(row.uploadTime));
        list.append(object);
    }
    QJsonObject top;
    // Counts every input row, not only the kept ones: five rows with two matching give "5" beside
    // a two-object list.
    top.insert(QStringLiteral("file_count"), QString::number(rows.size()));
    top.insert(QStringLiteral("file_list"), list);
    return QString::fromUtf8(QJsonDocument(top).toJson(QJsonDocument::Compact));
}

bool isLocallyOpenableType(const QString &extension)
{
    static const QStringList kTypes{QStringLiteral("xdf"), QStringLiteral("pdf"), QStringLiteral("xps"),
                                    QStringLiteral("oxps"), QStringLiteral("cbz"), QStringLiteral("epub")};
    // Lower-cased first, so "PDF" matches; a leading dot is not stripped, so ".pdf" does not.
    return kTypes.contains(extension.toLower());
}

QString recentReadJSONString(const QList<HistoryFileModel> &rows)
{
    QJsonArray list;
    for (const HistoryFileModel &row : rows) {
        const QString fileId = row.fileId.value_or(QString());
        QJsonObject object;
        object.insert(QStringLiteral("doc_title"), row.fileName.value_or(QString()));
        object.insert(QStringLiteral("doc_type"), row.type.value_or(QString()));
        object.insert(QStringLiteral("is_upload"), true);
        object.insert(QStringLiteral("is_exist_local"), true);
        // The file id fills both "id" and "file_path", so the page reaches the document by its id.
        object.insert(QStringLiteral("id"), fileId);
        object.insert(QStringLiteral("file_path"), fileId);
        // The remaining keys are fixed for every row: uploaded, present locally, pinned, no url,
        // and an sCode of one space.
        object.insert(QStringLiteral("sCode"), QStringLiteral(" "));
        object.insert(QStringLiteral("thumb_path"), row.fileRealPath.value_or(QString()));
        object.insert(QStringLiteral("url"), false);
        object.insert(QStringLiteral("isPinned"), true);
        list.append(object);
    }
    QJsonObject top;
    top.insert(QStringLiteral("file_count"), QString::number(rows.size()));
    top.insert(QStringLiteral("task_name"), QStringLiteral("task_recent_read"));
    top.insert(QStringLiteral("file_list"), list);
    return QString::fromUtf8(QJsonDocument(top).toJson(QJsonDocument::Compact));
}

} // namespace qn
