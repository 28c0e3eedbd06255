#pragma once

#include <QString>

#include <optional>

namespace qn {

// The fields of a cloud-drive transfer task that the store keeps: the
// columns of doc_disk_uploadlist and doc_disk_downloadlist alike. An
// absent field cannot be stored. taskId keys every update and delete;
// md5Id is written by the insert only.
struct DiskTransferRecord {
    std::optional<QString> docType;
    std::optional<QString> fileId;
    std::optional<QString> fileName;
    std::optional<QString> filePath;
    std::optional<QString> fileSize;
    std::optional<QString> parentId;
    std::optional<QString> pcode;
    std::optional<QString> status;
    std::optional<QString> taskId;
    std::optional<QString> type;
    std::optional<QString> transRatio;
    std::optional<QString> uploadTime;
    std::optional<QString> createTime;
    std::optional<QString> md5Id;
};

// One cloud-drive upload task (type "0"): the stored fields and its own
// kept in memory.
struct DiskUploadModel : DiskTransferRecord {
    std::optional<QString> pid;        // in memory only
    std::optional<QString> mId;        // in memory only
    std::optional<QString> server;     // in memory only
    std::optional<QString> url;        // in memory only
};

// One cloud-drive download task (type "1"): the stored fields and its own
// kept in memory.
struct DiskDownloadModel : DiskTransferRecord {
    std::optional<QString> upSize;     // in memory only
    std::optional<QString> url;        // in memory only
    std::optional<QString> mId;        // in memory only
    std::optional<QString> server;     // in memory only
    // The partial file this row's transfer left at filePath: its size in
    // bytes and its modification time (ms since the epoch), as decimal
    // text, and the MD5 (hex) of its first 4 KiB and of the 64 KiB before
    // that size, which shows those bytes are still there when the file has
    // grown since. Absent (rows stored before they existed too): the file at
    // filePath is not known to be this reader's.
    std::optional<QString> partialSize;
    std::optional<QString> partialTime;
    std::optional<QString> partialMark;
};

} // namespace qn
