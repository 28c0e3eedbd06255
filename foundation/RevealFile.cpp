/*
 * Reveals a path in the desktop's file manager over the session D-Bus, asynchronously, with a
 * five-second timeout; when there is no bus, or the call comes back as an error, the path's own
 * folder is opened through QDesktopServices instead.
 */
#include "RevealFile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace qn {

QUrl revealFallbackFolder(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteDir().absolutePath());
}

void revealInFileManager(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QUrl item = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const QUrl folder = revealFallbackFolder(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the empty string passes no startup id.
    call << QStringList{item.toString()} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The folder is captured by value because this function returns before the reply arrives; the
    // watcher deletes itself once the reply has been handled.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher *w) {
        if (QDBusPendingReply<>(*w).isError())
            QDesktopServices::openUrl(folder);
        w->deleteLater();
    });
}

} // namespace qn
