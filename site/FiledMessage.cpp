/*
 * Builds a document's cache folder from the site's parsed information dictionary.
 * readDocInformation checks every node and yields a DocInformation. downloadMessage and
 * httpHeaderArray each read the same dictionary again, so either one can run alone.
 * downloadMessage writes the stored dictionary, the head folders, the index and the length tables
 * into the code's folder; httpHeaderArray writes page sizes, statuses and piece addresses into a
 * given folder. Every file goes through AccontMessage, which never replaces a name already there,
 * so running a builder again only fills in the files that are missing.
 */
#include "FiledMessage.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "DocBase64.h"
#include "EngineGlobals.h"
#include "Plist.h"
#include "SerialQueue.h"
#include "SiteReplies.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QVariantList>

#include <limits>

namespace qn {
namespace {

// The names of the files in a document folder; documentPlistBound keys its per-page allowance by
// these same names.
const QString kMessage = QStringLiteral("message.plist");
const QString kIndex = QStringLiteral("doc.ybs");
const QString kLength = QStringLiteral("length.plist");
const QString kSource = QStringLiteral("httpSource.plist");
const QString kHeadStatus = QStringLiteral("headStatus.plist");
const QString kPageStatus = QStringLiteral("pageStatus.plist");
const QString kPageSize = QStringLiteral("pageSize.plist");

QString fileIn(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// True for an empty list; a single missing name is enough to make a builder write again.
bool allExist(const QString &folder, const QStringList &names)
{
    for (const QString &name : names) {
        if (!QFileInfo::exists(fileIn(folder, name)))
            return false;
    }
    return true;
}

// The reply is outside input: every node's type is checked before it is
// read, and every number is held to one spelling, so the texts copied
// into the index, the folder names and the piece keys are plain digits.
class Reader {
public:
    // Only the first failure is kept, because fail leaves a non-empty why alone, so the message
    // names the node that stopped the read.
    QString why;

    bool fail(const QString &what)
    {
        if (why.isEmpty())
            why = what;
        return false;
    }

    std::optional<QString> text(const QVariant &v, const QString &what)
    {
        // An invalid variant (absent key) and a node of another type get different messages; empty
        // text passes here.
        if (v.typeId() != QMetaType::QString) {
            fail(what + (v.isValid() ? QStringLiteral(" is not text") : QStringLiteral(" is missing")));
            return std::nullopt;
        }
        return v.toString();
    }

    static bool isNumber(const QString &s)
    {
        // Worked cases: "0" passes, "007" fails on its leading zero, and any text over 10
        // characters fails before conversion, so toLongLong cannot overflow.
        if (s.isEmpty() || s.size() > 10 || (s.size() > 1 && s.front() == QLatin1Char('0')))
            return false;
        for (QChar c : s) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        // A ten-digit text can still exceed the limit: "2147483648" converts but is above qint32's
        // maximum and fails.
        return s.toLongLong() <= std::numeric_limits<qint32>::max();
    }

    std::optional<QString> number(const QVariant &v, const QString &what)
    {
        const std::optional<QString> s = text(v, what);
        if (!s)
            return std::nullopt;
        if (!isNumber(*s)) {
            fail(what + QStringLiteral(" is not a decimal integer"));
            return std::nullopt;
        }
        return s;
    }

    // Text that goes into the index's attributes and the piece keys: no
    // quote, markup or control character can end up there.
    std::optional<QString> plain(const QVariant &v, const QString &what)
    {
        const std::optional<QString> s = text(v, what);
        if (!s)
            return std::nullopt;
        for (QChar c : *s) {
            // Rejects C0 controls, DEL and the five characters that could end an attribute or
            // start markup in the index.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringView(u"\"'<>&").contains(c)) {
                fail(what + QStringLiteral(" holds a quote, markup or control character"));
                return std::nullopt;
            }
        }
        return s;
    }

    // One element is a dictionary, a repeated one a list of dictionaries.
    std::optional<QList<QVariantMap>> entries(const QVariant &v, const QString &what, bool *isList)
    {
        *isList = false;
        QList<QVariantMap> out;
        // An absent node is an empty list, not a failure, and *isList stays false.
        if (!v.isValid())
            return out;
        if (v.typeId() == QMetaType::QVariantMap) {
            out.append(v.toMap());
            return out;
        }
        if (v.typeId() == QMetaType::QVariantList) {
            *isList = true;
            const QVariantList list = v.toList();
            for (const QVariant &item : list) {
                if (item.typeId() != QMetaType::QVariantMap) {
                    fail(what + QStringLiteral(" holds an entry that is not an element"));
                    return std::nullopt;
                }
                out.append(item.toMap());
            }
            return out;
        }
        fail(what + QStringLiteral(" is not an element"));
        return std::nullopt;
    }
};

bool isPieceHost(const QString &address)
{
    // Strict parsing. With no query or fragment, the "/getebt-…" text that pieceAddress appends
    // stays part of the path.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

bool isAsciiDigits(const QString &s)
{
    // Unlike Reader::isNumber, leading zeros and any length pass: "007" is accepted as a code.
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString afterPageCount(const DocInformation &doc)
{
    // The page count is canonical and at most INT32_MAX, so adding 1 as a long long cannot
    // overflow; "12" gives "13".
    return QString::number(doc.pageCount.toLongLong() + 1);
}

QString headKey(const DocInformation &doc, const DocInformation::Head &head)
{
    // Head "1", length "5000" and swf "x" give "1-0-5000-x". Callers pass only heads whose length
    // is set, since it is dereferenced here.
    return head.n + QStringLiteral("-0-") + *head.length + QLatin1Char('-') + doc.swf;
}

QString pageKey(const DocInformation &doc, const DocInformation::Page &page)
{
    // A page without e starts with "-". With e "2", p "3" and l "900" the key is "2-3-900-"
    // followed by swf.
    return page.e.value_or(QString()) + QLatin1Char('-') + page.p + QLatin1Char('-') + page.l + QLatin1Char('-') + doc.swf;
}

QByteArray subdocLine(const QString &n, const QString &size, const QString &pn)
{
    return "\t<subdoc hdir=\"" + n.toLatin1() + "/h.ebt\" size=\"" + size.toLatin1() + "\" pn=\"" + pn.toLatin1() +
           "\" >\n";
}

QByteArray pageRecord(const DocInformation::Page &page, const QString &head)
{
    // w, h and l have passed Reader::plain, so they cannot close the quoted attribute; dir joins
    // the head folder and the page number.
    return "\t\t<page\n"
           "\t\t\tp=\"" + page.n.toLatin1() + "\"\n"
           " \t\t\tw=\"" + page.w.toLatin1() + "\"\n"
           " \t\t\th=\"" + page.h.toLatin1() + "\"\n"
           " \t\t\tl=\"" + page.l.toLatin1() + "\"\n"
           " \t\t\tdir=\"" + head.toLatin1() + '/' + page.n.toLatin1() + ".ebt\"\n"
           "\t\t/>\n";
}

} // namespace

std::optional<DocInformation> readDocInformation(const QVariantMap &info, QString *why)
{
    Reader r;
    DocInformation doc;
    // Copies the reason out only on failure; on success *why is left as it was.
    auto refuse = [&]() -> std::optional<DocInformation> {
        if (why)
            *why = r.why;
        return std::nullopt;
    };

    const std::optional<QString> code = r.text(info.value(QStringLiteral("p_code")), QStringLiteral("p_code"));
    if (!code)
        return refuse();
    // The code becomes a folder name under the cache folder, so it must be digits only; empty text
    // is also refused here.
    if (!isAsciiDigits(*code)) {
        r.fail(QStringLiteral("p_code is not ASCII digits"));
        return refuse();
    }
    const std::optional<QString> host = r.text(info.value(QStringLiteral("p_ebthost")), QStringLiteral("p_ebthost"));
    if (!host)
        return refuse();
    if (!isPieceHost(*host)) {
        r.fail(QStringLiteral("p_ebthost is not an http or https address"));
        return refuse();
    }
    const std::optional<QString> swf = r.text(info.value(QStringLiteral("p_swf")), QStringLiteral("p_swf"));
    // p_pagecount is read only after p_swf passed. A missing swf leaves pageCount empty, so the
    // single check below refuses both cases.
    const std::optional<QString> pageCount =
        swf ? r.number(info.value(QStringLiteral("p_pagecount")), QStringLiteral("p_pagecount")) : std::nullopt;
    if (!pageCount)
        return refuse();
    doc.code = *code;
    doc.ebtHost = *host;
    doc.swf = *swf;
    doc.pageCount = *pageCount;

    // An empty <p_struct/> reads as empty text: a document without heads.
    const QVariant structure = info.value(QStringLiteral("p_struct"));
    QVariantMap parts;
    // A map is taken as the structure. Absent or empty text means no heads or pages; any other
    // shape is refused.
    if (structure.typeId() == QMetaType::QVariantMap) {
        parts = structure.toMap();
    } else if (structure.isValid() && !(structure.typeId() == QMetaType::QString && structure.toString().isEmpty())) {
        r.fail(QStringLiteral("p_struct is not an element"));
        return refuse();
    }

    bool headList = false;
    bool pageList = false;
    // An absent h or p comes back as an empty list. Only h's shape decides multiHead; the shape of
    // p is not used further.
    const auto heads = r.entries(parts.value(QStringLiteral("h")), QStringLiteral("h"), &headList);
    if (!heads)
        return refuse();
    const auto pages = r.entries(parts.value(QStringLiteral("p")), QStringLiteral("p"), &pageList);
    if (!pages)
        return refuse();
    doc.multiHead = headList;

    for (qsizetype i = 0; i < heads->size(); ++i) {
        const QVariantMap &h = heads->at(i);
        const QString what = QStringLiteral("head %1").arg(i + 1);
        const auto n = r.number(h.value(QStringLiteral("_n")), what + QStringLiteral(" _n"));
        if (!n)
            return refuse();
        // Heads must be numbered 1, 2, … in list order. "01" already fails isNumber, and a second
        // head numbered "3" fails here.
        if (*n != QString::number(i + 1)) {
            r.fail(what + QStringLiteral(" is numbered ") + *n);
            return refuse();
        }
        DocInformation::Head head{*n, std::nullopt};
        // A head of a list may come without its length: it is skipped. The
        // one head of a single-head document must have it.
        if (h.contains(QStringLiteral("__text")) || !doc.multiHead) {
            head.length = r.number(h.value(QStringLiteral("__text")), what + QStringLiteral(" length"));
            if (!head.length)
                return refuse();
        }
        doc.heads.append(head);
    }

    for (qsizetype i = 0; i < pages->size(); ++i) {
        const QVariantMap &p = pages->at(i);
        const QString what = QStringLiteral("page entry %1 ").arg(i + 1);
        DocInformation::Page page;
        // Only the page number names a file; the others are copied as text.
        const auto n = r.number(p.value(QStringLiteral("_n")), what + QStringLiteral("_n"));
        if (!n)
            return refuse();
        page.n = *n;
        if (p.contains(QStringLiteral("e"))) {
            page.e = r.plain(p.value(QStringLiteral("e")), what + QStringLiteral("e"));
            if (!page.e)
                return refuse();
        }
        // All four keys are required. An absent one fails inside text with "is missing".
        const struct {
            const char *key;
            QString *to;
        } fields[] = {{"p", &page.p}, {"w", &page.w}, {"h", &page.h}, {"l", &page.l}};
        for (const auto &f : fields) {
            const auto v = r.plain(p.value(QLatin1String(f.key)), what + QLatin1String(f.key));
            if (!v)
                return refuse();
            *f.to = *v;
        }
        doc.pages.append(page);
    }
    return doc;
}

QByteArray FiledMessage::indexText(const DocInformation &doc)
{
    QByteArray s = "<?xml version=\"1.0\" encode=\"UTF-8\"?>\n<doc>\n";
    // With a single head every page goes under it, and pn is the stated page count rather than the
    // number of page entries.
    if (!doc.multiHead && !doc.heads.isEmpty()) {
        const DocInformation::Head &head = doc.heads.front();
        s += subdocLine(head.n, *head.length, doc.pageCount);
        for (const DocInformation::Page &page : doc.pages)
            s += pageRecord(page, head.n);
        s += "\t</subdoc>\n";
    } else {
        // Otherwise each head that has a length gets the pages whose e equals its number; a head
        // list that is empty yields just an empty doc element.
        for (const DocInformation::Head &head : doc.heads) {
            if (!head.length)
                continue;
            QByteArray records;
            // Counts only the records under this head, giving its pn; e "05" does not match head
            // "5".
            int matches = 0;
            for (const DocInformation::Page &page : doc.pages) {
                if (page.e == head.n) { // as text; a page without "e" never matches
                    records += pageRecord(page, head.n);
                    ++matches;
                }
            }
            s += subdocLine(head.n, *head.length, QString::number(matches));
            s += records;
            s += "\t</subdoc>\n";
        }
    }
    s += "</doc>";
    return s;
}

QString FiledMessage::pieceAddress(const QString &ebtHost, const QString &key)
{
    return ebtHost + QStringLiteral("/getebt-") + DocBase64::base64StringFromText(key) + QStringLiteral(".ebt");
}

QString FiledMessage::documentFolder(const QString &code)
{
    // The code is all digits, so it stays a single path component under the cache folder.
    return fileIn(cacheFolder(), code);
}

qint64 documentPlistBound(const QString &fileName)
{
    // A page's size dictionary, its piece address, its entry in the stored
    // information, its length and status.
    static const QHash<QString, qint64> perPage = {{kPageSize, 256}, {kSource, 512},     {kMessage, 512},
                                                   {kLength, 64},    {kPageStatus, 64}, {kHeadStatus, 64}};
    // For pageSize.plist the bound is the settings bound plus 20000 × 256 = 5,120,000 bytes; a
    // name not in the table adds 0.
    return kSettingsPlistBound + kMaxFolderPages * perPage.value(fileName, 0);
}

bool FiledMessage::creatFolder(const QString &path)
{
    // A directory already there, including a link to one, counts as done; mkpath also creates any
    // missing parents.
    if (QFileInfo(path).isDir())
        return true;
    return QDir().mkpath(path);
}

bool FiledMessage::AccontMessage(const QVariant &object, const QString &path)
{
    const QFileInfo existing(path);
    // A dangling link is not reported by exists() but is caught by isSymLink, so nothing is
    // written through a link.
    if (existing.exists() || existing.isSymLink())
        return true;
    switch (object.typeId()) {
    case QMetaType::QString:
        return writeFileAtomically(path, object.toString().toUtf8());
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return plistWriteFile(path, object);
    // Any other variant type writes nothing and reports failure.
    default:
        return false;
    }
}

bool FiledMessage::downloadMessage(const QVariantMap &info)
{
    const std::optional<DocInformation> doc = readDocInformation(info);
    if (!doc)
        return false;
    const QString folder = documentFolder(doc->code);
    if (!creatFolder(folder))
        return false;
    // A folder holding all three files counts as built. Otherwise each missing file is written and
    // the files already there stay as they are.
    if (allExist(folder, {kMessage, kIndex, kLength}))
        return true;

    // Stores the dictionary as it came, not the checked DocInformation.
    bool ok = AccontMessage(info, fileIn(folder, kMessage));
    QVariantList headLengths;
    QVariantList pageLengths;
    for (const DocInformation::Head &head : doc->heads) {
        // creatFolder is called before && so it still runs after an earlier failure. Every head
        // gets a folder, even one skipped for having no length.
        ok = creatFolder(fileIn(folder, head.n)) && ok;
        if (!head.length)
            continue;
        headLengths.append(*head.length);
        for (const DocInformation::Page &page : doc->pages) {
            // One head takes every page; in a list each head takes its own.
            if (!doc->multiHead || page.e == head.n) // as text, as the index matches
                pageLengths.append(page.l);
        }
        if (!doc->multiHead)
            break;
    }
    // Every write is attempted even after one fails; ok carries any failure through to the result.
    ok = AccontMessage(QString::fromLatin1(indexText(*doc)), fileIn(folder, kIndex)) && ok;
    const QVariantMap lengths{{QStringLiteral("headFileLengthArray"), headLengths},
                              {QStringLiteral("pageFileLengthArray"), pageLengths}};
    return AccontMessage(lengths, fileIn(folder, kLength)) && ok;
}

bool FiledMessage::httpHeaderArray(const QVariantMap &info, const QString &filePath)
{
    const std::optional<DocInformation> doc = readDocInformation(info);
    if (!doc)
        return false;
    // filePath itself is not created here; only the four files inside it are written.
    if (allExist(filePath, {kSource, kHeadStatus, kPageStatus, kPageSize}))
        return true;

    // ebtNumber holds the page number at each change of head, followed by the page count plus one.
    QVariantList headAddresses, headStatuses, pageAddresses, pageStatuses, sizes, ebtNumber;
    for (const DocInformation::Head &head : doc->heads) {
        if (!head.length)
            continue;
        headAddresses.append(pieceAddress(doc->ebtHost, headKey(*doc, head)));
        headStatuses.append(qint64(0));
        if (!doc->multiHead)
            break;
    }
    // Without any head no page belongs anywhere: the lists stay empty.
    if (!doc->heads.isEmpty()) {
        // Starts at head 1, so the first head's pages add nothing. Pages n 0–4 with e 1, 1, 2, 2,
        // 3 give ebtNumber ["2", "4", pageCount + 1].
        long long previous = 1;
        int position = 0;
        for (const DocInformation::Page &page : doc->pages) {
            sizes.append(QVariantMap{{QStringLiteral("width"), page.w},
                                     {QStringLiteral("height"), page.h},
                                     {QStringLiteral("number"), QString::number(position++)}});
            pageStatuses.append(qint64(0));
            pageAddresses.append(pieceAddress(doc->ebtHost, pageKey(*doc, page)));
            // The head a page names is its leading number ("05" is head 5).
            const long long head = integerValueOfText(page.e.value_or(QString()));
            if (doc->multiHead && head != previous) {
                ebtNumber.append(page.n);
                previous = head;
            }
        }
    }
    // The closing entry is added even when there are no heads or pages.
    ebtNumber.append(afterPageCount(*doc));

    bool ok = AccontMessage(sizes, fileIn(filePath, kPageSize));
    ok = AccontMessage(pageStatuses, fileIn(filePath, kPageStatus)) && ok;
    ok = AccontMessage(headStatuses, fileIn(filePath, kHeadStatus)) && ok;
    const QVariantMap source{{QStringLiteral("head"), headAddresses},
                             {QStringLiteral("page"), pageAddresses},
                             {QStringLiteral("ebtNumber"), ebtNumber}};
    return AccontMessage(source, fileIn(filePath, kSource)) && ok;
}

bool FiledMessage::queueBuild(DispatchGroup &group, const QVariantMap &info, const QString &requestedCode,
                              const QString &folder)
{
    const std::optional<DocInformation> doc = readDocInformation(info);
    // If the information is refused, names another code, or has no target folder, nothing is
    // queued.
    if (!doc || doc->code != requestedCode || folder.isEmpty())
        return false;
    // Each task captures its own copy of info and checks it again on the engine queue; the tasks'
    // bool results are dropped.
    group.async(sharedEngineQueue(), [info] { FiledMessage().downloadMessage(info); });
    group.async(sharedEngineQueue(), [info, folder] { FiledMessage().httpHeaderArray(info, folder); });
    return true;
}

void FiledMessage::buildFolder(const QVariantMap &info, const QString &requestedCode, const QString &folder,
                               QObject *context, std::function<void(bool accepted)> done)
{
    DispatchGroup group;
    const bool accepted = queueBuild(group, info, requestedCode, folder);
    // done learns only whether the work was queued, not whether the writes succeeded. When nothing
    // was queued the group has no tasks to wait for.
    group.notify(context, [done = std::move(done), accepted] {
        if (done)
            done(accepted);
    });
}

} // namespace qn
