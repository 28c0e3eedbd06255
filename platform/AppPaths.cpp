/*
 * Resolves the application's folders from the XDG base-directory variables, falling back to fixed
 * paths under the home folder, and creates each one with mkpath on every call.
 */
#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace qn {
namespace {

QString ensured(const QString &path)
{
    // A failed mkpath is ignored; the path is returned regardless.
    QDir().mkpath(path);
    return path;
}

QString xdgHome(const char *var, const char *fallback)
{
    const QString value = qEnvironmentVariable(var);
    // Relative values are invalid by the XDG rules and ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

} // namespace

QString cacheFolder()
{
    return ensured(xdgHome("XDG_DATA_HOME", ".local/share") + QStringLiteral("/quillnest/Caches"));
}

QString configFolder()
{
    return ensured(xdgHome("XDG_CONFIG_HOME", ".config") + QStringLiteral("/quillnest"));
}

QString nameLinksFolder()
{
    const QString folder = ensured(xdgHome("XDG_DATA_HOME", ".local/share") + QStringLiteral("/quillnest/Names"));
    // Owner-only access (0700), applied again on every call.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

QString documentsFolder()
{
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty standard location falls back to ~/Documents.
    if (docs.isEmpty())
        docs = QDir::homePath() + QStringLiteral("/Documents");
    return ensured(docs);
}

} // namespace qn
