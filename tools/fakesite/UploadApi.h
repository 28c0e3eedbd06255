#pragma once

#include "FakeSite.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace qn::fakesite {

// Where the fake site takes the drive's uploads: the MD5 check named by
// the key reply, and the full upload.
inline constexpr const char *kUploadCheckPath = "/upload/check_md5.php";
inline constexpr const char *kFullUploadPath = "/u.do";

// One full upload as the site received it.
struct ReceivedUpload {
    QString md5;            // of the file part's bytes, upper case
    QString pCode;          // the code the site gave it
    QString fieldName;
    QString fileName;
    QByteArray contentType;
    QByteArray data;
    Fields query;           // the address's decoded query
    qint64 receivedMs = 0;  // since the site's epoch, when the body had arrived
};

// The site's side of the drive's uploads. It hands out one upload key,
// answers the MD5 check from a set of MD5s it holds (a known file is
// stored at once: "type" "1" on the first check, its "p_code" on the
// follow-up), and takes full uploads on "/u.do", recording their bytes and
// adding their MD5 to the known set. Full uploads can be slowed; dropped,
// refused or HTML answers are scripted on the site with
// script(kFullUploadPath, reply), which comes first. Handlers run on the
// site's thread, so every access is locked.
class FakeUploads {
public:
    QString uploadKey = QStringLiteral("k3y-0f-th3-upl0ad");

    // Each full upload is answered this long after its body arrived.
    void setUploadDelayMs(int ms);
    // A file the site holds already, by its MD5 (any case).
    void addKnownMd5(const QString &md5, const QString &pCode);
    std::optional<QString> pCodeOf(const QString &md5) const;
    QList<ReceivedUpload> received() const;
    // The most full uploads the site was holding at one time.
    int mostAtOnce() const;

    Reply uploadKeyReply(const Request &request, const QString &checkUrl);
    Reply check(const Request &request);
    Reply upload(const Request &request);

private:
    mutable std::mutex mutex_;
    QMap<QString, QString> known_;   // upper-case MD5 -> p_code
    QList<ReceivedUpload> received_;
    int delayMs_ = 0;
    qint64 nextCode_ = 7100001;
    QList<QPair<qint64, qint64>> busy_;   // [received, answered) per upload
};

// Answers "get_upload_key" on the account path, the MD5 check and "/u.do".
void serveUploadApi(FakeSite &site, std::shared_ptr<FakeUploads> uploads);

} // namespace qn::fakesite
