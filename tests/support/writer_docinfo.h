#pragma once

// The site's document information XML ("/doc.php" act "info"), written for
// tests. Every value is escaped, so a hostile value reaches the reader as
// the text given here.

#include <QList>
#include <QString>

#include <optional>

namespace qn::fx {

struct InfoHead {
    QString n;
    std::optional<QString> length; // the element's text; absent: <h n=".."/>
};

struct InfoPage {
    QString n, e, p, w, h, l;
};

struct DocInfo {
    QString id = QStringLiteral("7001");
    QString pic = QStringLiteral("http://img.example/7001.png");
    QString name = QStringLiteral("Test document");
    QString format = QStringLiteral("pdf");
    QString code;
    QString ebtHost;
    QString swf = QStringLiteral("swf7001");
    QString pageCount;
    QList<InfoHead> heads;
    QList<InfoPage> pages;
};

// <root> with the p_* elements, then <p_struct> with the heads and pages.
QString docInfoXml(const DocInfo &info);

// A document of heads whose pages are numbered 1.. across the document,
// each head with the given page count, every page w x h with length l;
// head i has length 1000 + i.
DocInfo simpleDocInfo(const QString &code, const QString &ebtHost, const QList<int> &pagesPerHead, int w = 600,
                      int h = 800, int l = 500);

} // namespace qn::fx
