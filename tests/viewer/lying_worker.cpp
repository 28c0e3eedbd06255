// A document worker that answers with what a subverted worker could send:
// the lie named by QN_LIE. Every answer is well-formed on the wire unless
// the lie is about the wire itself.
#include "SessionWire.h"
#include "WorkerChannel.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

using namespace qn;

// Serves requests on the channel whose descriptor is the second argument until the channel stops
// giving messages. Exits 2 on a wrong argument count, 3 on a request it cannot decode and 4 when a
// buffer cannot be made.
int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const char *lieText = std::getenv("QN_LIE");
    const QByteArray lie = lieText ? QByteArray(lieText) : QByteArray();
    WorkerChannel channel(std::atoi(argv[2]));
    WorkerChannel::Message m;
    while (channel.receive(m, -1) == WorkerChannel::Got::Message) {
        // Descriptors sent with a request are closed unread.
        m.closeFds();
        const std::optional<wire::Request> q = wire::decodeRequest(m.data);
        if (!q)
            return 3;
        wire::Reply a;
        a.kind = q->kind;
        a.id = q->id;
        if (q->kind == wire::Kind::Open) {
            // "pages" keeps two sizes under a count of 2000000000, and "count" adds a third size
            // under a count of 2.
            a.pageCount = lie == "pages" ? 2000000000 : 2;
            a.sizes = {QSizeF(200, 200), lie == "sizes" ? QSizeF(qInf(), -5) : QSizeF(200, 200)};
            if (lie == "count")
                a.sizes.push_back(QSizeF(1, 1));
            // These failed pages, and the second outline entry, point outside the two pages
            // whatever the lie.
            a.failedPages = {-7, 99};
            a.outline = QList<CatalogModel>{{QStringLiteral("一"), 1}, {QStringLiteral("二"), 12345}};
            channel.send(wire::encode(a));
            continue;
        }
        if (q->kind == wire::Kind::Render) {
            const int w = 200, h = 200, stride = w * 3;
            // 200 x 200 RGB888 is 120000 bytes; "short" sends a 60000-byte buffer under the same
            // image header.
            size_t bytes = size_t(stride) * h;
            if (lie == "short")
                bytes /= 2;
            int fd = -1;
            if (lie == "unsealed") {
                fd = memfd_create("lie", MFD_CLOEXEC);
                if (ftruncate(fd, off_t(bytes)) != 0)
                    return 4;
            } else {
                std::unique_ptr<SealedBuffer> b = SealedBuffer::create(bytes);
                if (!b || !b->seal())
                    return 4;
                // A duplicate, which stays open after b goes out of scope at the end of this
                // block; it is closed once sent.
                fd = dup(b->fd());
            }
            a.ok = true;
            a.size = lie == "pagesize" ? QSizeF(qInf(), -5) : QSizeF(200, 200);
            a.image = {lie == "wide" ? 4000 : w, h, lie == "stride" ? 10 : stride, int32_t(QImage::Format_RGB888)};
            // ARGB32 needs 800 bytes for a 200-pixel row against the 600-byte stride, as "wide"
            // claims 4000 pixels over that stride.
            if (lie == "format")
                a.image.format = int32_t(QImage::Format_ARGB32);
            channel.send(wire::encode(a), {fd});
            close(fd);
            continue;
        }
        if (lie == "garbage") {
            channel.send(QByteArray("\x05\x01\x00\x00\x00\x00\x01\xff\xff\xff\x7f", 11));
            continue;
        }
        channel.send(wire::encode(a));
    }
    return 0;
}
