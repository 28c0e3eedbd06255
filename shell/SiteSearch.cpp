/*
 * Turns search replies and typed text into list rows and into the addresses to open.
 * suggestedDocuments parses a JSON array into at most kMaxSuggestedDocuments rows through
 * initContentWithDic, and typedTextRow makes the row that holds the typed text. rowAddress sends
 * row 0 through windowAddressForText and builds other rows' addresses from their checked document
 * code; headerAddressForText also accepts a payload behind the link scheme. Each result is a
 * SearchAddress: Open with an address, NoSite when no site base is set, Nothing, or a
 * default-built value for an out-of-range row or a rejected code.
 */
#include "SiteSearch.h"

#include "OpenRequest.h"
#include "readerTool.h"

#include <QByteArrayList>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qn {

namespace {

const QString kLinkScheme = QStringLiteral("pelkin://");

// A reply value as row text: texts and numbers as they read, anything
// else (null, arrays, objects) as "".
QString textOf(const QVariant &value)
{
    // JSON numbers arrive as Double, so "12" reads as "12", and a Bool reads as "true" or "false".
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        return value.toString();
    default:
        return {};
    }
}

SearchAddress tagSearch(const QString &text, const QString &siteBase)
{
    // Without a site base no tag address can be built, so the address is left empty.
    if (siteBase.isEmpty())
        return {SearchAddress::NoSite, {}};
    return {SearchAddress::Open, tagSearchAddress(siteBase, text)};
}

} // namespace

QString imageNameForFormat(const QString &lowerFormat)
{
    static const QStringList known = {QStringLiteral("doc"), QStringLiteral("pdf"), QStringLiteral("ppt"),
                                      QStringLiteral("xls"), QStringLiteral("zip")};
    // Expects a lower-cased format: "pdf" gives doc_action_pdf.png, while "docx" matches no entry
    // and gives the unknown icon.
    const QString kind = known.contains(lowerFormat) ? lowerFormat : QStringLiteral("unknown");
    return QStringLiteral("doc_action_%1.png").arg(kind);
}

SearchListMode SearchListMode::initContentWithDic(const QVariantMap &dic)
{
    SearchListMode row;
    const QString title = textOf(dic.value(QStringLiteral("title")));
    row.docfomat = textOf(dic.value(QStringLiteral("docformat"))).toLower();
    row.pagecount = textOf(dic.value(QStringLiteral("pagecount")));
    row.p_code = textOf(dic.value(QStringLiteral("p_code")));
    row.imagename = imageNameForFormat(row.docfomat);
    // Example: title "A" with pagecount 12 gives "A (12页)"; a missing pagecount leaves the
    // parentheses with no number.
    row.name = QStringLiteral("%1 (%2页)").arg(title, row.pagecount);
    return row;
}

SearchListMode SearchListMode::typedTextRow(const QString &text)
{
    SearchListMode row;
    row.name = text;
    row.imagename = QStringLiteral("icon_search_normal.png");
    return row;
}

QList<SearchListMode> suggestedDocuments(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    QList<SearchListMode> rows;
    if (!document.isArray())
        return rows;
    const QJsonArray elements = document.array();
    for (const QJsonValue &element : elements) {
        // The cap is checked before each append, so skipped non-object elements do not count
        // towards it.
        if (rows.size() >= kMaxSuggestedDocuments)
            break;
        // An element that is no object names no document.
        if (element.isObject())
            rows.append(SearchListMode::initContentWithDic(element.toObject().toVariantMap()));
    }
    return rows;
}

bool isSearchDocumentLink(const QString &text, const QString &siteBase)
{
    // Any text containing either substring counts as a document link, whatever the site base.
    if (text.contains(QLatin1String("com/p")) || text.contains(QLatin1String("cn/p")))
        return true;
    if (siteBase.isEmpty())
        return false;
    const QString prefix = siteBase + QStringLiteral("/p-");
    if (!text.startsWith(prefix, Qt::CaseInsensitive) || !text.endsWith(QLatin1String(".html")))
        return false;
    // The code is what lies between the prefix and the 5-character ".html"; for example base +
    // "/p-123.html" gives "123", which isSiteCode then accepts or rejects.
    const QString code = text.mid(prefix.size(), text.size() - prefix.size() - 5);
    return readerTool::isSiteCode(code);
}

QString tagSearchAddress(const QString &siteBase, const QString &text)
{
    // Unreserved characters stay as they are; so do the URL's other legal
    // characters, and "%", "#", "[" and "]" besides. Qt always escapes "%",
    // so the pieces between them are escaped and joined again.
    QByteArrayList pieces = text.toUtf8().split('%');
    // Example: "a b%20" splits into "a b" and "20", which encode to "a%20b" and "20" and rejoin as
    // "a%20b%20", so the escape the user typed is kept.
    for (QByteArray &piece : pieces)
        piece = piece.toPercentEncoding(QByteArrayLiteral("!$&'()*+,/:;=?@#[]"));
    return siteBase + QStringLiteral("/dtag/") + QString::fromLatin1(pieces.join('%'));
}

SearchAddress windowAddressForText(const QString &text, const QString &siteBase)
{
    if (isSearchDocumentLink(text, siteBase))
        return {SearchAddress::Open, text};
    return tagSearch(text, siteBase);
}

SearchAddress headerAddressForText(const QString &text, const QString &siteBase)
{
    if (isSearchDocumentLink(text, siteBase))
        return {SearchAddress::Open, text};
    if (text.contains(kLinkScheme)) {
        // Takes the text after the scheme's length; a payload that fails to decode or decodes to
        // "" opens nothing.
        const std::optional<QString> decoded = decodeLinkPayload(text.mid(kLinkScheme.size()));
        if (!decoded || decoded->isEmpty())
            return {SearchAddress::Nothing, {}};
        return {SearchAddress::Open, *decoded};
    }
    return tagSearch(text, siteBase);
}

SearchAddress rowAddress(const QList<SearchListMode> &rows, qsizetype row, const QString &siteBase)
{
    // An out-of-range row gets the default-built SearchAddress.
    if (row < 0 || row >= rows.size())
        return {};
    // Row 0 is the typed-text row, so its name is the text the user entered.
    if (row == 0)
        return windowAddressForText(rows.at(0).name, siteBase);
    // The code becomes part of a page address and later a folder name.
    const QString &code = rows.at(row).p_code;
    // Checking the code first keeps an unexpected code out of the page address and the folder name
    // built from it.
    if (!readerTool::isSiteCode(code))
        return {};
    if (siteBase.isEmpty())
        return {SearchAddress::NoSite, {}};
    // The address is built only from the site base and the checked code.
    return {SearchAddress::Open, QStringLiteral("%1/p-%2.html").arg(siteBase, code)};
}

} // namespace qn
