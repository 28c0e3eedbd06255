#pragma once

#include <QString>

namespace qn {

// Where the site lives. Each host is a base address (scheme, host and
// optional port, no trailing slash). The defaults are placeholders on
// https; tests point them at the fake site on loopback. Nothing reads them
// from the environment.
class SiteSettings {
public:
    // Account and client requests ("/api/client_api2.php").
    static QString apiBase();
    static void setApiBase(const QString &base);
    // Document information, the update text, the drive and the web pages.
    static QString siteBase();
    static void setSiteBase(const QString &base);
    // Full uploads of the cloud drive ("/u.do").
    static QString uploadBase();
    static void setUploadBase(const QString &base);

    // The two fixed codes the drive's upload sends: "uk" with the MD5
    // check, "cc" with the check and in the full upload's address. Each is
    // 32 upper-case hexadecimal digits, the same in every request.
    static QString uploadUserCode();
    static void setUploadUserCode(const QString &code);
    static QString uploadClientCode();
    static void setUploadClientCode(const QString &code);

    // The account and client path on the API host.
    static QString accountApiUrl();
    // base + path, with exactly one "/" between them.
    static QString join(const QString &base, const QString &path);

    // Back to the placeholder defaults.
    static void reset();
};

inline constexpr const char *kAccountApiPath = "/api/client_api2.php";

} // namespace qn
