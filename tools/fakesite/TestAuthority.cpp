/*
 * Builds TLS identities for tests by running the openssl command in temporary folders and reading
 * back the PEM files it writes. The shared authority makes a self-signed CA certificate and key
 * once. issue() writes that key and certificate back out to a fresh folder, makes a server key and
 * signing request, and has openssl sign it with an extension file carrying the subject alternative
 * names. selfSigned() makes a one-step certificate with no authority. Each failure returns an
 * Identity with a null certificate rather than throwing.
 */
#include "TestAuthority.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>

namespace qn::fakesite {
namespace {

// Every key is an unencrypted P-256 elliptic-curve key, which is why keys are read back as
// QSsl::Ec with no passphrase.
const QStringList kKeyArgs = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

// Merges stdout and stderr so a failure can quote what openssl printed; false when it did not
// start within 10 s or did not end normally with exit code 0. error may be null.
bool runOpenssl(const QStringList &args, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("openssl could not be started");
        return false;
    }
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl %1 failed: %2").arg(args.value(0), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

// A missing or unreadable file gives an empty array, which callers take as openssl having written
// nothing.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The certificate and key openssl wrote; empty when it wrote no certificate.
Identity readIdentity(const QString &crt, const QString &key)
{
    Identity id;
    const QList<QSslCertificate> certs = QSslCertificate::fromData(readAll(crt), QSsl::Pem);
    if (certs.isEmpty())
        return id;
    id.certificate = certs.first();
    id.key = QSslKey(readAll(key), QSsl::Ec, QSsl::Pem);
    return id;
}

QString altNames(const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        out << (QHostAddress(n).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + n;
    return out.join(QLatin1Char(','));
}

} // namespace

// A function-local static, built on the first call only; a failure stays in error_ and is not
// retried.
const TestAuthority &TestAuthority::shared()
{
    static const TestAuthority authority;
    return authority;
}

TestAuthority::TestAuthority()
{
    // The folder lives only while the constructor runs; the key survives as PEM in keyPem_ and is
    // written out again by each issue().
    QTemporaryDir dir;
    if (!dir.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    const QString key = dir.filePath(QStringLiteral("ca.key"));
    const QString crt = dir.filePath(QStringLiteral("ca.crt"));
    if (!runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kKeyArgs +
                        QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), crt,
                                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=Quillnest Test Authority"), QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    &error_))
        return;
    keyPem_ = readAll(key);
    const QList<QSslCertificate> certs = QSslCertificate::fromData(readAll(crt), QSsl::Pem);
    // isValid() looks only at the certificate, so an empty key must be caught here, before
    // certificate_ is set.
    if (certs.isEmpty() || keyPem_.isEmpty()) {
        error_ = QStringLiteral("openssl wrote no authority");
        return;
    }
    certificate_ = certs.first();
}

Identity TestAuthority::issue(const QStringList &names) const
{
    Identity id;
    QTemporaryDir dir;
    if (!isValid() || !dir.isValid())
        return id;
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    const QString caCrt = dir.filePath(QStringLiteral("ca.crt"));
    // openssl signs with the authority only from files, so the in-memory PEM is written out first;
    // a short write of the key ends the call with an empty identity.
    QFile k(caKey), c(caCrt);
    if (!k.open(QIODevice::WriteOnly) || k.write(keyPem_) != keyPem_.size() || !c.open(QIODevice::WriteOnly) ||
        c.write(certificate_.toPem()) < 0)
        return id;
    k.close();
    c.close();
    const QString key = dir.filePath(QStringLiteral("server.key"));
    const QString csr = dir.filePath(QStringLiteral("server.csr"));
    const QString crt = dir.filePath(QStringLiteral("server.crt"));
    const QString ext = dir.filePath(QStringLiteral("server.ext"));
    QFile e(ext);
    if (!e.open(QIODevice::WriteOnly))
        return id;
    // Makes the server certificate a non-CA leaf for server authentication; the names reach the
    // signed certificate through this file.
    e.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
            "subjectAltName=" + altNames(names).toUtf8() + "\n");
    e.close();
    // Two openssl runs: a new key and request with the first name as CN, then a two-day signature
    // by the authority; their errors are not reported.
    if (!runOpenssl(QStringList{QStringLiteral("req")} + kKeyArgs +
                        QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                                    QStringLiteral("-subj"), QStringLiteral("/CN=") + names.value(0)},
                    nullptr) ||
        !runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                     QStringLiteral("-CA"), caCrt, QStringLiteral("-CAkey"), caKey,
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), crt, QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-extfile"), ext},
                    nullptr))
        return id;
    return readIdentity(crt, key);
}

// Unlike issue(), this reports an openssl failure through error; the certificate is its own
// issuer.
Identity TestAuthority::selfSigned(const QStringList &names, QString *error)
{
    Identity id;
    QTemporaryDir dir;
    if (!dir.isValid())
        return id;
    const QString key = dir.filePath(QStringLiteral("self.key"));
    const QString crt = dir.filePath(QStringLiteral("self.crt"));
    if (!runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kKeyArgs +
                        QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), crt,
                                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=") + names.value(0), QStringLiteral("-addext"),
                                    QStringLiteral("subjectAltName=") + altNames(names)},
                    error))
        return id;
    return readIdentity(crt, key);
}

} // namespace qn::fakesite
