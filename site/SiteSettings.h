#pragma once

#include <QString>

namespace qn {

// Where the site lives. Each host is a base address (scheme, host and
// optional port, no trailing slash). None is built in: a user or packager
// names them in the settings file (settingsPath()), which loadFile reads
// at launch; tests point them at the fake site on loopback. Nothing reads
// them from the environment. Without a site (hasSite() false) nothing is
// sent and site features say so.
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
    // The reader's own web site (its home and help pages); unset, those
    // pages are not offered.
    static QString readerBase();
    static void setReaderBase(const QString &base);

    // The two fixed codes the drive's upload sends: "uk" with the MD5
    // check, "cc" with the check and in the full upload's address. Each is
    // 32 upper-case hexadecimal digits, the same in every request; the
    // settings file may name others ("uk", "cc" in [site]), else ours go.
    static QString uploadUserCode();
    static void setUploadUserCode(const QString &code);
    static QString uploadClientCode();
    static void setUploadClientCode(const QString &code);

    // The API host and the site host are both set.
    static bool hasSite();

    // "site.ini" in the config folder: an INI file whose [site] section
    // holds "api", "site", "upload" and "reader", each an http or https
    // address.
    static QString settingsPath();
    // Sets the hosts from the file (all unset when it is missing); a value
    // that is not an http or https address with a host leaves its host
    // unset. True when the file named a site.
    static bool loadFile(const QString &path = settingsPath());

    // The account and client path on the API host.
    static QString accountApiUrl();
    // base + path, with exactly one "/" between them.
    static QString join(const QString &base, const QString &path);

    // Back to no site.
    static void reset();
};

inline constexpr const char *kAccountApiPath = "/api/client_api2.php";

// The notice of a site feature used without a site.
inline constexpr const char *kNoSiteNotice = "未配置站点，无法使用在线功能。";

} // namespace qn
