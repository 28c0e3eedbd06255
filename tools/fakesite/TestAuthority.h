#pragma once

#include "FakeSite.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace qn::fakesite {

// A certificate authority made at run time with the openssl command, for
// tests of the HTTPS mode. No key is ever stored in the source tree.
class TestAuthority {
public:
    // Made once per process; check isValid().
    static const TestAuthority &shared();

    bool isValid() const { return !certificate_.isNull(); }
    QString error() const { return error_; }
    QSslCertificate certificate() const { return certificate_; }

    // A server identity signed by this authority. Names are DNS names or IP
    // addresses (as subject alternative names).
    Identity issue(const QStringList &names) const;
    // A self-signed identity that no authority vouches for.
    static Identity selfSigned(const QStringList &names, QString *error = nullptr);

    // The names the fake site answers to.
    static QStringList loopbackNames() { return {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}; }

private:
    TestAuthority();
    QSslCertificate certificate_;
    QByteArray keyPem_;
    QString error_;
};

} // namespace qn::fakesite
