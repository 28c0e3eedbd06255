#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

#include <unistd.h>

namespace qn {
namespace {

QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime;
    // No runtime folder: a private folder of our own under /tmp.
    const QString fallback = QStringLiteral("/tmp/quillnest-%1").arg(getuid());
    QDir().mkpath(fallback);
    QFile::setPermissions(fallback, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return fallback;
}

constexpr qint64 kMaxRequestBytes = 64 * 1024;

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent), path_(runtimeFolder() + QLatin1Char('/') + name)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::absoluteRequest(const QString &argument)
{
    if (argument.isEmpty() || argument.contains(QLatin1String(":/")) || argument.startsWith(QLatin1String("file:")))
        return argument;
    return QFileInfo(argument).absoluteFilePath();
}

bool SingleInstance::handOver(const QString &request, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray payload = request.toUtf8();
    payload.append('\n');
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance answers once it has taken the request.
    if (!socket.waitForReadyRead(timeoutMs))
        return false;
    return socket.readAll().startsWith("ok");
}

bool SingleInstance::listen()
{
    if (server_)
        return true;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // A socket left by a crashed instance: nobody answers on it.
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(500))
            return false;
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_))
            return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->bytesAvailable() > kMaxRequestBytes) {
                    client->abort();
                    return;
                }
                if (!client->canReadLine())
                    return;
                const QString request = QString::fromUtf8(client->readLine()).trimmed();
                client->write("ok\n");
                client->flush();
                client->disconnectFromServer();
                emit requestReceived(request);
            });
        }
    });
    return true;
}

} // namespace qn
