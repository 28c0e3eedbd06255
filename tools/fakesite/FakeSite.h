#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace qn::fakesite {

class Connection;

using Fields = QList<QPair<QString, QString>>;

// One part of a multipart/form-data body.
struct Part {
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray data;
};

// A request as the site received it.
struct Request {
    QByteArray method;
    QString path;                                     // decoded, without the query
    QByteArray target;                                // the request target as sent
    int connection = 0;                               // which connection it came on, from 1
    QList<QPair<QByteArray, QByteArray>> headers;     // names in lower case, in order
    QByteArray body;
    Fields query;                                     // decoded query fields, in order
    Fields form;                                      // decoded urlencoded body fields
    QList<Part> parts;                                // multipart body parts
    // The "pelkin" field decoded with the site codec, and its "k=v&..." pairs.
    // pelkinText is null when there is no "pelkin" or it does not decode.
    QString pelkinText;
    Fields pelkin;

    // The first value of a field: query, then form, then the pelkin pairs.
    QString value(const QString &name) const;
    bool has(const QString &name) const;
    // Every value of a plain field (query and form), in order.
    QStringList values(const QString &name) const;
    QString act() const { return value(QStringLiteral("act")); }
    QByteArray header(const QByteArray &lowerName) const;
};

// What the site answers.
struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/plain; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;       // wait before answering
    bool drop = false;     // reset the connection instead of answering
    // Close the connection without answering, as a server closes a
    // kept-alive connection that a request crossed on its way in.
    bool hangUp = false;
    // Send the head and only this many bytes of the body, then close: a
    // transfer cut off half-way (-1: the whole body).
    int cutAfterBytes = -1;
    // Send the head and only this many bytes of the body, then nothing
    // more, with the connection left open: a transfer still under way when
    // the client goes (-1: the whole body).
    int stallAfterBytes = -1;
    // Send the body in chunks of "Transfer-Encoding: chunked", with no
    // Content-Length: a length the client cannot know in advance. A cut
    // that lands on a chunk's end sends that chunk whole, then closes
    // without the next one or the last, empty chunk.
    bool chunked = false;
    int chunkBytes = 0;    // the size of each chunk (0: one chunk of the whole body)
    // Send the body with neither a length nor chunks, ended by closing the
    // connection, as HTTP/1.0 servers do: its end tells nothing of a cut.
    bool endedByClose = false;

    static Reply text(const QByteArray &body, int status = 200);
    static Reply json(const QJsonObject &object);
    // The JSON as site-codec text, as the account replies come.
    static Reply encodedJson(const QJsonObject &object);
    static Reply withStatus(int status, const QByteArray &body = {});
    static Reply dropped();
    static Reply hungUp();
    // A redirect (301, 302, 303, 307, 308) to location, as given.
    static Reply redirect(int status, const QByteArray &location);
    Reply after(int ms) const;
    Reply cutAfter(int bytes) const;
    Reply stallAfter(int bytes) const;
    Reply inChunks(int chunkBytes = 0) const;
    Reply closedAtItsEnd() const;
};

using Handler = std::function<Reply(const Request &)>;

// TLS identity of the HTTPS mode.
struct Identity {
    QSslCertificate certificate;
    QSslKey key;
    QList<QSslCertificate> chain;   // intermediates, if any
};

// The fake site: an HTTP/1.1 server on 127.0.0.1 running on its own thread,
// so it answers while the test's main thread waits in its event loop.
// Handlers run on that thread. A request is recorded before it is
// answered, so a test that got its reply sees the record.
//
// Dispatch order: a scripted one-shot reply for (path, act), then for the
// path; a handler for (path, act), then for the path; static bytes; 404.
//
// Adding an act is one line:
//   site.onAct("/api/client_api2.php", "start5", [](const Request &) { return Reply::json({...}); });
class FakeSite {
public:
    FakeSite();
    ~FakeSite();
    FakeSite(const FakeSite &) = delete;
    FakeSite &operator=(const FakeSite &) = delete;

    // Listens on a free loopback port, or on the given one (a site that
    // comes back where it was); false when that failed.
    bool start(quint16 port = 0);
    bool startHttps(const Identity &identity, quint16 port = 0);
    void stop();

    quint16 port() const;
    bool isHttps() const;
    // "http://127.0.0.1:port" or "https://localhost:port".
    QString baseUrl() const;
    QString url(const QString &path) const;

    // "/doc.php" act "info": answers the information XML of the document
    // named by the request's "p_code" as site-codec text, as the site does;
    // a code with no document gets 404. Adding a code again replaces it.
    void addDocument(const QString &code, const QString &informationXml);
    // "/doc.php" act "download": answers {"result": 1, "data": address} for
    // the request's "pcode", the address serving the bytes (with Range, as
    // serve() does); a code with no file gets "result" 0 and a "message".
    // Returns the bytes' path, where a test may put a handler that cuts,
    // drops or slows the transfer (FakeSite::rangeReply and Reply).
    QString addDownload(const QString &code, const QByteArray &bytes);

    // Handlers stay until replaced; path is matched exactly (no query).
    void on(const QString &path, Handler handler);
    void onAct(const QString &path, const QString &act, Handler handler);
    void onAct(const QString &path, const QString &act, const Reply &reply);
    // One-shot replies, used in order before any handler.
    void script(const QString &path, const Reply &reply);
    void scriptAct(const QString &path, const QString &act, const Reply &reply);
    // Static bytes for GET and HEAD, with single-range "Range" support.
    void serve(const QString &path, const QByteArray &bytes);
    // The same bytes, but the first GET is cut off after cutAfterBytes of
    // its body; later requests (a resume from where it broke) get them.
    void serveCutOnce(const QString &path, const QByteArray &bytes, int cutAfterBytes);
    // The reply serve() gives for these bytes, for handlers that add a
    // delay, a cut or a count to it.
    static Reply rangeReply(const Request &request, const QByteArray &bytes);
    // Path of a piece on the piece host: "/getebt-" and the site-codec
    // text of the piece key, then ".ebt".
    static QString piecePath(const QString &key);

    QList<Request> requests() const;
    QList<Request> requests(const QString &path) const;
    int requestCount() const;
    // Requests received for one path.
    int hitCount(const QString &path) const;
    void clearRequests();
    // Connections accepted so far (HTTPS: including refused handshakes).
    int connectionCount() const;

private:
    friend class Connection;
    struct State;
    class Server;
    std::shared_ptr<State> state_;
    std::unique_ptr<QThread> thread_;
    Server *server_ = nullptr;
};

// application/x-www-form-urlencoded decoding ("+" is a space).
Fields decodeForm(const QByteArray &encoded);

} // namespace qn::fakesite
