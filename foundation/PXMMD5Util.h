#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qn {

// MD5 digests as 32 lower-case hexadecimal digits. Stateless; any thread.
class PXMMD5Util {
public:
    PXMMD5Util() = delete;

    static QString getmd5WithString(const QString &text);   // of the UTF-8 bytes
    static QString getMD5WithData(const QByteArray &data);
    // Streamed in 8192-byte reads; absent when the file cannot be opened or
    // a read fails part-way.
    static std::optional<QString> getFileMD5WithPath(const QString &path);
    // chunkSize 0 means 8192.
    static std::optional<QString> md5OfFileAtPath(const QString &path, qint64 chunkSize);
};

} // namespace qn
