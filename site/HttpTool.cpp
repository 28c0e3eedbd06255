#include "HttpTool.h"

#include "MainThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qn {
namespace {

// Only the web's own schemes are fetched; file:, data: and the rest of
// what the network manager understands never are.
bool isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

HttpParams withClientMarker(const HttpParams &params)
{
    HttpParams copy = params;
    copy.insert(QStringLiteral("client"), QStringLiteral("1"));
    return copy;
}

// Hands the failure back asynchronously, like every other outcome, so a
// caller never sees its callback run inside its own call.
void failLater(const QString &message, HttpFailure failure)
{
    HttpError error;
    error.domain = QStringLiteral("HttpTool");
    error.code = HttpError::kUnsupportedAddress;
    error.message = message;
    postToMain(nullptr, [error, failure = std::move(failure)] {
        if (failure)
            failure(error);
    });
}

// True when the address is not one we fetch; the failure then goes back
// later, as every outcome does.
bool refusedAddress(const QUrl &url, HttpFailure &failure)
{
    if (isFetchable(url))
        return false;
    failLater(QStringLiteral("Only http and https addresses are fetched"), std::move(failure));
    return true;
}

// A request body the network layer reads once and cannot rewind: the
// rewind it asks for before sending the request again on a new connection
// is refused, so a POST (or a GET that changes something, with an empty
// one) whose connection dropped fails instead of being made twice. (Not a QBuffer: the network layer copies those into a rewindable
// buffer.) The body is a list of byte arrays shared with the caller's, so
// a large upload is never copied whole.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QList<QByteArray> segments) : segments_(std::move(segments))
    {
        for (const QByteArray &s : segments_)
            size_ += s.size();
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return size_; }
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize && segment_ < segments_.size()) {
            const QByteArray &s = segments_.at(segment_);
            const qint64 n = std::min(maxSize - done, s.size() - offset_);
            std::memcpy(data + done, s.constData() + offset_, size_t(n));
            done += n;
            offset_ += n;
            if (offset_ == s.size()) {
                ++segment_;
                offset_ = 0;
            }
        }
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QList<QByteArray> segments_;
    qint64 size_ = 0;
    qsizetype segment_ = 0;
    qint64 offset_ = 0;
};

QByteArray dispositionValue(const QString &value)
{
    // As browsers write them: quotes and line breaks escaped, UTF-8 kept.
    QByteArray v = value.toUtf8();
    v.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return v;
}

// Set on a reply cut off for passing its bound.
constexpr const char *kTooLargeProperty = "qnTooLarge";
// Set on a POST's redirect that is not followed: the QNetworkReply error.
constexpr const char *kRefusedRedirectProperty = "qnRefusedRedirect";

HttpError tooLarge(qint64 bound)
{
    HttpError error;
    error.domain = QStringLiteral("HttpTool");
    error.code = HttpError::kTooLarge;
    error.message = QStringLiteral("The reply is longer than %1 bytes").arg(bound);
    return error;
}

// Cuts the reply off as soon as its announced or received body passes
// bound, so no more than about bound bytes are ever held.
void boundReply(QNetworkReply *reply, qint64 bound)
{
    auto check = [reply, bound](qint64 received) {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (received > bound || (announced.isValid() && announced.toLongLong() > bound)) {
            reply->setProperty(kTooLargeProperty, bound);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [check](qint64 received, qint64) { check(received); });
}

// The network layer may end a transfer whose connection closed part-way as
// if it were whole (it does so when it sent the GET again on its own): a
// body shorter than the length its reply announced is a closed connection.
// A compressed body is not compared, its announced length being of the
// bytes on the wire.
bool cutShort(QNetworkReply *reply, qint64 received)
{
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return announced.isValid() && received < announced.toLongLong() && (coding.isEmpty() || coding == "identity");
}

HttpError closedPartWay(int status)
{
    HttpError error;
    error.domain = QStringLiteral("QNetworkReply");
    error.code = QNetworkReply::RemoteHostClosedError;
    error.status = status;
    error.message = QStringLiteral("The connection was closed before the whole reply came");
    return error;
}

void finishReply(QNetworkReply *reply, const HttpSuccess &success, const HttpFailure &failure,
                 qint64 received = -1)
{
    reply->deleteLater();
    if (const QVariant bound = reply->property(kTooLargeProperty); bound.isValid()) {
        if (failure)
            failure(tooLarge(bound.toLongLong()));
        return;
    }
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const QNetworkReply::NetworkError netError = reply->error();
    if (const QVariant refused = reply->property(kRefusedRedirectProperty); refused.isValid()) {
        HttpError error;
        error.domain = QStringLiteral("QNetworkReply");
        error.code = refused.toInt();
        error.status = status;
        error.message = QStringLiteral("The redirect to %1 is not followed")
                            .arg(QString::fromLatin1(reply->rawHeader("Location")));
        if (failure)
            failure(error);
        return;
    }

    // A redirect the network layer would not follow fails with its reason
    // (too many hops, another scheme, a less safe one), not its status.
    const bool unfollowed = netError != QNetworkReply::NoError && status >= 300 && status <= 399;
    if (statusAttr.isValid() && (status < 200 || status > 299) && !unfollowed) {
        HttpError error;
        error.domain = QStringLiteral("HTTP");
        error.code = status;
        error.status = status;
        error.message = QStringLiteral("HTTP status %1").arg(status);
        error.body = body;
        if (failure)
            failure(error);
        return;
    }
    if (netError != QNetworkReply::NoError || !statusAttr.isValid()) {
        HttpError error;
        error.domain = QStringLiteral("QNetworkReply");
        error.code = netError != QNetworkReply::NoError ? qint64(netError)
                                                        : qint64(QNetworkReply::ProtocolFailure);
        error.status = status;
        error.message = reply->errorString();
        // Nothing here aborts a reply, so a cancelled one ran out of time.
        if (netError == QNetworkReply::OperationCanceledError) {
            error.code = QNetworkReply::TimeoutError;
            error.message = QStringLiteral("The request timed out");
        }
        // The network layer wanted to send a POST (or a GET that changes
        // something) again after its connection closed, which its body
        // refused (OneShotBody). Redirects never rewind it: they are
        // followed with a fresh body.
        if (netError == QNetworkReply::ContentReSendError) {
            error.code = QNetworkReply::RemoteHostClosedError;
            error.message = QStringLiteral("The connection was closed before the reply came");
        }
        if (failure)
            failure(error);
        return;
    }
    if (cutShort(reply, received >= 0 ? received : body.size())) {
        if (failure)
            failure(closedPartWay(status));
        return;
    }
    if (success)
        success(body);
}

// Passes the reply's download or upload progress on, on the main thread.
// The network stack ends every transfer with a (0, 0) report, which is not
// progress.
void relayProgress(QNetworkReply *reply, void (QNetworkReply::*signal)(qint64, qint64),
                   const HttpProgress &progress)
{
    if (!progress)
        return;
    QObject::connect(reply, signal, reply, [progress](qint64 done, qint64 total) {
        if (done > 0 || total > 0)
            progress(done, total);
    });
}

using ReplyHook = std::function<void(QNetworkReply *)>;

// A request and what goes with it through every hop of its redirects.
struct Exchange {
    QNetworkRequest request;
    QByteArray method;          // "GET" or "POST"
    bool once;                  // never sent again by the network layer
    QList<QByteArray> body;     // a POST's, shared with the caller's bytes
    ReplyHook prepare;          // runs on each reply as it is sent
    ReplyHook finished;         // runs once, with the last reply
};

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why a POST's redirect to target is not followed; NoError when it is.
// The same rules as the network layer's for a GET: only http and https,
// never from https down to http, and a bounded number of hops.
QNetworkReply::NetworkError refusedRedirect(const QUrl &from, const QUrl &target, int hopsLeft)
{
    if (hopsLeft <= 0)
        return QNetworkReply::TooManyRedirectsError;
    if (!isFetchable(target))
        return QNetworkReply::ProtocolUnknownError;
    if (from.scheme().toLower() == QLatin1String("https") && target.scheme().toLower() == QLatin1String("http"))
        return QNetworkReply::InsecureRedirectError;
    return QNetworkReply::NoError;
}

// Sends the exchange. A GET that changes nothing goes out as the network
// layer sends it: it follows 301, 302, 303, 307 and 308 within the
// request's hop limit, never to a less safe scheme, and is sent again on a
// new connection when a kept-alive one closed before any answer. A POST,
// or a GET that changes something, goes out once (OneShotBody, empty for
// a GET), and its redirects are followed here, each hop a new request
// under the same rules: 307 and 308 with the same method and body, the
// others as a GET; a POST turned into a GET only asks for a page, so that
// one may go out again.
void sendExchange(QNetworkAccessManager &manager, std::shared_ptr<Exchange> ex)
{
    QNetworkReply *reply = nullptr;
    if (!ex->once) {
        reply = manager.get(ex->request);
    } else {
        QNetworkRequest request = ex->request;
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        auto *device = new OneShotBody(ex->body);
        reply = manager.sendCustomRequest(request, ex->method, device);
        device->setParent(reply);
    }
    if (ex->prepare)
        ex->prepare(reply);
    QObject::connect(reply, &QNetworkReply::finished, reply, [&manager, ex, reply] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray location = reply->rawHeader("Location");
        if (!ex->once || !status.isValid() || !isRedirectStatus(status.toInt()) || location.isEmpty() ||
            reply->property(kTooLargeProperty).isValid()) {
            ex->finished(reply);
            return;
        }
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(location));
        const int hopsLeft = ex->request.maximumRedirectsAllowed();
        if (const QNetworkReply::NetworkError refused = refusedRedirect(reply->url(), target, hopsLeft)) {
            reply->setProperty(kRefusedRedirectProperty, int(refused));
            ex->finished(reply);
            return;
        }
        reply->deleteLater();
        ex->request.setUrl(target);
        ex->request.setMaximumRedirectsAllowed(hopsLeft - 1);
        if (status.toInt() != 307 && status.toInt() != 308 && ex->method != "GET") {
            // As browsers do: the form is not sent again, a GET asks for the page.
            ex->method = "GET";
            ex->once = false;
            ex->body.clear();
            ex->request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            ex->request.setRawHeader("MIME-Version", QByteArray());
        }
        sendExchange(manager, ex);
    });
}

void startExchange(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray &method,
                   bool once, QList<QByteArray> body, ReplyHook prepare, ReplyHook finished)
{
    sendExchange(manager, std::make_shared<Exchange>(Exchange{request, method, once, std::move(body), std::move(prepare),
                                                              std::move(finished)}));
}

// The reply's outcome goes to success or failure, once.
ReplyHook finishWith(HttpSuccess success, HttpFailure failure)
{
    return [success = std::move(success), failure = std::move(failure)](QNetworkReply *reply) {
        finishReply(reply, success, failure);
    };
}

} // namespace

HttpTool &HttpTool::sharedInstance()
{
    static HttpTool *tool = new HttpTool; // lives for the process, like the site it talks to
    return *tool;
}

QNetworkAccessManager *HttpTool::manager()
{
    // Owned by the application object, and deleted at the start of its
    // teardown: its worker thread then closes pooled TLS connections while
    // Qt's TLS backend is still there.
    static QPointer<QNetworkAccessManager> mgr;
    if (!mgr) {
        mgr = new QNetworkAccessManager(QCoreApplication::instance());
        mgr->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        qAddPostRoutine([] { delete mgr.data(); });
    }
    return mgr;
}

QByteArray HttpTool::formEncode(const HttpParams &params)
{
    QByteArray out;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        if (!out.isEmpty())
            out += '&';
        out += it.key().toUtf8().toPercentEncoding();
        out += '=';
        out += it.value().toUtf8().toPercentEncoding();
    }
    return out;
}

void HttpTool::getWithURL(const QString &url, const HttpParams &params, HttpSuccess success,
                          HttpFailure failure)
{
    sharedInstance().send("GET", Resend::Allowed, url, params, std::move(success), std::move(failure));
}

void HttpTool::getOnceWithURL(const QString &url, const HttpParams &params, HttpSuccess success,
                              HttpFailure failure)
{
    sharedInstance().send("GET", Resend::Never, url, params, std::move(success), std::move(failure));
}

void HttpTool::postWithURL(const QString &url, const HttpParams &params, HttpSuccess success,
                           HttpFailure failure)
{
    sharedInstance().send("POST", Resend::Never, url, params, std::move(success), std::move(failure));
}

QNetworkRequest HttpTool::makeRequest(const QUrl &url, int timeoutMs) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Peers are always verified (the default); extra authorities only add trust.
    if (!extraCas_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraCas_);
        request.setSslConfiguration(tls);
    }
    return request;
}

void HttpTool::send(const QByteArray &method, Resend resend, const QString &address, const HttpParams &params,
                    HttpSuccess success, HttpFailure failure)
{
    if (!isMainThread()) {
        postToMain(nullptr, [this, method, resend, address, params, success, failure] {
            send(method, resend, address, params, success, failure);
        });
        return;
    }
    QUrl url(address);
    if (refusedAddress(url, failure))
        return;
    const QByteArray form = formEncode(withClientMarker(params));
    if (method == "GET") {
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        if (!query.isEmpty() && !query.endsWith('&'))
            query += '&';
        url.setQuery(QString::fromLatin1(query + form), QUrl::StrictMode);
    }

    QNetworkRequest request = makeRequest(url, timeoutMs_);

    if (method != "GET")
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
    startExchange(*manager(), request, method, resend == Resend::Never,
                  method == "GET" ? QList<QByteArray>() : QList<QByteArray>{form},
                  [](QNetworkReply *reply) { boundReply(reply, kMaxReplyBytes); },
                  finishWith(std::move(success), std::move(failure)));
}

void HttpTool::downloadToFile(const QString &address, const QString &path, HttpProgress progress,
                              HttpFileSuccess success, HttpFailure failure, qint64 maxBytes)
{
    if (!isMainThread()) {
        postToMain(nullptr, [=] { downloadToFile(address, path, progress, success, failure, maxBytes); });
        return;
    }
    HttpTool &tool = sharedInstance();
    const QUrl url(address);
    if (refusedAddress(url, failure))
        return;
    QNetworkRequest request = tool.makeRequest(url, tool.timeoutMs_);
    // Bytes go to disk as they come; a compressed transfer would make the
    // received size differ from what the caller checks against.
    request.setRawHeader("Accept-Encoding", "identity");

    struct Sink {
        QFile file;
        qint64 written = 0;
        bool failed = false;
        bool tooLarge = false;
        QString why;
    };
    auto sink = std::make_shared<Sink>();
    sink->file.setFileName(path);

    // Only the final reply's body is the piece: a redirect or an error page
    // never reaches the file.
    auto drain = [sink, maxBytes](QNetworkReply *reply) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (sink->failed || !status.isValid() || status.toInt() < 200 || status.toInt() > 299)
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray chunk = reply->readAll();
        if (maxBytes >= 0 && ((announced.isValid() && announced.toLongLong() > maxBytes) ||
                              chunk.size() > maxBytes - sink->written)) {
            sink->failed = true;
            sink->tooLarge = true;
            reply->abort();
            return;
        }
        if (chunk.isEmpty())
            return;
        const bool open = sink->file.isOpen() || sink->file.open(QIODevice::WriteOnly | QIODevice::Append);
        if (!open || sink->file.write(chunk) != chunk.size()) {
            sink->failed = true;
            sink->why = sink->file.errorString();
            reply->abort();
            return;
        }
        sink->written += chunk.size();
    };
    // Sent once, its redirects followed here: the network layer would send
    // the GET again after its connection closed part-way, and the bytes of
    // the first try are already in the file.
    startExchange(
        *tool.manager(), request, "GET", true, {},
        [drain, progress](QNetworkReply *reply) {
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [drain, reply] { drain(reply); });
            // A body announced too long is refused before any of it arrives.
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [drain, reply] { drain(reply); });
            relayProgress(reply, &QNetworkReply::downloadProgress, progress);
        },
        [sink, drain, maxBytes, success = std::move(success), failure = std::move(failure)](QNetworkReply *reply) {
            drain(reply);
            if (sink->file.isOpen() && !sink->file.flush() && !sink->failed) {
                sink->failed = true;
                sink->why = sink->file.errorString();
            }
            sink->file.close();
            if (sink->failed) {
                reply->deleteLater();
                HttpError error;
                error.domain = QStringLiteral("HttpTool");
                error.code = HttpError::kFileError;
                error.message = sink->why;
                if (sink->tooLarge)
                    error = tooLarge(maxBytes);
                if (failure)
                    failure(error);
                return;
            }
            const qint64 written = sink->written;
            finishReply(
                reply,
                [success, written](const QByteArray &) {
                    if (success)
                        success(written);
                },
                failure, written);
        });
}

void HttpTool::uploadWithURL(const QString &address, const QList<HttpFilePart> &parts,
                             HttpProgress progress, HttpSuccess success, HttpFailure failure,
                             int timeoutMs)
{
    if (!isMainThread()) {
        postToMain(nullptr, [=] { uploadWithURL(address, parts, progress, success, failure, timeoutMs); });
        return;
    }
    HttpTool &tool = sharedInstance();
    const QUrl url(address);
    if (refusedAddress(url, failure))
        return;
    // The form is written here, not by a multipart device, so that it too
    // goes out once (OneShotBody). Each file's bytes go out as the caller
    // holds them: the form only adds the lines around them, so a large
    // upload is never held twice.
    QByteArray boundary = "boundary_.oOo._";
    for (int i = 0; i < 4; ++i)
        boundary += QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    QList<QByteArray> form;
    QByteArray head;
    for (const HttpFilePart &p : parts) {
        QByteArray disposition = "form-data; name=\"" + dispositionValue(p.name) + '"';
        if (!p.fileName.isEmpty())
            disposition += "; filename=\"" + dispositionValue(p.fileName) + '"';
        head += "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n";
        if (!p.contentType.isEmpty())
            head += "Content-Type: " + p.contentType.toUtf8() + "\r\n";
        head += "\r\n";
        form << head << p.data;
        head = "\r\n";
    }
    form << head + "--" + boundary + "--\r\n";

    QNetworkRequest request = tool.makeRequest(url, timeoutMs > 0 ? timeoutMs : tool.timeoutMs_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=\"" + boundary + '"');
    request.setRawHeader("MIME-Version", "1.0");
    startExchange(
        *tool.manager(), request, "POST", true, std::move(form),
        [progress](QNetworkReply *reply) {
            relayProgress(reply, &QNetworkReply::uploadProgress, progress);
            boundReply(reply, kMaxReplyBytes);
        },
        finishWith(std::move(success), std::move(failure)));
}

void HttpTool::postJsonWithURL(const QString &address, const QByteArray &json, HttpSuccess success,
                               HttpFailure failure, int timeoutMs)
{
    if (!isMainThread()) {
        postToMain(nullptr, [=] { postJsonWithURL(address, json, success, failure, timeoutMs); });
        return;
    }
    HttpTool &tool = sharedInstance();
    const QUrl url(address);
    if (refusedAddress(url, failure))
        return;
    QNetworkRequest request = tool.makeRequest(url, timeoutMs > 0 ? timeoutMs : tool.timeoutMs_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    startExchange(*tool.manager(), request, "POST", true, {json}, {},
                  finishWith(std::move(success), std::move(failure)));
}

} // namespace qn
