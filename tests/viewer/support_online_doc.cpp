/*
 * Builds an online ybs document in memory and serves it from the fake site. Each head gets the
 * same SWF header carrying a two-glyph font, and each page is a SWF with a coloured bitmap block
 * and a line of text. serve writes the information XML and registers one handler per piece. The
 * handlers hold copies of the bytes and share the Faults record, so faults set under its lock
 * after serve still change later replies. buildFolder reads back the XML that serve wrote, so
 * serve must come first.
 */
#include "support_online_doc.h"

#include "FiledMessage.h"
#include "TestEnv.h"
#include "XmlDictionary.h"
#include "writer_docinfo.h"
#include "writer_swf.h"

#include <QDir>

namespace qn::test {
namespace {

using namespace qn::fx;

constexpr int kPageW = 600;
constexpr int kPageH = 800;

QByteArray toBytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

// A box glyph 500 units wide and 700 high above the baseline (DefineFont3
// units, 20 per em unit).
Bytes glyphBox()
{
    ShapeRecords r(1, 0);
    // 10000 by 14000 twips is the box's 500 by 700 units times 20; negative y lies above the
    // baseline.
    r.change(std::make_pair(0, -14000), std::nullopt, 1).lineTo(10000, -14000).lineTo(10000, 0).lineTo(0, 0).lineTo(0, -14000);
    return r.finish();
}

Bytes header()
{
    const Bytes font =
        defineFont2(3, 1, "Quill", {{glyphBox(), 1024, 'A'}, {glyphBox(), 1024, 'B'}}, FontLayout{20000, 4000, 0});
    return simpleHeader(kPageW, kPageH, font);
}

// The page's line reads "AAA", or "ABBA" on a page that holds the word
// (the glyphs stand apart, so the text reads as letters: "B" twice).
Bytes page(int n, bool word)
{
    const QColor c = OnlineYbsDocument::blockColor(n);
    // A 1 x 1 bitmap stretched over the block.
    const Bytes bitmap = defineBitsLosslessPalette(
        1, 20, 1, 1, {{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 255}}, {0});
    // The block's outline in twips: page units 50..250 by 50..150, each times 20.
    ShapeRecords r(3, 3);
    r.change(std::make_pair(50 * 20, 50 * 20), std::nullopt, 1, std::nullopt);
    r.lineTo(250 * 20, 50 * 20).lineTo(250 * 20, 150 * 20).lineTo(50 * 20, 150 * 20).lineTo(50 * 20, 50 * 20);
    // 16.16 fixed point: the one bitmap pixel spans 4000 twips (200 units) across and, through s /
    // 2, 2000 twips (100 units) down, exactly the block.
    const int32_t s = (200 * 20) << 16;
    const Bytes block = defineShape(3, 2, 50 * 20, 250 * 20, 50 * 20, 150 * 20,
                                    {FillStyle::bitmap(20, Matrix::scale(s, s / 2, 50 * 20, 50 * 20), 0x41)}, {}, r);
    TextRun run;
    run.fontId = 1;
    run.height = 480;
    run.color = Rgba{0, 0, 0, 255};
    // At 20 twips a unit, the text is 24 units high and starts at x 50 on baseline y 200, each
    // glyph advancing 30.
    run.x = 1000;
    run.y = 4000;
    // Glyph 0 is the font's 'A' and glyph 1 its 'B', in the order the header lists them.
    run.glyphs = word ? std::vector<std::pair<uint32_t, int32_t>>{{0, 600}, {1, 600}, {1, 600}, {0, 600}}
                      : std::vector<std::pair<uint32_t, int32_t>>{{0, 600}, {0, 600}, {0, 600}};
    const Bytes text = defineText(2, 3, 0, 6000, 0, 5000, Matrix{}, {run});
    Place block2;
    block2.id = 2;
    block2.depth = 1;
    Place text3;
    text3.id = 3;
    text3.depth = 2;
    return simplePage(bitmap + block + placeObject2(block2) + text + placeObject2(text3));
}

} // namespace

QColor OnlineYbsDocument::blockColor(int page)
{
    // The hue steps 37 degrees a page and wraps at 360: page 10 has hue 10, page 11 hue 47.
    return QColor::fromHsv((page * 37) % 360, 200, 200);
}

OnlineYbsDocument::OnlineYbsDocument(const QString &code, const QList<int> &pagesPerHead, const QSet<int> &wordPages)
    : code_(code)
{
    // Pages are numbered through the whole document, not per head; pageHead_ holds each page's
    // head.
    for (int h = 0; h < pagesPerHead.size(); ++h) {
        heads_.append(toBytes(header()));
        for (int k = 0; k < pagesPerHead[h]; ++k) {
            pageHead_.append(h);
            const int n = int(pages_.size());
            pages_.append(toBytes(page(n, wordPages.contains(n))));
        }
    }
}

QString OnlineYbsDocument::headKey(int head) const
{
    return QStringLiteral("%1-0-%2-%3").arg(head + 1).arg(heads_[head].size()).arg(swf_);
}

QString OnlineYbsDocument::pageKey(int page) const
{
    // E.g. page 2 in head 0, 1500 bytes long, gives "1-502-1500-swfq"; 502 is also the piece
    // number the information lists for it.
    return QStringLiteral("%1-%2-%3-%4").arg(pageHead_[page] + 1).arg(500 + page).arg(pages_[page].size()).arg(swf_);
}

void OnlineYbsDocument::serve(fakesite::FakeSite &site)
{
    fx::DocInfo info;
    info.code = code_;
    info.ebtHost = site.baseUrl();
    info.swf = swf_;
    info.name = QStringLiteral("Served document ") + code_;
    info.format = QStringLiteral("pdf");
    info.pageCount = QString::number(pages_.size());
    // Each head is listed by its number from 1 and its byte size; each page by number, head, piece
    // number 500 + page, width, height and size.
    for (int h = 0; h < heads_.size(); ++h)
        info.heads.append({QString::number(h + 1), QString::number(heads_[h].size())});
    for (int p = 0; p < pages_.size(); ++p)
        info.pages.append({QString::number(p + 1), QString::number(pageHead_[p] + 1), QString::number(500 + p),
                           QString::number(kPageW), QString::number(kPageH), QString::number(pages_[p].size())});
    informationXml_ = fx::docInfoXml(info);
    ebtHost_ = site.baseUrl();
    site.addDocument(code_, informationXml_);

    for (int h = 0; h < heads_.size(); ++h) {
        const QByteArray bytes = heads_[h];
        std::shared_ptr<Faults> faults = faults_;
        // A refused head gets 403 whatever range was asked.
        site.on(fakesite::FakeSite::piecePath(headKey(h)), [bytes, faults, h](const fakesite::Request &r) {
            QMutexLocker locker(&faults->lock);
            if (faults->refusedHeads.contains(h))
                return fakesite::Reply::withStatus(403, "refused");
            return fakesite::FakeSite::rangeReply(r, bytes);
        });
    }
    for (int p = 0; p < pages_.size(); ++p) {
        const QByteArray bytes = pages_[p];
        std::shared_ptr<Faults> faults = faults_;
        site.on(fakesite::FakeSite::piecePath(pageKey(p)), [bytes, faults, p](const fakesite::Request &r) {
            // The reply is built before the lock is taken. Every page gets the common delay, and a
            // Slow fault replaces it with its own.
            fakesite::Reply reply = fakesite::FakeSite::rangeReply(r, bytes);
            QMutexLocker locker(&faults->lock);
            reply.delayMs = faults->allDelayMs;
            const auto it = faults->pages.find(p);
            if (it == faults->pages.end())
                return reply;
            switch (it->second.first) {
            case Fault::None:
                break;
            case Fault::Slow:
                reply.delayMs = it->second.second;
                break;
            case Fault::Cut:
                reply = reply.cutAfter(int(bytes.size() / 2));
                break;
            case Fault::Refused:
                reply = fakesite::Reply::withStatus(403, "refused");
                break;
            case Fault::Moved307:
            case Fault::Moved308:
                // Only the first request is moved: the target gains moved=1 after '?' or '&',
                // depending on whether it already has a query.
                if (!r.has(QStringLiteral("moved")))
                    reply = fakesite::Reply::redirect(it->second.first == Fault::Moved307 ? 307 : 308,
                                                      r.target + (r.target.contains('?') ? "&moved=1" : "?moved=1"));
                break;
            }
            return reply;
        });
    }
}

bool OnlineYbsDocument::buildFolder() const
{
    // An earlier folder is removed first, so only what the builder writes now is there.
    QDir(folder()).removeRecursively();
    const std::optional<QVariantMap> info = dictionaryWithXMLString(informationXml_);
    if (!info)
        return false;
    bool finished = false, accepted = false;
    QObject context;
    FiledMessage::buildFolder(*info, code_, folder(), &context, [&](bool ok) {
        accepted = ok;
        finished = true;
    });
    // False both when the wait gives up before the callback and when the builder refuses.
    return waitUntil([&] { return finished; }) && accepted;
}

void OnlineYbsDocument::refuseHead(int head)
{
    QMutexLocker locker(&faults_->lock);
    faults_->refusedHeads.insert(head);
}

void OnlineYbsDocument::setPageFault(int page, Fault fault, int delayMs)
{
    QMutexLocker locker(&faults_->lock);
    // Replaces any earlier fault of that page.
    faults_->pages[page] = {fault, delayMs};
}

void OnlineYbsDocument::setAllPagesSlow(int delayMs)
{
    QMutexLocker locker(&faults_->lock);
    faults_->allDelayMs = delayMs;
}

QString OnlineYbsDocument::folder() const
{
    return FiledMessage::documentFolder(code_);
}

QString OnlineYbsDocument::headFolder(int head) const
{
    return folder() + QLatin1Char('/') + QString::number(head + 1);
}

QString OnlineYbsDocument::pagePath(int page) const
{
    // A page outside the document maps, through value, to head 0's folder.
    return headFolder(pageHead_.value(page)) + QLatin1Char('/') + QString::number(page + 1) + QStringLiteral(".ebt");
}

int OnlineYbsDocument::pageRequests(const fakesite::FakeSite &site, int page) const
{
    return site.hitCount(fakesite::FakeSite::piecePath(pageKey(page)));
}

QList<fakesite::Request> OnlineYbsDocument::pageRequestList(const fakesite::FakeSite &site, int page) const
{
    return site.requests(fakesite::FakeSite::piecePath(pageKey(page)));
}

int OnlineYbsDocument::headRequests(const fakesite::FakeSite &site, int head) const
{
    return site.hitCount(fakesite::FakeSite::piecePath(headKey(head)));
}

QList<int> OnlineYbsDocument::requestedPages(const fakesite::FakeSite &site) const
{
    QList<int> out;
    for (int p = 0; p < pages_.size(); ++p)
        if (pageRequests(site, p) > 0)
            out.append(p);
    return out;
}

QList<int> OnlineYbsDocument::requestedHeads(const fakesite::FakeSite &site) const
{
    QList<int> out;
    for (int h = 0; h < heads_.size(); ++h)
        if (headRequests(site, h) > 0)
            out.append(h);
    return out;
}

} // namespace qn::test
