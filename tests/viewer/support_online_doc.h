#pragma once

// A whole online ybs document served by the fake site: its information
// through "/doc.php" and every head and page piece at its piece address,
// with real SWF pages (a bitmap-filled block and a line of text in the
// head's font). Pieces can be scripted to arrive slowly, be cut off
// mid-transfer or be refused.

#include "FakeSite.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <map>
#include <memory>

namespace qn::test {

class OnlineYbsDocument {
public:
    // Cut: every GET of the piece is cut off half-way while the fault
    // stands (a GET the network layer sends again on its own too).
    // Moved307, Moved308: the piece is answered with that redirect to
    // its own address with "moved=1" added, where it is served.
    enum class Fault { None, Slow, Cut, Refused, Moved307, Moved308 };

    // pagesPerHead: the number of pages in each head, in order. Every
    // page's line of text reads "AAA", except on wordPages, where it reads
    // "ABBA" (its letters stand apart, so "B" is found there only, twice).
    OnlineYbsDocument(const QString &code, const QList<int> &pagesPerHead, const QSet<int> &wordPages = {});

    // Registers the information and every piece with the site.
    void serve(fakesite::FakeSite &site);
    // Writes the cache folder as an online open builds it (information
    // only, no piece); false when the builder refused it.
    bool buildFolder() const;

    void setPageFault(int page, Fault fault, int delayMs = 0);
    void setAllPagesSlow(int delayMs);
    // Every request for the head is refused.
    void refuseHead(int head);

    QString code() const { return code_; }
    int pageCount() const { return int(pages_.size()); }
    int headCount() const { return int(heads_.size()); }
    int headOfPage(int page) const { return pageHead_.value(page); }
    QString folder() const;
    QString headFolder(int head) const;
    QString pagePath(int page) const;

    // Piece requests the site received so far.
    int pageRequests(const fakesite::FakeSite &site, int page) const;
    int headRequests(const fakesite::FakeSite &site, int head) const;
    // The requests for a page's piece, in order.
    QList<fakesite::Request> pageRequestList(const fakesite::FakeSite &site, int page) const;
    // The pages and heads requested at least once.
    QList<int> requestedPages(const fakesite::FakeSite &site) const;
    QList<int> requestedHeads(const fakesite::FakeSite &site) const;

    // The colour of the block on a page (in page units the block covers
    // x 50..250, y 50..150).
    static QColor blockColor(int page);

private:
    QString pageKey(int page) const;
    QString headKey(int head) const;

    struct Faults {
        QMutex lock;
        std::map<int, std::pair<Fault, int>> pages;
        int allDelayMs = 0;
        QSet<int> refusedHeads;
    };

    QString code_;
    QString swf_ = QStringLiteral("swfq");
    QList<QByteArray> heads_;
    QList<QByteArray> pages_;
    QList<int> pageHead_;
    QString informationXml_;
    QString ebtHost_;
    std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
};

} // namespace qn::test
