/*
 * Runs a small HTTP/1.1 server, optionally over TLS, on its own thread for tests. A QTcpServer
 * subclass wraps each accepted socket in a Connection, which buffers bytes, parses the head, body,
 * query, form, multipart parts and the packed "pelkin" field, and hands the Request to the shared
 * State. State::dispatch records every request, then answers from one-shot scripted replies,
 * registered handlers or static files, or else gives 404. The Reply builders set flags that
 * Connection::write turns into dropped, hung-up, delayed, cut, stalled, chunked or close-ended
 * responses. FakeSite's methods change State under its mutex from the test thread, while handlers
 * read State on the server thread.
 */
#include "FakeSite.h"

#include "DocBase64.h"

#include <QHash>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <QQueue>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace qn::fakesite {

// ---------------------------------------------------------------- requests

namespace {

// Turns '+' into a space before percent-decoding, so a literal plus must arrive as %2B; e.g.
// "a+b%2Bc" gives "a b+c".
QString decodeComponent(QByteArray bytes)
{
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// Undoes only the three escapes of the packed form, in either letter case; any other percent
// sequence stays as written, e.g. "a%3db%41" gives "a=b%41".
QString unescapePacked(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A '%' at the very end, or followed by one character, yields fewer than two characters
        // here and is copied literally.
        const QString two = text.mid(i + 1, 2).toUpper();
        if (text.at(i) == QLatin1Char('%') && two.size() == 2) {
            const QChar plain = two == QLatin1String("26")   ? QLatin1Char('&')
                                : two == QLatin1String("3D") ? QLatin1Char('=')
                                : two == QLatin1String("25") ? QLatin1Char('%')
                                                             : QChar();
            if (!plain.isNull()) {
                out += plain;
                // Skip the two hex digits consumed along with the '%'.
                i += 2;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// Returns the first value with exactly this name and sets *found; on no match it leaves *found
// untouched, so callers start it at false and can tell an empty value from an absent name.
QString findIn(const Fields &fields, const QString &name, bool *found)
{
    for (const auto &f : fields) {
        if (f.first == name) {
            *found = true;
            return f.second;
        }
    }
    return {};
}

// A parameter of a header value such as `name="x"` or `boundary=y`.
QByteArray headerParameter(const QByteArray &value, const QByteArray &name)
{
    // Splits at every ';' without regard to quotes, compares names case-insensitively against an
    // already lower-case name, and strips one pair of surrounding double quotes; the first match
    // wins and an absent parameter gives an empty array.
    for (QByteArray piece : value.split(';')) {
        piece = piece.trimmed();
        const int eq = piece.indexOf('=');
        if (eq < 0 || piece.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray v = piece.mid(eq + 1).trimmed();
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return {};
}

// Each chunk runs from just after a "--boundary" line to the CRLF before the next delimiter; its
// head, up to the first blank line, gives name, filename and content type, and the rest is data.
// An empty boundary yields no parts, and a chunk with no delimiter after it is dropped.
QList<Part> parseMultipart(const QByteArray &body, const QByteArray &boundary)
{
    QList<Part> parts;
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // A "--" right after the delimiter marks the closing boundary.
        if (body.mid(pos, 2) == "--")
            break;
        if (body.mid(pos, 2) == "\r\n")
            pos += 2;
        // The CRLF before the next delimiter belongs to that delimiter, so it stays out of this
        // part's data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        const qsizetype split = chunk.indexOf("\r\n\r\n");
        Part part;
        // A chunk with no blank line has no headers, and the whole chunk becomes the data.
        const QByteArray head = split >= 0 ? chunk.left(split) : QByteArray();
        part.data = split >= 0 ? chunk.mid(split + 4) : chunk;
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.name = QString::fromUtf8(headerParameter(value, "name"));
                part.fileName = QString::fromUtf8(headerParameter(value, "filename"));
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        parts.append(part);
        // Step over the CRLF so pos lands on the next delimiter, whose tail is checked for "--" on
        // the next pass.
        pos = next + 2;
    }
    return parts;
}

} // namespace

// Keeps order and duplicates and skips empty pieces; only the first '=' splits, and a piece
// without '=' gets an empty value, e.g. "a=1&&b&c=x=y" gives a=1, b="" and c="x=y".
Fields decodeForm(const QByteArray &encoded)
{
    Fields fields;
    for (const QByteArray &pair : encoded.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        if (eq < 0)
            fields.append({decodeComponent(pair), QString()});
        else
            fields.append({decodeComponent(pair.left(eq)), decodeComponent(pair.mid(eq + 1))});
    }
    return fields;
}

// Searches the query, then the urlencoded form, then the unpacked pelkin pairs, and returns the
// first match of the first list that has the name. Multipart parts come last, and only parts
// without a filename count, so an uploaded file never answers as a field. An absent name gives an
// empty string.
QString Request::value(const QString &name) const
{
    bool found = false;
    for (const Fields *f : {&query, &form, &pelkin}) {
        const QString v = findIn(*f, name, &found);
        if (found)
            return v;
    }
    for (const Part &p : parts) {
        if (p.name == name && p.fileName.isEmpty())
            return QString::fromUtf8(p.data);
    }
    return {};
}

// Uses the same order as value but never consults multipart parts, so a field sent only in a
// multipart body reports false here while value still returns it.
bool Request::has(const QString &name) const
{
    bool found = false;
    for (const Fields *f : {&query, &form, &pelkin}) {
        findIn(*f, name, &found);
        if (found)
            return true;
    }
    return false;
}

// Collects every value of a repeated name from the query and then the form, in order; pelkin pairs
// and multipart parts are left out.
QStringList Request::values(const QString &name) const
{
    QStringList out;
    for (const Fields *f : {&query, &form}) {
        for (const auto &field : *f) {
            if (field.first == name)
                out.append(field.second);
        }
    }
    return out;
}

// The parser stores header names in lower case, so callers pass a lower-case name; the first
// header of that name wins.
QByteArray Request::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers) {
        if (h.first == lowerName)
            return h.second;
    }
    return {};
}

// ----------------------------------------------------------------- replies

Reply Reply::text(const QByteArray &body, int status)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

Reply Reply::json(const QJsonObject &object)
{
    Reply r;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    r.contentType = "application/json";
    return r;
}

// The compact JSON text goes through DocBase64::base64StringFromText and becomes a Latin-1 body;
// no content type is set here.
Reply Reply::encodedJson(const QJsonObject &object)
{
    Reply r;
    r.body = DocBase64::base64StringFromText(
                 QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)))
                 .toLatin1();
    return r;
}

Reply Reply::withStatus(int status, const QByteArray &body)
{
    return text(body, status);
}

// Makes write abort the socket without sending anything, a reset rather than a clean close.
Reply Reply::dropped()
{
    Reply r;
    r.drop = true;
    return r;
}

// Makes write close the connection gracefully, with no response written.
Reply Reply::hungUp()
{
    Reply r;
    r.hangUp = true;
    return r;
}

// Body "moved" plus a Location header; the caller picks the status, so any redirect code can be
// tested.
Reply Reply::redirect(int status, const QByteArray &location)
{
    Reply r = text("moved", status);
    r.headers.append(qMakePair(QByteArray("Location"), location));
    return r;
}

// Each modifier copies the reply and changes one field, so they chain, e.g.
// Reply::text("x").after(200).cutAfter(1).
Reply Reply::after(int ms) const
{
    Reply r = *this;
    r.delayMs = ms;
    return r;
}

// write sends the head and this many body bytes, then closes; a value at or beyond the body size
// sends the body whole.
Reply Reply::cutAfter(int bytes) const
{
    Reply r = *this;
    r.cutAfterBytes = bytes;
    return r;
}

// After this many body bytes nothing more is sent, and the connection stays busy until the client
// gives up.
Reply Reply::stallAfter(int bytes) const
{
    Reply r = *this;
    r.stallAfterBytes = bytes;
    return r;
}

// A chunk size of zero or less means one chunk that holds the whole body.
Reply Reply::inChunks(int chunkBytes) const
{
    Reply r = *this;
    r.chunked = true;
    r.chunkBytes = chunkBytes;
    return r;
}

// No Content-Length is sent, and the connection closes after the body, so the client can learn
// where the body ends only from the close.
Reply Reply::closedAtItsEnd() const
{
    Reply r = *this;
    r.endedByClose = true;
    return r;
}

// ------------------------------------------------------------------ state

struct FakeSite::State {
    // Guards every field below, because handlers run on the server thread while tests call
    // FakeSite from their own.
    mutable std::mutex mutex;
    QHash<QString, Handler> pathHandlers;
    QHash<QString, Handler> actHandlers;         // key: path + '\n' + act
    // One-shot replies per path or per act key, consumed in queue order before any handler runs.
    QHash<QString, QQueue<Reply>> pathScripts;
    QHash<QString, QQueue<Reply>> actScripts;
    QHash<QString, QByteArray> files;
    QHash<QString, QString> documents;           // p_code -> information XML
    QHash<QString, QString> downloads;           // pcode -> path of its bytes
    QList<Request> records;
    // Each accepted connection takes the next number, starting at 1.
    int connections = 0;
    bool https = false;
    Identity identity;

    // Joins path and act with a newline so that one hash can hold every path and act pair.
    static QString actKey(const QString &path, const QString &act) { return path + QLatin1Char('\n') + act; }

    // Records the request, then picks the reply in a fixed order: a queued act script (only if the
    // request has an act), a queued path script, an act handler, a path handler, a static file,
    // else 404. Scripts and static replies are built under the lock, but a handler is copied out
    // and called after the lock is released, so a handler may lock this mutex itself, as those
    // from addDocument and addDownload do.
    Reply dispatch(const Request &request)
    {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            records.append(request);
            const QString key = actKey(request.path, request.act());
            // Act keys are used only when an act field is present, so a request without one never
            // matches an act registered under an empty name.
            if (request.has(QStringLiteral("act"))) {
                auto it = actScripts.find(key);
                if (it != actScripts.end() && !it->isEmpty())
                    return it->dequeue();
            }
            auto ps = pathScripts.find(request.path);
            if (ps != pathScripts.end() && !ps->isEmpty())
                return ps->dequeue();
            if (request.has(QStringLiteral("act")))
                handler = actHandlers.value(key);
            if (!handler)
                handler = pathHandlers.value(request.path);
            // A static file answers only when neither kind of handler exists for the request.
            if (!handler) {
                auto file = files.constFind(request.path);
                if (file != files.constEnd())
                    return staticReply(request, *file);
            }
        }
        if (handler)
            return handler(request);
        return Reply::withStatus(404, "not found");
    }

    static Reply staticReply(const Request &request, const QByteArray &bytes)
    {
        if (request.method != "GET" && request.method != "HEAD")
            return Reply::withStatus(405, "method not allowed");
        Reply r;
        r.contentType = "application/octet-stream";
        r.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
        const qint64 total = bytes.size();
        const QByteArray range = request.header("range").trimmed();
        // One range of bytes; anything else is served whole, as RFC 9110 allows.
        if (range.startsWith("bytes=") && !range.contains(',')) {
            const QByteArray spec = range.mid(6).trimmed();
            const int dash = spec.indexOf('-');
            bool okFirst = false, okLast = false;
            // last defaults to the final byte, so an open-ended range runs to the end.
            qint64 first = -1, last = total - 1;
            if (dash == 0) {
                const qint64 suffix = spec.mid(1).toLongLong(&okLast);
                if (okLast && suffix > 0) {
                    // A suffix longer than the file starts at byte 0; an empty file can satisfy no
                    // suffix.
                    first = qMax<qint64>(0, total - suffix);
                    okFirst = total > 0;
                }
            } else if (dash > 0) {
                first = spec.left(dash).toLongLong(&okFirst);
                if (dash + 1 < spec.size()) {
                    last = qMin(total - 1, spec.mid(dash + 1).toLongLong(&okLast));
                    // An end before the start, or an end that does not parse, rejects the range.
                    okFirst = okFirst && okLast && last >= first;
                }
            }
            // A spec with no dash skips both branches and is served whole with status 200.
            if (dash >= 0 && (!okFirst || first >= total)) {
                Reply bad = Reply::withStatus(416);
                bad.headers.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(total)));
                return bad;
            }
            if (okFirst) {
                r.status = 206;
                r.body = bytes.mid(first, last - first + 1);
                r.headers.append(qMakePair(QByteArray("Content-Range"), "bytes " + QByteArray::number(first) + '-' +
                                                      QByteArray::number(last) + '/' +
                                                      QByteArray::number(total)));
                return r;
            }
        }
        r.body = bytes;
        return r;
    }
};

// ------------------------------------------------------------- connection

namespace {

// Text for the status line; a code not listed still gets a well-formed line with the generic word
// Status.
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// If the head grows past this size without its blank line, the connection is aborted rather than
// buffered without bound.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

} // namespace

// Serves one socket, one request at a time: while a reply is pending, busy_ stops further
// pipelined requests from being parsed. The connection owns the socket and deletes itself when the
// peer disconnects.
class Connection : public QObject {
public:
    Connection(QTcpSocket *socket, std::shared_ptr<FakeSite::State> state, int number, QObject *parent)
        : QObject(parent), socket_(socket), state_(std::move(state)), number_(number)
    {
        // As a child, the socket dies with the connection; the QPointer member still notices if
        // the socket goes first.
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadable(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
    }

private:
    void onReadable()
    {
        buffer_ += socket_->readAll();
        process();
    }

    void process()
    {
        // The loop serves pipelined requests that are already buffered, in order. It returns to
        // wait for more bytes when a head or body is incomplete or a reply is pending.
        while (!busy_) {
            const qsizetype headEnd = buffer_.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (buffer_.size() > kMaxHeaderBytes)
                    socket_->abort();
                return;
            }
            const QList<QByteArray> lines = buffer_.left(headEnd).split('\n');
            // Only method and target are read; the protocol version on the request line is
            // ignored.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            Request request;
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            request.connection = number_;
            qint64 length = 0;
            bool chunked = false;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const int colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                // A repeated Content-Length keeps the last value, and one that does not parse
                // counts as zero.
                if (name == "content-length")
                    length = value.toLongLong();
                else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                    chunked = true;
            }
            if (chunked) {
                // Our client never sends chunked bodies; refuse rather than guess.
                busy_ = true;
                write(Reply::withStatus(501, "chunked bodies are not supported"), request, true);
                return;
            }
            // Waits until the whole body is buffered; e.g. a 100-byte head, the 4-byte blank line
            // and a length of 20 need 124 bytes.
            if (buffer_.size() < headEnd + 4 + length)
                return;
            request.body = buffer_.mid(headEnd + 4, length);
            // Removes exactly this request, so the bytes of a pipelined next one stay for the
            // loop.
            buffer_.remove(0, headEnd + 4 + length);
            fill(request);

            const bool close = request.header("connection").toLower() == "close";
            // Handlers run synchronously on the site's thread, so a slow handler delays every
            // connection.
            Reply reply = state_->dispatch(request);
            // Set before any delay, so bytes that arrive meanwhile are buffered and not parsed.
            busy_ = true;
            if (reply.delayMs > 0) {
                // The connection is the timer's context, so if the connection is deleted first,
                // the timer never fires and nothing is written.
                QTimer::singleShot(reply.delayMs, this, [this, reply, request, close] {
                    write(reply, request, close);
                });
                return;
            }
            write(reply, request, close);
        }
    }

    // Builds the decoded path, the query, the form or multipart parts, and the pelkin pairs from
    // the raw target, headers and body. The target is split at its raw '?' before
    // percent-decoding, so an encoded "%3F" stays inside the path.
    static void fill(Request &request)
    {
        const qsizetype q = request.target.indexOf('?');
        const QByteArray rawPath = q >= 0 ? request.target.left(q) : request.target;
        request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath));
        if (q >= 0)
            request.query = decodeForm(request.target.mid(q + 1));
        const QByteArray type = request.header("content-type");
        if (type.toLower().startsWith("application/x-www-form-urlencoded"))
            request.form = decodeForm(request.body);
        else if (type.toLower().startsWith("multipart/form-data"))
            request.parts = parseMultipart(request.body, headerParameter(type, "boundary"));

        // pelkin is looked up in the query first, then in the form; multipart parts are not
        // searched.
        bool found = false;
        QString packed;
        for (const Fields *f : {&request.query, &request.form}) {
            packed = findIn(*f, QStringLiteral("pelkin"), &found);
            if (found)
                break;
        }
        if (!found)
            return;
        const std::optional<QString> text = DocBase64::textFromBase64String(packed);
        // A value that does not decode, or a non-empty one that decodes to nothing, leaves pelkin
        // empty, so value falls through to the multipart parts.
        if (!text || (text->isEmpty() && !packed.isEmpty()))
            return;
        request.pelkinText = *text;
        // The site's packed form: "k=v" pairs joined by "&"; inside a pair
        // only "%26", "%3D" and "%25" stand for "&", "=" and "%".
        for (const QString &pair : text->split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            // Only the first '=' splits, and escapes are undone after splitting, so "a%3Db=c%26d"
            // gives the pair "a=b" and "c&d".
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            request.pelkin.append(eq < 0 ? qMakePair(unescapePacked(pair), QString())
                                         : qMakePair(unescapePacked(pair.left(eq)), unescapePacked(pair.mid(eq + 1))));
        }
    }

    // drop aborts and deletes the connection, and hangUp closes it with nothing sent. Otherwise
    // the head carries Content-Length, chunked encoding, or neither for close-ended bodies,
    // followed by the content type, the extra headers and, when closing, Connection: close. Then
    // the connection either frees itself for the next buffered request or closes.
    void write(const Reply &reply, const Request &request, bool close)
    {
        // A delayed reply can outlive the peer; then nothing is written and the connection goes
        // away.
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
            deleteLater();
            return;
        }
        if (reply.drop) {
            socket_->abort();
            deleteLater();
            return;
        }
        if (reply.hangUp) {
            socket_->disconnectFromHost();
            // busy_ stays set, so nothing more is parsed before the disconnected signal deletes
            // this connection.
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                         reasonPhrase(reply.status) + "\r\n";
        if (reply.chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!reply.endedByClose)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        // Only the close ends such a body.
        close = close || reply.endedByClose;
        if (!reply.contentType.isEmpty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto &h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        if (close)
            out += "Connection: close\r\n";
        out += "\r\n";
        // Cut and stall apply only when they fall inside the body; e.g. cutAfter(4) on a 10-byte
        // body sends 4 bytes, but on a 3-byte body it sends all 3 as a normal reply.
        const bool cut = reply.cutAfterBytes >= 0 && reply.cutAfterBytes < reply.body.size();
        const bool stall = reply.stallAfterBytes >= 0 && reply.stallAfterBytes < reply.body.size();
        // HEAD gets the same head, including the full Content-Length, but no body.
        if (request.method != "HEAD") {
            // A cut takes precedence over a stall when both are set.
            const qsizetype sent = cut ? reply.cutAfterBytes : stall ? reply.stallAfterBytes : reply.body.size();
            if (!reply.chunked) {
                out += reply.body.left(sent);
            } else {
                // E.g. a 10-byte body in chunks of 4 gives chunks of 4, 4 and 2. A cut at 6 writes
                // the first chunk and its CRLF, then the second size line with only 2 of its 4
                // bytes and no CRLF, and no final zero chunk.
                const qsizetype step = reply.chunkBytes > 0 ? reply.chunkBytes : qMax<qsizetype>(1, reply.body.size());
                for (qsizetype at = 0; at < sent; at += step) {
                    const qsizetype size = qMin(step, reply.body.size() - at);
                    out += QByteArray::number(size, 16) + "\r\n";
                    out += reply.body.mid(at, qMin(size, sent - at));
                    if (at + size <= sent)
                        out += "\r\n";
                }
                if (!cut && !stall)
                    out += "0\r\n\r\n";
            }
        }
        socket_->write(out);
        if (cut) {
            // A graceful close still delivers the bytes already written.
            socket_->disconnectFromHost();
            return;
        }
        // The connection stays busy until the client closes it.
        if (stall)
            return;
        // Freed only after a complete reply, so the next pipelined request can now be parsed from
        // what is buffered.
        busy_ = false;
        if (close) {
            socket_->disconnectFromHost();
            return;
        }
        // Bytes that arrived while busy would otherwise wait for the next readyRead.
        if (!buffer_.isEmpty())
            process();
    }

    // Becomes null if the socket is destroyed, which write checks before sending a delayed reply.
    QPointer<QTcpSocket> socket_;
    std::shared_ptr<FakeSite::State> state_;
    QByteArray buffer_;
    bool busy_ = false;
    const int number_;
};

// ----------------------------------------------------------------- server

class FakeSite::Server : public QTcpServer {
public:
    explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

protected:
    // Takes the next connection number and a copy of the HTTPS settings under the lock, then wraps
    // the descriptor in a plain or TLS socket. The Connection is parented to the server, so
    // deleting the server deletes every connection.
    void incomingConnection(qintptr descriptor) override
    {
        bool https = false;
        Identity identity;
        int number = 0;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // The number is taken even if the socket then fails to adopt the descriptor, so such
            // failures still count.
            number = ++state_->connections;
            https = state_->https;
            identity = state_->identity;
        }
        if (!https) {
            auto *socket = new QTcpSocket;
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            new Connection(socket, state_, number, this);
            return;
        }
        auto *socket = new QSslSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(identity.certificate);
        socket->setPrivateKey(identity.key);
        // The presented chain is the certificate followed by the extra chain certificates.
        if (!identity.chain.isEmpty())
            socket->setLocalCertificateChain(QList<QSslCertificate>() << identity.certificate << identity.chain);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *connection = new Connection(socket, state_, number, this);
        // A client that refuses the certificate just goes away.
        QObject::connect(socket, &QSslSocket::errorOccurred, connection,
                         [socket](QAbstractSocket::SocketError) { socket->abort(); });
        // Reads begin after the handshake, and a QSslSocket delivers decrypted bytes, so
        // Connection parses plain HTTP either way.
        socket->startServerEncryption();
    }

private:
    std::shared_ptr<State> state_;
};

// -------------------------------------------------------------- FakeSite

FakeSite::FakeSite() : state_(std::make_shared<State>()) {}

FakeSite::~FakeSite()
{
    // stop deletes the server on its thread and joins the thread, so no handler is still running
    // afterwards.
    stop();
}

bool FakeSite::start(quint16 port)
{
    // Plain HTTP is startHttps with an identity whose certificate is null.
    return startHttps(Identity(), port);
}

bool FakeSite::startHttps(const Identity &identity, quint16 port)
{
    // Starts from scratch: any running server is stopped, the HTTPS choice is stored, and a fresh
    // thread receives the server before it listens. listen runs on that thread while the caller
    // blocks; if it fails, the thread is stopped again and false is returned.
    stop();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->https = !identity.certificate.isNull();
        state_->identity = identity;
    }
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("fakesite"));
    thread_->start();
    server_ = new Server(state_);
    // The server moves to the site thread before it listens, so its sockets and connections belong
    // to that thread.
    server_->moveToThread(thread_.get());
    bool listening = false;
    QMetaObject::invokeMethod(
        server_, [this, &listening, port] { listening = server_->listen(QHostAddress::LocalHost, port); },
        Qt::BlockingQueuedConnection);
    if (!listening)
        stop();
    return listening;
}

void FakeSite::stop()
{
    if (!thread_)
        return;
    // Deleted on its own thread, which also deletes its connections and their sockets, before the
    // thread quits.
    Server *server = server_;
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    server_ = nullptr;
    thread_->quit();
    thread_->wait();
    thread_.reset();
}

// Reads the port on the site thread while the caller blocks; gives 0 before start or after stop.
quint16 FakeSite::port() const
{
    if (!server_)
        return 0;
    quint16 p = 0;
    QMetaObject::invokeMethod(
        server_, [this, &p] { p = server_->serverPort(); }, Qt::BlockingQueuedConnection);
    return p;
}

bool FakeSite::isHttps() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->https;
}

QString FakeSite::baseUrl() const
{
    // HTTPS uses the name localhost, and plain HTTP the address 127.0.0.1.
    return (isHttps() ? QStringLiteral("https://localhost:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(port());
}

QString FakeSite::url(const QString &path) const
{
    // Adds a leading slash when missing, so url("a") and url("/a") give the same result.
    return baseUrl() + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
}

// Stores the XML under its code and registers the info act handler again; that handler looks up
// p_code at request time, so documents added later are found too.
void FakeSite::addDocument(const QString &code, const QString &informationXml)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->documents.insert(code, informationXml);
    }
    std::weak_ptr<State> weak = state_;
    // A strong pointer stored in State's own handler map would keep State alive in a cycle; a weak
    // one gives 404 once State is gone.
    onAct(QStringLiteral("/doc.php"), QStringLiteral("info"), [weak](const Request &request) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return Reply::withStatus(404);
        // dispatch calls handlers without its lock held, so taking the lock here cannot deadlock.
        std::lock_guard<std::mutex> lock(state->mutex);
        const auto it = state->documents.constFind(request.value(QStringLiteral("p_code")));
        if (it == state->documents.constEnd())
            return Reply::withStatus(404, "no such document");
        return Reply::text(DocBase64::base64StringFromText(*it).toLatin1());
    });
}

QString FakeSite::addDownload(const QString &code, const QByteArray &bytes)
{
    const QString path = QStringLiteral("/files/") + QString::fromLatin1(QUrl::toPercentEncoding(code)) +
                         QStringLiteral("/document");
    serve(path, bytes);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->downloads.insert(code, path);
    }
    std::weak_ptr<State> weak = state_;
    // Captured now, so the download URL names the port of the server that was running when the
    // download was added.
    const QString base = baseUrl();
    onAct(QStringLiteral("/doc.php"), QStringLiteral("download"), [weak, base](const Request &request) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return Reply::withStatus(404);
        std::lock_guard<std::mutex> lock(state->mutex);
        const auto it = state->downloads.constFind(request.value(QStringLiteral("pcode")));
        // An unknown pcode gets result 0 and a message in a 200 reply, not an HTTP error.
        if (it == state->downloads.constEnd())
            return Reply::json({{QStringLiteral("result"), 0}, {QStringLiteral("message"), QStringLiteral("文档不存在")}});
        return Reply::json({{QStringLiteral("result"), 1}, {QStringLiteral("data"), base + *it}});
    });
    return path;
}

void FakeSite::on(const QString &path, Handler handler)
{
    // Registering again for the same path replaces the earlier handler.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pathHandlers.insert(path, std::move(handler));
}

void FakeSite::onAct(const QString &path, const QString &act, Handler handler)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->actHandlers.insert(State::actKey(path, act), std::move(handler));
}

void FakeSite::onAct(const QString &path, const QString &act, const Reply &reply)
{
    // The same reply answers every matching request, unlike scriptAct, whose reply is used once.
    onAct(path, act, [reply](const Request &) { return reply; });
}

void FakeSite::script(const QString &path, const Reply &reply)
{
    // Each queued reply is used once, in queue order, and takes precedence over handlers and files
    // for that path.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pathScripts[path].enqueue(reply);
}

void FakeSite::scriptAct(const QString &path, const QString &act, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // For requests that carry this act, act scripts take precedence over path scripts.
    state_->actScripts[State::actKey(path, act)].enqueue(reply);
}

void FakeSite::serve(const QString &path, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->files.insert(path, bytes);
}

void FakeSite::serveCutOnce(const QString &path, const QByteArray &bytes, int cutAfterBytes)
{
    // Only the first GET is cut; the atomic flag makes later GETs complete and HEAD never consumes
    // it. A cut range is cut within its own partial body, so "bytes=5-" of 10 bytes with a cut at
    // 2 sends bytes 5 and 6.
    auto cut = std::make_shared<std::atomic<bool>>(false);
    on(path, [bytes, cutAfterBytes, cut](const Request &request) {
        Reply reply = rangeReply(request, bytes);
        if (request.method == "GET" && !cut->exchange(true))
            reply = reply.cutAfter(cutAfterBytes);
        return reply;
    });
}

Reply FakeSite::rangeReply(const Request &request, const QByteArray &bytes)
{
    return State::staticReply(request, bytes);
}

QString FakeSite::piecePath(const QString &key)
{
    // The key passes through DocBase64::base64StringFromText and sits between a fixed prefix and
    // suffix.
    return QStringLiteral("/getebt-") + DocBase64::base64StringFromText(key) + QStringLiteral(".ebt");
}

QList<Request> FakeSite::requests() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Returns a copy, so callers can read it while new requests keep arriving.
    return state_->records;
}

QList<Request> FakeSite::requests(const QString &path) const
{
    // Filters by exact decoded path; the query string is not part of it.
    QList<Request> out;
    for (const Request &r : requests()) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int FakeSite::requestCount() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return int(state_->records.size());
}

int FakeSite::hitCount(const QString &path) const
{
    // Counts under a single lock instead of copying every record.
    std::lock_guard<std::mutex> lock(state_->mutex);
    int n = 0;
    for (const Request &r : state_->records)
        n += r.path == path ? 1 : 0;
    return n;
}

void FakeSite::clearRequests()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Only the request log is cleared; the connection counter, scripts, handlers and files stay.
    state_->records.clear();
}

int FakeSite::connectionCount() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->connections;
}

} // namespace qn::fakesite
