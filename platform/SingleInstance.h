#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

namespace qn {

// One running reader per user: a later launch hands its open request to the
// running instance over a local socket that only the user can reach, then
// exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: the socket's file name inside the runtime folder.
    explicit SingleInstance(QString name = QStringLiteral("quillnest.sock"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Sends request to a running instance; true when one took it.
    bool handOver(const QString &request, int timeoutMs = 3000);
    // Becomes the running instance; false when the socket cannot be made.
    bool listen();
    QString socketPath() const { return path_; }

    // A relative file argument means the launching shell's folder; the
    // running instance has another one, so make it absolute first.
    static QString absoluteRequest(const QString &argument);
    // Whether an argument is an address rather than a file's path.
    static bool isAddress(const QString &argument);

    // The line a request travels as (without its line feed), and the
    // request a line read carries.
    static QByteArray wireForm(const QString &request);
    static QString requestOfWire(QByteArray line);

signals:
    void requestReceived(const QString &request);

private:
    QString path_;
    QLocalServer *server_ = nullptr;
};

} // namespace qn
