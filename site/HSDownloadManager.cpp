#include "HSDownloadManager.h"

#include "AppPaths.h"
#include "HttpTool.h"
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {
namespace {

std::atomic<qint64> nextTaskNumber{1};

// The size of the regular file at path, a link not followed; 0 for
// anything else.
qint64 sizeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_size;
}

// An open regular file of one link: nothing else is written into, as a
// link or a second name would carry the bytes to a file not ours.
bool isSoleRegularFile(int fd, struct stat *st)
{
    return ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_nlink == 1;
}

// What the owned file calls to make and write files; tests put stand-ins here.
std::mutex callsMutex;
HSOwnedFile::OpenCall openCall;
HSOwnedFile::WriteCall writeCall;

int systemOpen(const char *path, int flags, mode_t mode)
{
    HSOwnedFile::OpenCall call;
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        call = openCall;
    }
    return call ? call(path, flags, mode) : ::open(path, flags, mode);
}

ssize_t systemWrite(int fd, const void *data, size_t size)
{
    HSOwnedFile::WriteCall call;
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        call = writeCall;
    }
    return call ? call(fd, data, size) : ::write(fd, data, size);
}

// Never waits on a FIFO or a device before fstat can tell what it is;
// writes to a regular file are not changed by O_NONBLOCK.
int openNoFollow(const QString &path, int flags)
{
    int fd;
    do {
        fd = systemOpen(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The digest of the size bytes of the regular file at path (a link not
// followed); empty when it cannot be read whole.
QString digestOfFile(const QString &path, qint64 size)
{
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0)
        return QString();
    struct stat st {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 done = 0;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
    while (ok && done < size) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<qint64>(buffer.size(), size - done)), done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            hash.addData(QByteArrayView(buffer.constData(), n));
            done += n;
        }
    }
    ::close(fd);
    return ok ? HSOwnedFile::digestText(hash.result()) : QString();
}

bool isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// "bytes first-last/complete" or "bytes */complete"; complete is -1 when
// the server gives "*".
struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 complete = -1;
};

std::optional<ContentRange> parseContentRange(const QByteArray &header)
{
    QByteArray v = header.trimmed();
    if (!v.toLower().startsWith("bytes "))
        return std::nullopt;
    v = v.mid(6).trimmed();
    const int slash = v.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    ContentRange r;
    const QByteArray range = v.left(slash).trimmed();
    const QByteArray complete = v.mid(slash + 1).trimmed();
    bool ok = true;
    if (complete != "*") {
        r.complete = complete.toLongLong(&ok);
        if (!ok || r.complete < 0)
            return std::nullopt;
    }
    if (range == "*")
        return r;
    const int dash = range.indexOf('-');
    if (dash <= 0)
        return std::nullopt;
    bool okFirst = false, okLast = false;
    r.first = range.left(dash).toLongLong(&okFirst);
    r.last = range.mid(dash + 1).toLongLong(&okLast);
    if (!okFirst || !okLast || r.first < 0 || r.last < r.first)
        return std::nullopt;
    return r;
}

// What identifies the bytes of a reply: a strong ETag, else Last-Modified
// (a weak ETag cannot guard a range). Only printable ASCII goes back out.
QString validatorOf(QNetworkReply *reply)
{
    QByteArray v = reply->rawHeader("ETag").trimmed();
    if (v.isEmpty() || v.startsWith("W/"))
        v = reply->rawHeader("Last-Modified").trimmed();
    if (v.size() > 512)
        return QString();
    for (char c : v) {
        if (c < 0x20 || c > 0x7E)
            return QString();
    }
    return QString::fromLatin1(v);
}

} // namespace

// ----------------------------------------------------------- owned file

HSOwnedFile::HSOwnedFile() : hash_(std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256)) {}

HSOwnedFile::~HSOwnedFile()
{
    close();
}

QString HSOwnedFile::digestText(const QByteArray &raw)
{
    return QStringLiteral("sha256:") + QString::fromLatin1(raw.toHex());
}

bool HSOwnedFile::isDigestText(const QString &text)
{
    return text.size() == 7 + 64 && text.startsWith(QLatin1String("sha256:"));
}

std::shared_ptr<HSOwnedFile> HSOwnedFile::claim(const QString &path, qint64 size, const QString &digest,
                                                Verdict *verdict)
{
    *verdict = Verdict::Other;
    const int fd = openNoFollow(path, O_RDWR);
    if (fd < 0) {
        // Only a name that is missing (not a link, not unreadable) is gone.
        struct stat st {};
        if (errno == ENOENT && ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
            *verdict = Verdict::Gone;
        return nullptr;
    }
    auto file = std::make_shared<HSOwnedFile>();
    struct stat st {};
    // A record of no bytes proves nothing about bytes found there.
    if (!isDigestText(digest) || size < 0 || !isSoleRegularFile(fd, &st) || st.st_size < size ||
        (size == 0 && st.st_size != 0)) {
        ::close(fd);
        return nullptr;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<qint64>(buffer.size(), size - done)), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return nullptr;
        }
        file->hash_->addData(QByteArrayView(buffer.constData(), n));
        done += n;
    }
    if (digestText(file->hash_->result()) != digest) {
        ::close(fd);
        return nullptr;
    }
    // What follows the record (written after it, or not the download's) is
    // left until a transfer writes the file: the claim may not be taken
    // over, and then the file stays as it was.
    if (::lseek(fd, size, SEEK_SET) != size) {
        ::close(fd);
        return nullptr;
    }
    file->fd_ = fd;
    file->open_ = true;
    file->exists_ = true;
    file->whole_ = true;
    file->size_ = size;
    *verdict = Verdict::Own;
    return file;
}

void HSOwnedFile::setCallsForTesting(OpenCall open, WriteCall write)
{
    std::lock_guard<std::mutex> lock(callsMutex);
    openCall = std::move(open);
    writeCall = std::move(write);
}

HSOwnedFile::Snapshot HSOwnedFile::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {exists_, size_, exists_ && whole_ ? digestText(hash_->result()) : QString()};
}

bool HSOwnedFile::isOpen() const
{
    return open_;
}

qint64 HSOwnedFile::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

int HSOwnedFile::lastError() const
{
    return error_;
}

void HSOwnedFile::setError(int error)
{
    error_ = error ? error : EIO;
}

bool HSOwnedFile::adopt(int fd)
{
    struct stat st {};
    if (fd < 0) {
        setError(errno);
        return false;
    }
    if (!isSoleRegularFile(fd, &st) || ::lseek(fd, 0, SEEK_END) != st.st_size) {
        ::close(fd);
        return false;
    }
    std::lock_guard<std::mutex> io(ioMutex_);
    if (fd_ >= 0)
        ::close(fd_);
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    open_ = true;
    exists_ = true;
    size_ = st.st_size;
    hash_->reset();
    whole_ = size_ == 0;
    return true;
}

bool HSOwnedFile::create(const QString &path)
{
    return adopt(openNoFollow(path, O_WRONLY | O_CREAT | O_EXCL));
}

bool HSOwnedFile::openExisting(const QString &path)
{
    return adopt(openNoFollow(path, O_WRONLY | O_CREAT));
}

bool HSOwnedFile::rewrite()
{
    std::lock_guard<std::mutex> io(ioMutex_);
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        setError(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = 0;
    hash_->reset();
    whole_ = true;
    return true;
}

bool HSOwnedFile::append(const QByteArray &bytes)
{
    // Only the writer waits for the disk: the state lock is taken once the
    // bytes are there, to count and hash them.
    std::lock_guard<std::mutex> io(ioMutex_);
    if (fd_ < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = systemWrite(fd_, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(n < 0 ? errno : ENOSPC);
            // The digest keeps to the bytes it has seen: cut what part came.
            if (::ftruncate(fd_, size_) != 0 || ::lseek(fd_, size_, SEEK_SET) != size_) {
                ::close(fd_);
                std::lock_guard<std::mutex> lock(mutex_);
                fd_ = -1;
                open_ = false;
            }
            return false;
        }
        written += n;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    hash_->addData(bytes);
    size_ += bytes.size();
    return true;
}

bool HSOwnedFile::cutToHeld()
{
    std::lock_guard<std::mutex> io(ioMutex_);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return false;
    return (st.st_size == size_ || ::ftruncate(fd_, size_) == 0) && ::lseek(fd_, size_, SEEK_SET) == size_;
}

void HSOwnedFile::close()
{
    std::lock_guard<std::mutex> io(ioMutex_);
    if (fd_ >= 0)
        ::close(fd_);
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = -1;
    open_ = false;
}

// ------------------------------------------------------------- transfer

// The network side of one download. Lives on the download's own thread,
// where its requests, data and completion are handled. It holds its task
// until it ends, so the task (and the thread) outlive it.
class HSTransfer : public QObject {
public:
    HSTransfer(std::shared_ptr<HSDataTask> task, std::shared_ptr<HSSessionModel> model, int timeoutMs,
               QList<QSslCertificate> cas)
        : task_(std::move(task)), model_(std::move(model)), url_(model_->urlPath), path_(model_->filePath),
          timeoutMs_(timeoutMs), cas_(std::move(cas))
    {
    }

    // Starts a request for the bytes the file still lacks, unless one runs;
    // confirming, one that only asks whether the file is whole.
    void begin(bool confirming = false);
    // Stops the running request; the file keeps what came so far.
    void halt();
    // Stops for good without a report.
    void shutdown();

private:
    // Compare: confirming, the server sent a whole body again, which
    // proves the file whole only by matching it byte for byte.
    enum class Mode { Undecided, Append, Rewrite, CheckDone, Compare, Refused };

    void decide(QNetworkReply *reply);
    void onData(QNetworkReply *reply);
    void onFinished(QNetworkReply *reply);
    // Whether the manager still knows this download (deleting forgets it).
    bool registered();
    // The bytes the file holds, as the next request continues them.
    qint64 heldSize();
    void closeStream();
    void end();

    std::shared_ptr<HSDataTask> task_;
    // Its stream is used on this thread only, and closed here.
    const std::shared_ptr<HSSessionModel> model_;
    const QString url_;
    const QString path_;
    const int timeoutMs_;
    const QList<QSslCertificate> cas_;
    // The caller's file (kept open until the end), else none: the file at
    // the path is opened at each reply.
    const std::shared_ptr<HSOwnedFile> own_ = model_->file;
    QNetworkAccessManager *nam_ = nullptr;
    QNetworkReply *reply_ = nullptr;
    bool quiet_ = false;        // the running reply was stopped on purpose
    bool failed_ = false;       // refused reply or write error
    bool ended_ = false;
    // The running request asks whether a body of unknown length that ended
    // without an error is the whole file.
    bool confirming_ = false;
    Mode mode_ = Mode::Undecided;
    qint64 total_ = -1;
    qint64 rangeComplete_ = -1; // the full length a 416 (or, confirming, a 200) gave
    // Compare mode: the bytes of the body sent again, and their hash.
    qint64 compared_ = 0;
    std::unique_ptr<QCryptographicHash> comparing_;
    QString heldDigest_;        // of the bytes the file holds
    // What the report of the end will say of it, gathered over its requests.
    HSTransferOutcome outcome_;
};

void HSTransfer::begin(bool confirming)
{
    if (ended_ || reply_)
        return;
    if (!nam_) {
        nam_ = new QNetworkAccessManager(this);
        nam_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkRequest request{QUrl(url_)};
    const qint64 size = heldSize();
    request.setRawHeader("Range", "bytes=" + QByteArray::number(size) + '-');
    // Only the same file continues; a changed one comes back whole.
    if (size > 0) {
        const QString validator = HSDownloadManager::sharedInstance().storedValidator(task_->taskId_, path_);
        if (!validator.isEmpty())
            request.setRawHeader("If-Range", validator.toLatin1());
    }
    // Lengths are counted in bytes as they lie in the file.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(timeoutMs_);
    if (!cas_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(cas_);
        request.setSslConfiguration(tls);
    }
    mode_ = Mode::Undecided;
    failed_ = false;
    quiet_ = false;
    confirming_ = confirming;
    rangeComplete_ = -1;
    compared_ = 0;
    comparing_.reset();
    const bool takesRanges = outcome_.takesRanges;
    outcome_ = HSTransferOutcome();
    outcome_.takesRanges = takesRanges;
    QNetworkReply *reply = nam_->get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onData(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void HSTransfer::halt()
{
    if (!reply_)
        return;
    quiet_ = true;
    reply_->abort(); // finishes at once, quietly
}

void HSTransfer::shutdown()
{
    if (ended_)
        return;
    if (reply_) {
        quiet_ = true;
        reply_->abort();
    }
    closeStream();
    end();
}

void HSTransfer::decide(QNetworkReply *reply)
{
    if (mode_ != Mode::Undecided)
        return;
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid())
        return;
    const int status = statusAttr.toInt();
    if (status >= 300 && status < 400 && reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid() &&
        !reply->isFinished())
        return; // being redirected; the next response decides
    HSDownloadManager &manager = HSDownloadManager::sharedInstance();
    const qint64 size = heldSize();
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 contentLength = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;

    mode_ = Mode::Refused;
    if (!registered())
        return;
    if (status == 206 || reply->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes")
        outcome_.takesRanges = true;
    if (confirming_) {
        // Only the server's word on the full length proves such a body
        // whole: nothing left past it (416), or the same file whole at
        // that length (200, from a server that ignores ranges), known by
        // a validator that names it (two empty ones name nothing), or by
        // its very bytes. Whatever it sends, the file is not touched.
        const QString validator = validatorOf(reply);
        if (status == 416) {
            if (std::optional<ContentRange> range = parseContentRange(reply->rawHeader("Content-Range")))
                rangeComplete_ = range->complete;
        } else if (status == 200 && !validator.isEmpty() && contentLength >= 0 &&
                   validator == manager.storedValidator(task_->taskId_, path_)) {
            rangeComplete_ = contentLength;
        } else if (status == 200 && size > 0 && (contentLength < 0 || contentLength == size)) {
            heldDigest_ = own_ ? own_->snapshot().digest : digestOfFile(path_, size);
            if (!heldDigest_.isEmpty()) {
                mode_ = Mode::Compare;
                comparing_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
                return;
            }
        }
        if (size > 0 && rangeComplete_ == size) {
            mode_ = Mode::CheckDone;
        } else {
            failed_ = true;
            // Bytes past the file's end: its body was cut, not whole.
            if (status == 206)
                outcome_.networkError = QNetworkReply::RemoteHostClosedError;
            else
                outcome_.unproven = true;
        }
        return;
    }
    if (status == 206) {
        const std::optional<ContentRange> range = parseContentRange(reply->rawHeader("Content-Range"));
        // Only the bytes that follow the file's end continue it.
        if (range && range->first == size) {
            mode_ = Mode::Append;
            total_ = range->complete >= 0 ? range->complete : (contentLength >= 0 ? size + contentLength : -1);
        }
    } else if (status == 200) {
        // The whole file, whatever was asked: it replaces what lies there.
        mode_ = Mode::Rewrite;
        total_ = contentLength;
    } else if (status == 416) {
        mode_ = Mode::CheckDone;
        if (std::optional<ContentRange> range = parseContentRange(reply->rawHeader("Content-Range")))
            rangeComplete_ = range->complete;
        return;
    }
    if (mode_ == Mode::Refused) {
        failed_ = true;
        outcome_.httpStatus = status;
        return;
    }
    // Never through a link, nor into a file of another name too.
    std::shared_ptr<HSOwnedFile> file = own_ ? own_ : std::make_shared<HSOwnedFile>();
    const bool made = !file->isOpen();
    bool opened = own_ ? (file->isOpen() || file->create(path_)) : file->openExisting(path_);
    if (opened && mode_ == Mode::Rewrite)
        opened = file->rewrite();
    if (!opened || (mode_ == Mode::Append && file->size() != size)) {
        outcome_.fileError = file->lastError();
        if (!own_)
            file->close();
        mode_ = Mode::Refused;
        failed_ = true;
        return;
    }
    model_->file = file;
    const QString validator = validatorOf(reply);
    {
        std::lock_guard<std::mutex> lock(manager.mutex_);
        model_->totalLength = total_;
        if (manager.sessionModels_.contains(QString::number(task_->number_))) {
            if (total_ > 0) {
                QVariantMap totals = manager.readTotals();
                totals.insert(task_->taskId_, total_);
                manager.writeTotals(totals);
            }
            manager.storeValidator(task_->taskId_, path_, validator);
        }
    }
    // A caller that records its file learns of it before any byte comes.
    if (own_ && made && model_->progressBlock)
        model_->progressBlock(QString(), total_ > 0 ? total_ : 0, 0.0);
}

void HSTransfer::onData(QNetworkReply *reply)
{
    if (reply != reply_)
        return;
    decide(reply);
    if (!reply->isOpen())
        return;
    if (mode_ == Mode::Compare) {
        const QByteArray chunk = reply->readAll();
        compared_ += chunk.size();
        comparing_->addData(chunk);
        // Longer than the file: not the bytes it holds.
        if (compared_ > heldSize() && !failed_) {
            failed_ = true;
            outcome_.unproven = true;
            QMetaObject::invokeMethod(this, [this, reply] {
                if (reply == reply_ && !reply->isFinished())
                    reply->abort();
            }, Qt::QueuedConnection);
        }
        return;
    }
    if (mode_ != Mode::Append && mode_ != Mode::Rewrite) {
        reply->readAll(); // not part of the file
        // A refused body is not worth waiting for, nor a confirming one,
        // which may be the whole file again; an error status ends by itself.
        if ((mode_ == Mode::Refused || confirming_) && !quiet_ && !reply->isFinished() &&
            reply->error() == QNetworkReply::NoError) {
            failed_ = failed_ || mode_ == Mode::Refused;
            QMetaObject::invokeMethod(this, [this, reply] {
                if (reply == reply_ && !reply->isFinished())
                    reply->abort();
            }, Qt::QueuedConnection);
        }
        return;
    }
    HSDownloadManager &manager = HSDownloadManager::sharedInstance();
    const QByteArray chunk = reply->readAll();
    const std::shared_ptr<HSOwnedFile> file = model_->file;
    if (!file || !file->isOpen() || chunk.isEmpty())
        return;
    // Nothing past the announced full length reaches the file.
    const bool overlong = total_ >= 0 && chunk.size() > total_ - file->size();
    if (overlong || !file->append(chunk)) {
        failed_ = true;
        if (overlong)
            outcome_.unproven = true;
        else
            outcome_.fileError = file->lastError();
        closeStream();
        QMetaObject::invokeMethod(this, [this, reply] {
            if (reply == reply_ && !reply->isFinished())
                reply->abort();
        }, Qt::QueuedConnection);
        return;
    }
    const std::shared_ptr<HSSessionModel> model = model_;
    const qint64 size = file->size();
    const qint64 ms = model->senddata.msecsTo(QDateTime::currentDateTime());
    const double seconds = ms / 1000.0;
    const QString speed = HSDownloadManager::formatByteCount(seconds > 0 ? qint64(size / seconds) : 0);
    HSSessionModel::ProgressBlock progress;
    qint64 total = 0;
    {
        std::lock_guard<std::mutex> lock(manager.mutex_);
        model->speed = speed;
        total = model->totalLength;
        progress = model->progressBlock;
    }
    if (progress)
        progress(speed, total, total > 0 ? double(size) / double(total) : 0.0);
}

void HSTransfer::onFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != reply_)
        return;
    if (quiet_) {
        // Paused or cancelled: keep what arrived, report nothing.
        reply_ = nullptr;
        quiet_ = false;
        closeStream();
        return;
    }
    decide(reply);
    onData(reply);
    reply_ = nullptr;
    // The body sent again is the file only when it is every byte of it.
    if (mode_ == Mode::Compare) {
        const bool same = !failed_ && reply->error() == QNetworkReply::NoError && compared_ == heldSize() &&
                          HSOwnedFile::digestText(comparing_->result()) == heldDigest_;
        comparing_.reset();
        if (same) {
            mode_ = Mode::CheckDone;
            rangeComplete_ = compared_;
        } else {
            failed_ = true;
            outcome_.unproven = true;
        }
    }
    // A 416 is an error status to the network stack; here it only asks
    // whether the file was already whole.
    const bool error = failed_ || (mode_ != Mode::CheckDone && reply->error() != QNetworkReply::NoError);
    if (error && !failed_)
        outcome_.networkError = int(reply->error());
    closeStream();

    HSDownloadManager &manager = HSDownloadManager::sharedInstance();
    if (!registered()) {
        end();
        return;
    }
    const std::shared_ptr<HSSessionModel> model = model_;
    const qint64 size = heldSize();
    // A body of unknown length (chunked, or ended by the close) that ended
    // without an error is not proven whole: the network layer ends one cut
    // by a closed connection that way too, and a close-ended body cannot
    // tell. The server is asked for what follows it; only its full length,
    // equal to what the file holds, ends the transfer done.
    if (!error && (mode_ == Mode::Append || mode_ == Mode::Rewrite) && total_ < 0 && size > 0) {
        begin(true);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(manager.mutex_);
        QVariantMap totals = manager.readTotals();
        const qint64 stored = totals.value(task_->taskId_).toLongLong();
        qint64 learned = -1;
        // Nothing was left to send: done when the file has the full length.
        if (!error && mode_ == Mode::CheckDone && size > 0 && size != stored && size == rangeComplete_)
            learned = size;
        if (learned > 0) {
            totals.insert(task_->taskId_, learned);
            manager.writeTotals(totals);
            model->totalLength = learned;
        }
    }
    // A transfer that ends short of its length, error or not, has failed.
    // The caller's file is whole by what was written into it, wherever
    // its name now leads.
    const bool whole = own_ ? own_->isOpen() && size > 0 && size == manager.fileTotalLength(task_->taskId_)
                            : manager.isCompletion(*model);
    if (own_)
        own_->close();
    // Ended short with nothing else to blame: the connection closed early.
    if (!whole && !outcome_.fileError && !outcome_.networkError && !outcome_.httpStatus && !outcome_.unproven)
        outcome_.networkError = QNetworkReply::RemoteHostClosedError;
    const int state = whole ? HSDownloadStateCompleted : HSDownloadStateFailed;
    HSSessionModel::StateBlock report;
    {
        std::lock_guard<std::mutex> lock(manager.mutex_);
        auto it = manager.tasks_.find(task_->taskId_);
        if (it != manager.tasks_.end() && it->get() == task_.get())
            manager.tasks_.erase(it);
        manager.sessionModels_.remove(QString::number(task_->number_));
        if (whole)
            manager.outcomes_.remove(task_->taskId_);
        else
            manager.outcomes_.insert(task_->taskId_, outcome_);
        report = model->stateBlock;
    }
    end();
    if (report)
        report(state);
}

bool HSTransfer::registered()
{
    return HSDownloadManager::sharedInstance().getSessionModel(task_->number_) == model_;
}

qint64 HSTransfer::heldSize()
{
    if (!own_)
        return sizeOf(path_);
    // Only what was written and hashed counts; a write cut short left
    // nothing past it.
    own_->cutToHeld();
    return own_->size();
}

void HSTransfer::closeStream()
{
    // The caller's file stays open between requests: its name may lead
    // elsewhere by then.
    if (model_->file && model_->file != own_)
        model_->file->close();
    model_->file = own_;
}

void HSTransfer::end()
{
    if (ended_)
        return;
    ended_ = true;
    if (own_)
        own_->close();
    std::shared_ptr<HSDataTask> task = std::move(task_);
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        task->transfer_ = nullptr;
        if (task->state_ != HSDataTask::Canceling)
            task->state_ = HSDataTask::Completed;
    }
    deleteLater();  // with its network manager, when the thread ends
    task->thread_->quit();
    // The last holder may let the task go here; it then lets the thread
    // delete itself once it has stopped.
}

// ------------------------------------------------------------- data task

HSDataTask::HSDataTask(qint64 number, const QString &taskId) : number_(number), taskId_(taskId)
{
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("download-%1").arg(number));
}

HSDataTask::~HSDataTask()
{
    if (!thread_)
        return;
    thread_->quit();
    if (QThread::currentThread() == thread_) {
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        return;
    }
    thread_->wait();
    delete thread_;
}

HSDataTask::State HSDataTask::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void HSDataTask::resume()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!transfer_ || state_ == Canceling || state_ == Completed)
        return;
    state_ = Running;
    HSTransfer *t = transfer_;
    QMetaObject::invokeMethod(t, [t] { t->begin(); }, Qt::QueuedConnection);
}

void HSDataTask::suspend()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!transfer_ || state_ != Running)
        return;
    state_ = Suspended;
    HSTransfer *t = transfer_;
    QMetaObject::invokeMethod(t, [t] { t->halt(); }, Qt::QueuedConnection);
}

void HSDataTask::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!transfer_ || state_ == Canceling || state_ == Completed)
        return;
    state_ = Canceling;
    HSTransfer *t = transfer_;
    QMetaObject::invokeMethod(t, [t] { t->shutdown(); }, Qt::QueuedConnection);
}

// --------------------------------------------------------------- models

HSSessionModel::HSSessionModel() = default;
HSSessionModel::~HSSessionModel() = default;

// -------------------------------------------------------------- manager

HSDownloadManager::HSDownloadManager() = default;

HSDownloadManager &HSDownloadManager::sharedInstance()
{
    static HSDownloadManager *shared = [] {
        auto *manager = new HSDownloadManager;
        // Transfers end before the application object goes, so no network
        // manager outlives it on a download thread.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { sharedInstance().stopAll(); });
        return manager;
    }();
    return *shared;
}

QString HSDownloadManager::totalLengthPath()
{
    return documentsFolder() + QStringLiteral("/totalLength.plist");
}

QString HSDownloadManager::validatorsPath()
{
    return cacheFolder() + QStringLiteral("/downloadValidators.plist");
}

QString HSDownloadManager::storedValidator(const QString &taskId, const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QVariantMap entry = readSettingsFile(validatorsPath()).value(taskId).toMap();
    return entry.value(QStringLiteral("path")).toString() == path ? entry.value(QStringLiteral("validator")).toString()
                                                                  : QString();
}

void HSDownloadManager::storeValidator(const QString &taskId, const QString &path, const QString &validator)
{
    QVariantMap all = readSettingsFile(validatorsPath());
    if (validator.isEmpty()) {
        if (all.remove(taskId) == 0)
            return;
    } else {
        all.insert(taskId, QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("validator"), validator}});
    }
    writeSettingsFile(validatorsPath(), all, kSettingsPlistBound, 0600);
}

HSTransferOutcome HSDownloadManager::takeOutcome(const QString &taskId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_.take(taskId);
}

QVariantMap HSDownloadManager::readTotals() const
{
    return readSettingsFile(totalLengthPath());
}

void HSDownloadManager::writeTotals(const QVariantMap &totals)
{
    writeSettingsFile(totalLengthPath(), totals);
}

void HSDownloadManager::downloadWithUrlString(const QString &url, const QString &taskId, const QString &fileName,
                                              const QString &filePath, HSSessionModel::ProgressBlock progress,
                                              HSSessionModel::StateBlock state, std::shared_ptr<HSOwnedFile> file)
{
    Q_UNUSED(fileName);
    if (url.isEmpty())
        return;
    auto model = std::make_shared<HSSessionModel>();
    model->urlPath = url;
    model->filePath = filePath;
    model->fileCachePath = filePath;
    model->senddata = QDateTime::currentDateTime();
    model->taskId = taskId;
    model->progressBlock = std::move(progress);
    model->stateBlock = std::move(state);
    model->file = std::move(file);

    // A caller's file is whole only by what its transfer wrote.
    if (!model->file && isCompletion(*model)) {
        if (model->stateBlock)
            model->stateBlock(HSDownloadStateCompleted);
        return;
    }
    if (std::shared_ptr<HSDataTask> existing = getTask(taskId)) {
        handle(taskId);
        if (model->stateBlock)
            model->stateBlock(existing->state() == HSDataTask::Running ? HSDownloadStateRunning
                                                                       : HSDownloadStatePaused);
        return;
    }
    // Only the web's own schemes are fetched.
    if (!isFetchable(QUrl(url))) {
        if (model->stateBlock)
            model->stateBlock(HSDownloadStateFailed);
        return;
    }
    createCacheDirectory();

    const qint64 number = nextTaskNumber.fetch_add(1);
    HttpTool &http = HttpTool::sharedInstance();
    std::shared_ptr<HSDataTask> task(new HSDataTask(number, taskId));
    auto *transfer = new HSTransfer(task, model, http.timeoutMs(), http.extraCaCertificates());
    transfer->moveToThread(task->thread_);
    task->transfer_ = transfer;
    task->thread_->start();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.insert(taskId, task);
        sessionModels_.insert(QString::number(number), model);
    }
    start(taskId);
}

void HSDownloadManager::start(const QString &taskId)
{
    std::shared_ptr<HSDataTask> task = getTask(taskId);
    if (!task)
        return;
    task->resume();
    std::shared_ptr<HSSessionModel> model = getSessionModel(task->taskIdentifier());
    if (model && model->stateBlock)
        model->stateBlock(HSDownloadStateRunning);
}

void HSDownloadManager::pause(const QString &taskId)
{
    std::shared_ptr<HSDataTask> task = getTask(taskId);
    if (!task)
        return;
    task->suspend();
    std::shared_ptr<HSSessionModel> model = getSessionModel(task->taskIdentifier());
    if (model && model->stateBlock)
        model->stateBlock(HSDownloadStatePaused);
}

void HSDownloadManager::handle(const QString &taskId)
{
    std::shared_ptr<HSDataTask> task = getTask(taskId);
    if (!task)
        return;
    if (task->state() == HSDataTask::Running)
        pause(taskId);
    else
        start(taskId);
}

std::shared_ptr<HSDataTask> HSDownloadManager::getTask(const QString &taskId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.value(taskId);
}

std::shared_ptr<HSSessionModel> HSDownloadManager::getSessionModel(qint64 taskNumber)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessionModels_.value(QString::number(taskNumber));
}

bool HSDownloadManager::isCompletion(const HSSessionModel &model)
{
    const qint64 length = fileTotalLength(model.taskId);
    return length > 0 && sizeOf(model.filePath) == length;
}

qint64 HSDownloadManager::fileTotalLength(const QString &taskId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readTotals().value(taskId).toLongLong();
}

void HSDownloadManager::createCacheDirectory()
{
    QDir().mkpath(documentsFolder());
}

QString HSDownloadManager::formatByteCount(qint64 bytes)
{
    // Decimal units as file sizes are shown, locale-free.
    const QLocale c = QLocale::c();
    const qint64 magnitude = bytes < 0 ? -bytes : bytes;
    if (magnitude < 1000)
        return QStringLiteral("%1 %2").arg(bytes).arg(magnitude == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
    if (magnitude < 1000 * 1000)
        return c.toString(double(bytes) / 1e3, 'f', 0) + QStringLiteral(" KB");
    if (magnitude < 1000LL * 1000 * 1000)
        return c.toString(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
    return c.toString(double(bytes) / 1e9, 'f', 2) + QStringLiteral(" GB");
}

void HSDownloadManager::deleteFile(const HSSessionModel &model)
{
    if (!QFileInfo::exists(model.filePath))
        return;
    QFile::remove(model.filePath);
    std::shared_ptr<HSDataTask> task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task = tasks_.take(model.taskId);
        if (task)
            sessionModels_.remove(QString::number(task->taskIdentifier()));
        QVariantMap totals = readTotals();
        if (totals.remove(model.taskId) > 0)
            writeTotals(totals);
        storeValidator(model.taskId, model.filePath, QString());
    }
    // A transfer left running would write on into a file that is gone.
    if (task)
        task->cancel();
}

void HSDownloadManager::stopAll()
{
    QList<std::shared_ptr<HSDataTask>> tasks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks = tasks_.values();
        tasks_.clear();
        sessionModels_.clear();
    }
    for (const auto &task : tasks)
        task->cancel();
    for (const auto &task : tasks)
        task->thread_->wait(5000);
}

void HSDownloadManager::forgetTransfer(const QString &taskId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QVariantMap totals = readTotals();
    if (totals.remove(taskId) > 0)
        writeTotals(totals);
    storeValidator(taskId, QString(), QString());
}

void HSDownloadManager::deleteAllFile()
{
    QList<std::shared_ptr<HSDataTask>> tasks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks = tasks_.values();
        tasks_.clear();
        sessionModels_.clear();
        outcomes_.clear();
        QFile::remove(totalLengthPath());
        QFile::remove(validatorsPath());
    }
    // Each transfer closes its stream on its own thread and reports nothing.
    for (const auto &task : tasks)
        task->cancel();
}

} // namespace qn
