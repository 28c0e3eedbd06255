/*
 * Writes the site's document-information XML for tests from a DocInfo. docInfoXml emits the p_*
 * fields in a fixed order, then the heads and the pages inside p_struct, escaping every text and
 * attribute value it takes from DocInfo. simpleDocInfo fills a DocInfo with numbered heads and
 * pages to pass to it.
 */
#include "writer_docinfo.h"

namespace qn::fx {
namespace {

QString element(const QString &name, const QString &text)
{
    // %1 appears twice, so the same name opens and closes the element; only the text is escaped.
    return QStringLiteral("<%1>%2</%1>").arg(name, text.toHtmlEscaped());
}

} // namespace

QString docInfoXml(const DocInfo &info)
{
    QString s = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n");
    s += element("p_id", info.id) + "\n";
    s += element("p_pic", info.pic) + "\n";
    s += element("p_name", info.name) + "\n";
    s += element("p_doc_format", info.format) + "\n";
    s += element("p_code", info.code) + "\n";
    s += element("p_ebthost", info.ebtHost) + "\n";
    s += element("p_swf", info.swf) + "\n";
    s += element("p_pagecount", info.pageCount) + "\n";
    s += "<p_struct>\n";
    for (const InfoHead &h : info.heads) {
        s += QStringLiteral("<h n=\"%1\"").arg(h.n.toHtmlEscaped());
        // A head without a length is written as an empty element.
        s += h.length ? QStringLiteral(">%1</h>\n").arg(h.length->toHtmlEscaped()) : QStringLiteral("/>\n");
    }
    for (const InfoPage &p : info.pages) {
        s += QStringLiteral("<p n=\"%1\">").arg(p.n.toHtmlEscaped());
        s += element("e", p.e) + element("p", p.p) + element("w", p.w) + element("h", p.h) + element("l", p.l);
        s += "</p>\n";
    }
    s += "</p_struct>\n</root>\n";
    return s;
}

DocInfo simpleDocInfo(const QString &code, const QString &ebtHost, const QList<int> &pagesPerHead, int w, int h,
                      int l)
{
    DocInfo info;
    info.code = code;
    info.ebtHost = ebtHost;
    int page = 0;
    for (int i = 0; i < pagesPerHead.size(); ++i) {
        const QString head = QString::number(i + 1);
        // Example: pagesPerHead {2, 1} gives heads "1" and "2" of lengths 1001 and 1002, pages 1
        // and 2 under head 1, page 3 under head 2, and pageCount "3".
        info.heads.append({head, QString::number(1000 + i + 1)});
        for (int k = 0; k < pagesPerHead[i]; ++k) {
            ++page;
            info.pages.append({QString::number(page), head, QString::number(page), QString::number(w),
                               QString::number(h), QString::number(l)});
        }
    }
    info.pageCount = QString::number(page);
    return info;
}

} // namespace qn::fx
