/*
 * Computes MD5 digests as lower-case hex: text is hashed through its UTF-8 bytes, and a file is
 * fed to the hash in fixed-size chunks, so memory use stays bounded whatever the file's size.
 */
#include "PXMMD5Util.h"

#include <QCryptographicHash>
#include <QFile>

namespace qn {

QString PXMMD5Util::getmd5WithString(const QString &text)
{
    return getMD5WithData(text.toUtf8());
}

QString PXMMD5Util::getMD5WithData(const QByteArray &data)
{
    // toHex gives two lower-case ASCII digits per digest byte, 32 in all, so decoding them as
    // Latin-1 is exact.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

std::optional<QString> PXMMD5Util::getFileMD5WithPath(const QString &path)
{
    return md5OfFileAtPath(path, 8192);
}

std::optional<QString> PXMMD5Util::md5OfFileAtPath(const QString &path, qint64 chunkSize)
{
    // Negative sizes also fall back to 8192, which keeps the buffer below non-empty.
    if (chunkSize <= 0)
        chunkSize = 8192;
    QFile file(path);
    // Unbuffered, so each read is one read of the file, never the whole.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunkSize);
        if (n < 0)
            return std::nullopt; // QFile closes itself on the way out
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace qn
