#include "XDFRef.h"

#include "xdf.h"

#include <QByteArray>

#include <memory>

namespace qn {

bool XDFRef::PackXdfArchiveWithDir(const QString &dir, const QString &target)
{
    const QByteArray d = dir.toUtf8();
    const QByteArray t = target.toUtf8();
    return xdf_pack_folder(d.constData(), t.constData()) == 1;
}

bool XDFRef::LoadXdfArchiveWithArchivePath(const QString &archivePath, const QString &targetPath,
                                           const std::function<void(const QString &)> &back)
{
    char folderName[XDF_FOLDER_NAME_LEN] = {};
    const auto text = std::make_unique<char[]>(XDF_TEXT_LEN);
    const QByteArray a = archivePath.toUtf8();
    const QByteArray t = targetPath.toUtf8();
    const bool ok = xdf_unpack_archive(a.constData(), t.constData(), folderName, text.get()) == 1;
    if (back)
        back(ok ? QString::fromUtf8(folderName) : QString());
    return ok;
}

QString XDFRef::FolderNameOfXdfArchive(const QString &archivePath)
{
    char folderName[XDF_FOLDER_NAME_LEN] = {};
    const QByteArray a = archivePath.toUtf8();
    if (xdf_archive_folder_name(a.constData(), folderName) != 1)
        return {};
    return QString::fromUtf8(folderName);
}

} // namespace qn
