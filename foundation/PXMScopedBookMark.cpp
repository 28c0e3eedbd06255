/*
 * Stores, for each chosen path, the file URL of its absolute location in the defaults store, keyed
 * by the path text itself. Access counts as granted whenever that stored URL still parses as a
 * local file. Starting and stopping access both only check the record, and removal reports whether
 * a record existed.
 */
#include "PXMScopedBookMark.h"

#include "Defaults.h"

#include <QFileInfo>
#include <QUrl>

namespace qn {

namespace {

// The bookmark data: the file URL of the absolute path, as text.
const QLatin1String kFileScheme("file://");

} // namespace

PXMScopedBookMark *PXMScopedBookMark::defaultShareBookmark()
{
    // Built on the first call, with C++ guaranteeing a single initialisation, and never deleted.
    static PXMScopedBookMark *shared = new PXMScopedBookMark(Defaults::standard());
    return shared;
}

PXMScopedBookMark::PXMScopedBookMark(Defaults &defaults) : defaults_(defaults) {}

bool PXMScopedBookMark::saveOpenFileToBookmarkWithFilePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    const QString data = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
    defaults_.setString(path, data); // the store writes through at once
    return true;
}

bool PXMScopedBookMark::resolves(const QString &path) const
{
    const std::optional<QString> data = defaults_.stringForKey(path);
    if (!data || !data->startsWith(kFileScheme))
        return false;
    // StrictMode makes malformed percent-encoding invalid instead of silently repairing it.
    const QUrl url(*data, QUrl::StrictMode);
    return url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty();
}

bool PXMScopedBookMark::bookmarkStartAccessingSecurityScopedResourceWithFilePath(const QString &path)
{
    return resolves(path);
}

bool PXMScopedBookMark::bookmarkStopAccessingSecurityScopedResourceWithFilePath(const QString &path)
{
    return resolves(path);
}

bool PXMScopedBookMark::removeFileBookmarkInfoWithFilePath(const QString &path)
{
    if (!defaults_.hasKey(path))
        return false;
    defaults_.removeObjectForKey(path);
    return true;
}

} // namespace qn
