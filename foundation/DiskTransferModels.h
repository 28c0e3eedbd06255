#pragma once

#include <QString>

#include <optional>

namespace qn {

// One cloud-drive upload task. The first fourteen fields (all but pid, mId,
// server and url) are the columns of doc_disk_uploadlist; an absent field
// cannot be stored. taskId keys every update and delete; md5Id is written
// by the insert only.
struct DiskUploadModel {
    std::optional<QString> docType;
    std::optional<QString> fileId;
    std::optional<QString> fileName;
    std::optional<QString> filePath;
    std::optional<QString> fileSize;
    std::optional<QString> parentId;
    std::optional<QString> pcode;
    std::optional<QString> pid;        // in memory only
    std::optional<QString> status;
    std::optional<QString> taskId;
    std::optional<QString> type;       // "0": upload
    std::optional<QString> transRatio;
    std::optional<QString> uploadTime;
    std::optional<QString> mId;        // in memory only
    std::optional<QString> md5Id;
    std::optional<QString> server;     // in memory only
    std::optional<QString> url;        // in memory only
    std::optional<QString> createTime;
};

// One cloud-drive download task: the same stored fields (columns of
// doc_disk_downloadlist) and fields of its own kept in memory.
struct DiskDownloadModel {
    std::optional<QString> docType;
    std::optional<QString> fileId;
    std::optional<QString> fileName;
    std::optional<QString> filePath;
    std::optional<QString> fileSize;
    std::optional<QString> parentId;
    std::optional<QString> pcode;
    std::optional<QString> status;
    std::optional<QString> taskId;
    std::optional<QString> type;       // "1": download
    std::optional<QString> transRatio;
    std::optional<QString> uploadTime;
    std::optional<QString> createTime;
    std::optional<QString> md5Id;
    std::optional<QString> upSize;     // in memory only
    std::optional<QString> url;        // in memory only
    std::optional<QString> mId;        // in memory only
    std::optional<QString> server;     // in memory only
};

} // namespace qn
