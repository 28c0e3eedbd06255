#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qn {

class DispatchGroup;

// The most pages a document folder's tables are read for: an archive
// carries one member per page and at most 20,479 members.
constexpr qint64 kMaxFolderPages = 20000;

// The bound (see plistReadFile) of a document folder's property list, by
// its file name: the settings bound for the document's own values, and
// for the files that grow with the document so many bytes more a page,
// for kMaxFolderPages pages (about twice what the builder writes for a
// page). Any other name has the settings bound.
qint64 documentPlistBound(const QString &fileName);

// The document information after every check, as the cache builder uses
// it. Values stay the texts they came as. Those that name folders and
// files (the code, head and page numbers) and the page count are
// canonical decimal ("0" or a digit 1-9 followed by digits) fitting a
// 32-bit signed int; the rest are only free of quotes, markup and control
// characters, and readers take their leading number.
struct DocInformation {
    struct Head {
        QString n;                     // 1, 2, ... in order
        std::optional<QString> length; // "__text"; absent: a head that is skipped
    };
    struct Page {
        QString n;                // canonical: names the page file
        std::optional<QString> e; // the head; absent: the page matches no head
        QString p, w, h, l;
    };
    QString code;      // ASCII digits
    QString ebtHost;   // http or https base address
    QString swf;
    QString pageCount;
    bool multiHead = false; // "h" came as a list
    QList<Head> heads;
    QList<Page> pages;
};

// Reads the parsed information dictionary (the shape of
// dictionaryWithXMLString), checking the type of every node before it
// reads it. Absent when anything fails; *why then says what.
std::optional<DocInformation> readDocInformation(const QVariantMap &info, QString *why = nullptr);

// Writes the files of an online document folder (the index "doc.ybs", the
// head folders and six property lists) from the site's document
// information. It never overwrites a file, so a complete folder keeps its
// files for good; each file is written atomically. Information that fails
// readDocInformation writes nothing at all.
//
// The two builder operations run on the engine queue; buildFolder queues
// them there and reports on the main thread.
class FiledMessage {
public:
    // "message.plist", the head folders, "doc.ybs" and "length.plist" in
    // the cache folder's folder named by "p_code". False when the
    // information is refused or a write failed.
    bool downloadMessage(const QVariantMap &info);
    // "pageSize.plist", "pageStatus.plist", "headStatus.plist" and
    // "httpSource.plist" in filePath, in that order.
    bool httpHeaderArray(const QVariantMap &info, const QString &filePath);
    // Writes text (UTF-8), a list or a dictionary (property list)
    // atomically to path, only when nothing stands there yet. True when
    // something stands there afterwards.
    static bool AccontMessage(const QVariant &object, const QString &path);
    // Creates the folder and its missing parents unless a directory stands there.
    static bool creatFolder(const QString &path);

    // The texts the builder writes, for the files above.
    static QByteArray indexText(const DocInformation &doc);
    static QString pieceAddress(const QString &ebtHost, const QString &key);

    // The document folder of a code inside the cache folder.
    static QString documentFolder(const QString &code);

    // Checks info and that its "p_code" is requestedCode; when both hold,
    // queues downloadMessage and then httpHeaderArray (into folder) on the
    // engine queue in group and returns true. Nothing is queued otherwise.
    static bool queueBuild(DispatchGroup &group, const QVariantMap &info, const QString &requestedCode,
                           const QString &folder);
    // queueBuild on a group of its own; done(accepted) runs on the main
    // thread, guarded by context, once both tasks ran (at once when the
    // information was refused).
    static void buildFolder(const QVariantMap &info, const QString &requestedCode, const QString &folder,
                            QObject *context, std::function<void(bool accepted)> done);
};

} // namespace qn
