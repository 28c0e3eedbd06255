#include "OpenChecks.h"

#include "SiteLinks.h"
#include "readerTool.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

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
    if (path.isEmpty() || !info.exists())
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
