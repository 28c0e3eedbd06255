#include "SingleInstance.h"

#include "FileNames.h"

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

// A request travels as one line. A file's name may hold any byte but "/"
// and NUL, a line feed and spaces at either end included, so a local path
// goes as a "file:" address of its bytes, percent-encoded: plain ASCII. A
// running reader of an older version routes such an address to the same
// file. A name's bytes that are not UTF-8 arrive as a link to them.
QByteArray SingleInstance::wireForm(const QString &request)
{
    if (!request.startsWith(QLatin1Char('/')))
        return request.toUtf8();
    return QByteArrayLiteral("file://") + QFile::encodeName(request).toPercentEncoding("/");
}

QString SingleInstance::requestOfWire(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("file:///"))
        return pathOfNameBytes(QByteArray::fromPercentEncoding(line.mid(7)));
    return QString::fromUtf8(line).trimmed();
}

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent), path_(runtimeFolder() + QLatin1Char('/') + name)
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isAddress(const QString &argument)
{
    return argument.contains(QLatin1String(":/")) || argument.startsWith(QLatin1String("file:"));
}

QString SingleInstance::absoluteRequest(const QString &argument)
{
    if (argument.isEmpty() || isAddress(argument))
        return argument;
    return QFileInfo(argument).absoluteFilePath();
}

bool SingleInstance::handOver(const QString &request, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray payload = wireForm(request);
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
                const QString request = requestOfWire(client->readLine());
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
