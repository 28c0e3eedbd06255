#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;
class QUrl;

namespace qn {

// Why a request failed. Callers show "%@ %ld" of domain and code.
struct HttpError {
    // "QNetworkReply" for transport failures (code: QNetworkReply::NetworkError),
    // "HTTP" for a status outside 200-299 (code: the status),
    // "HttpTool" for an address that is not fetched (code: kUnsupportedAddress).
    QString domain;
    qint64 code = 0;
    QString message;
    int status = 0;     // the HTTP status when a reply came, else 0
    QByteArray body;    // the body of a refused reply

    static constexpr qint64 kUnsupportedAddress = 1;
    static constexpr qint64 kFileError = 2;   // the body could not be written
    static constexpr qint64 kTooLarge = 3;    // the body passed its bound
};

using HttpParams = QMap<QString, QString>;
using HttpSuccess = std::function<void(const QByteArray &body)>;
using HttpFailure = std::function<void(const HttpError &error)>;
// Bytes sent (or received) so far and the whole body's size (-1: unknown).
using HttpProgress = std::function<void(qint64 sent, qint64 total)>;
// Bytes of the body written to the file.
using HttpFileSuccess = std::function<void(qint64 written)>;

// One part of a multipart/form-data body.
struct HttpFilePart {
    QString name;          // the form field's name
    QString fileName;      // empty: a plain field
    QString contentType;   // empty: none sent
    QByteArray data;
};

// The one client of the site's API. Requests go out from the main thread
// through one network manager; every reply comes back on the main thread
// as raw bytes, or as an error when the transfer failed or the status is
// outside 200-299. Exactly one of the two callbacks runs, once; an empty
// callback is skipped. Certificates and host names are always verified.
// A reply body held in memory is bounded (kMaxReplyBytes): a longer one is
// cut off and fails with "HttpTool" kTooLarge. A body, in memory or on
// disk, shorter than the length its reply announced fails as the closed
// connection it came from.
class HttpTool {
public:
    static HttpTool &sharedInstance();

    // GET with the parameters in the query; "client" is always "1".
    static void getWithURL(const QString &url, const HttpParams &params, HttpSuccess success,
                           HttpFailure failure);
    // The same GET for an act that changes something on the site: it goes
    // out once, as a POST does, so a connection dropped before the answer
    // fails it instead of the network layer making the change twice.
    static void getOnceWithURL(const QString &url, const HttpParams &params, HttpSuccess success,
                               HttpFailure failure);
    // POST with the parameters form-encoded in the body; "client" is always "1".
    static void postWithURL(const QString &url, const HttpParams &params, HttpSuccess success,
                            HttpFailure failure);
    // POST of a multipart/form-data body to the address as given (no
    // parameters are added). progress runs on the main thread as bytes go
    // out. timeoutMs 0 takes the client's time-out.
    static void uploadWithURL(const QString &url, const QList<HttpFilePart> &parts,
                              HttpProgress progress, HttpSuccess success, HttpFailure failure,
                              int timeoutMs = 0);
    // POST of a JSON body ("Content-Type: application/json") to the
    // address as given (no parameters are added). timeoutMs 0 takes the
    // client's time-out.
    static void postJsonWithURL(const QString &url, const QByteArray &json, HttpSuccess success,
                                HttpFailure failure, int timeoutMs = 0);

    // GET of the address exactly as given (no parameters added). The body
    // of a 2xx reply is appended to the file at path as it arrives, so a
    // large body never sits in memory; nothing is written for any other
    // status. progress runs on the main thread as bytes come in. A body
    // announced or arriving longer than maxBytes (when not negative) stops
    // there: no byte beyond it is written, and it fails with kTooLarge.
    // The GET goes out once (its redirects followed as a GET's): a
    // connection closed part-way fails it, as its first bytes are written.
    static void downloadToFile(const QString &url, const QString &path, HttpProgress progress,
                               HttpFileSuccess success, HttpFailure failure, qint64 maxBytes = -1);

    // application/x-www-form-urlencoded text of the parameters: every
    // byte but A-Z a-z 0-9 - . _ ~ percent-escaped, "+" and "&" included.
    static QByteArray formEncode(const HttpParams &params);

    // Seconds of silence after which a request fails (60 s by default).
    int timeoutMs() const { return timeoutMs_; }
    void setTimeoutMs(int ms) { timeoutMs_ = ms > 0 ? ms : kDefaultTimeoutMs; }
    // Authorities trusted besides the system's (the tests' own).
    QList<QSslCertificate> extraCaCertificates() const { return extraCas_; }
    void setExtraCaCertificates(const QList<QSslCertificate> &cas) { extraCas_ = cas; }

    QNetworkAccessManager *manager();

    static constexpr int kDefaultTimeoutMs = 60000;
    // The site's JSON and XML replies are a few KB.
    static constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

private:
    HttpTool() = default;
    QNetworkRequest makeRequest(const QUrl &url, int timeoutMs) const;
    enum class Resend { Allowed, Never };
    void send(const QByteArray &method, Resend resend, const QString &url, const HttpParams &params,
              HttpSuccess success, HttpFailure failure);

    int timeoutMs_ = kDefaultTimeoutMs;
    QList<QSslCertificate> extraCas_;
};

} // namespace qn
