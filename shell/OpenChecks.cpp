#include "OpenChecks.h"

#include "SiteLinks.h"
#include "readerTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <limits>

namespace qn {

namespace {

const QStringList &openableExtensions()
{
    static const QStringList list = {QStringLiteral("pdf"),  QStringLiteral("xdf"), QStringLiteral("xps"),
                                     QStringLiteral("oxps"), QStringLiteral("cbz"), QStringLiteral("epub")};
    return list;
}

} // namespace

bool isOpenableExtension(const QString &lowerExtension)
{
    return openableExtensions().contains(lowerExtension);
}

LocalFileKind localFileKind(const QString &path)
{
    const QFileInfo info(path);
    // A regular file only (links followed): a pipe or a device would hold
    // the engine's one worker in its first read.
    if (path.isEmpty() || !info.isFile())
        return LocalFileKind::Missing;
    const QString extension = info.suffix().toLower();
    if (!isOpenableExtension(extension))
        return LocalFileKind::Unsupported;
    return extension == QLatin1String("xdf") ? LocalFileKind::Archive : LocalFileKind::Document;
}

QString openPanelNameFilter()
{
    QStringList patterns;
    for (const QString &extension : openableExtensions())
        patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("文档 (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString canonicalPathForm(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString localDocumentKey(const QString &canonicalPath, const QList<HistoryFileModel> &history)
{
    const QString name = QFileInfo(canonicalPath).completeBaseName();
    // The folder of the bare name belongs to the file of the oldest row
    // pointing to it (a local row's id is the time it was made).
    const HistoryFileModel *owner = nullptr;
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const HistoryFileModel &row : history) {
        if (row.type != QLatin1String("local") || !row.fileCachePath || !row.fileRealPath ||
            QFileInfo(*row.fileCachePath).fileName() != name)
            continue;
        bool ok = false;
        const qint64 made = row.fileId.value_or(QString()).toLongLong(&ok);
        if (ok && made < oldest) {
            oldest = made;
            owner = &row;
        }
    }
    if (owner && readerTool::isSafeDocumentKey(name) && canonicalPathForm(*owner->fileRealPath) == canonicalPath)
        return name;

    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(canonicalPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    QString safe;
    for (const QChar ch : name)
        safe += readerTool::isUnsafeKeyCharacter(ch) ? QLatin1Char('_') : ch;
    // A path component holds 255 bytes: a long name is shortened.
    while (safe.toUtf8().size() > 255 - 1 - digest.size())
        safe.chop(safe.back().isLowSurrogate() && safe.size() > 1 ? 2 : 1);
    return safe + QLatin1Char('-') + digest;
}

bool isSiteCodeText(const QString &code)
{
    if (!readerTool::isSiteCode(code))
        return false;
    bool ok = false;
    code.toLongLong(&ok);
    return ok;
}

bool isDocumentFolderName(const QString &name)
{
    return readerTool::isSafeDocumentKey(name);
}

bool isDocumentLink(const QString &address)
{
    // The configured site hosts need not end in "com" or "cn".
    return address.contains(QLatin1String("com/p")) || address.contains(QLatin1String("cn/p")) ||
           siteLinkKind(address) == SiteLinkKind::Document;
}

QString deletingPathExtension(const QString &text)
{
    QString path = text;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the last component names no extension.
    if (dot <= slash + 1)
        return path;
    return path.left(dot);
}

std::optional<QString> siteCodeOfDocumentLink(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1String("p-"));
    if (at <= 0)
        return std::nullopt;
    const QString code = deletingPathExtension(address.mid(at)).mid(2);
    if (!isSiteCodeText(code) || code.toLongLong() <= 0)
        return std::nullopt;
    return code;
}

} // namespace qn
