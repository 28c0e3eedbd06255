/*
 * Fakes the site's upload service: an act on the account path hands out the upload key and check
 * address, the check path tells whether an MD5 is known, and the full-upload path stores the
 * multipart file, gives it a code and records it. FakeUploads guards all its state with one mutex,
 * because handlers run on the site's thread while tests configure and read on theirs. Each upload
 * also records a busy interval of delayMs_ on one process-wide clock, from which mostAtOnce()
 * measures overlap.
 */
#include "UploadApi.h"

#include "AccountApi.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <algorithm>

namespace qn::fakesite {
namespace {

// Started on the first call and shared by every FakeUploads, so receivedMs values compare across
// instances.
qint64 siteClockMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

Reply refused(const QString &message)
{
    return Reply::json({{"result", "1"}, {"message", message}});
}

} // namespace

void FakeUploads::setUploadDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms;
}

void FakeUploads::addKnownMd5(const QString &md5, const QString &pCode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored in upper case so that pCodeOf() finds it whatever case it is asked in.
    known_.insert(md5.toUpper(), pCode);
}

std::optional<QString> FakeUploads::pCodeOf(const QString &md5) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = known_.constFind(md5.toUpper());
    if (it == known_.constEnd())
        return std::nullopt;
    return *it;
}

QList<ReceivedUpload> FakeUploads::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

int FakeUploads::mostAtOnce() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int most = 0;
    // For each interval, counts the intervals holding its start, itself included; the peak overlap
    // always falls on some start. Example: [0,100), [50,150), [120,200) give 1, 2, 2, so 2. With a
    // zero delay every interval is empty and the result is 0.
    for (const auto &[start, end] : busy_) {
        const int atStart = int(std::count_if(busy_.begin(), busy_.end(), [start = start](const auto &other) {
            return other.first <= start && start < other.second;
        }));
        most = std::max(most, atStart);
    }
    return most;
}

Reply FakeUploads::uploadKeyReply(const Request &, const QString &checkUrl)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Reply::json({{"result", 1}, {"uploadkey", uploadKey}, {"upload_url", checkUrl}});
}

Reply FakeUploads::check(const Request &r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.method != "POST")
        return Reply::withStatus(405, "method not allowed");
    if (r.value(QStringLiteral("uploadkey")) != uploadKey)
        return refused(QStringLiteral("上传密钥无效"));
    const QString md5 = r.value(QStringLiteral("md5"));
    const auto it = known_.constFind(md5);   // the site compares upper case as sent
    // "ce" = "1" is the first probe: it never refuses, answering type "1" for a known MD5 and "0"
    // otherwise; a later check answers the code or refuses an unknown MD5.
    const bool first = r.value(QStringLiteral("ce")) == QLatin1String("1");
    if (first)
        return Reply::json({{"result", "0"}, {"type", it != known_.constEnd() ? "1" : "0"}});
    if (it == known_.constEnd())
        return refused(QStringLiteral("文件不存在"));
    return Reply::json({{"result", "0"}, {"p_code", *it}});
}

Reply FakeUploads::upload(const Request &r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.method != "POST")
        return Reply::withStatus(405, "method not allowed");
    ReceivedUpload got;
    got.query = r.query;
    got.receivedMs = siteClockMs();
    bool keyOk = false;
    // The key counts only in the query string, whereas check() also takes it from the form or
    // pelkin fields through value().
    for (const auto &[name, value] : r.query)
        keyOk = keyOk || (name == QLatin1String("uploadkey") && value == uploadKey);
    // The first part with a file name is the upload; the other parts are ignored.
    const auto file = std::find_if(r.parts.begin(), r.parts.end(), [](const Part &p) { return !p.fileName.isEmpty(); });
    // Recorded before the key and file checks, so refused uploads count in mostAtOnce() too; each
    // reply is held back by the same delayMs_ as the interval.
    busy_.append({got.receivedMs, got.receivedMs + delayMs_});
    if (!keyOk)
        return refused(QStringLiteral("上传密钥无效")).after(delayMs_);
    if (file == r.parts.end())
        return Reply::json({{"result", 1}, {"message", "没有文件"}}).after(delayMs_);
    got.fieldName = file->name;
    got.fileName = file->fileName;
    got.contentType = file->contentType;
    got.data = file->data;
    got.md5 = QString::fromLatin1(QCryptographicHash::hash(got.data, QCryptographicHash::Md5).toHex().toUpper());
    // Codes are consecutive numbers; entering the MD5 in known_ lets a later check of the same
    // bytes find this code. Only accepted uploads reach received_.
    got.pCode = QString::number(nextCode_++);
    known_.insert(got.md5, got.pCode);
    received_.append(got);
    return Reply::json({{"result", 0}, {"p_code", got.pCode}}).after(delayMs_);
}

void serveUploadApi(FakeSite &site, std::shared_ptr<FakeUploads> uploads)
{
    // The check address is fixed here, from the site's address at the time of this call.
    const QString checkUrl = site.url(QLatin1String(kUploadCheckPath));
    site.onAct(QLatin1String(kAccountPath), QStringLiteral("get_upload_key"),
               [uploads, checkUrl](const Request &r) { return uploads->uploadKeyReply(r, checkUrl); });
    site.on(QLatin1String(kUploadCheckPath), [uploads](const Request &r) { return uploads->check(r); });
    site.on(QLatin1String(kFullUploadPath), [uploads](const Request &r) { return uploads->upload(r); });
}

} // namespace qn::fakesite
