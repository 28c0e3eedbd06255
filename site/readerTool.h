#pragma once

#include "CatalogModel.h"
#include "OpenedDocument.h"
#include "ReachabilityMonitor.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace qn {

// Opens a document for a document controller: a local file with its
// outline, an online document through its cache folder, or the folder of
// an unpacked archive. Every operation and callback runs on the main
// thread. The opening itself is the opener's: one turn on the engine
// queue, whose one result this hands on when it arrives.
class readerTool : public QObject {
    Q_OBJECT
public:
    using DocRefBlock = std::function<void(const std::shared_ptr<OpenedDocument> &docRef)>;
    using OutlinesBlock = std::function<void(const std::optional<QList<CatalogModel>> &rows)>;
    using MarksBlock = std::function<void(const std::optional<QVariantList> &rows)>;
    // The completion of a folder open: document key, title, path of
    // "doc.ybs", the opened document, the site's document id, cover address, the
    // title again and the format word. It runs again, with a fresh handle,
    // whenever a later reachability report opens the folder again.
    using DoneBlock = std::function<void(const QString &key, const QString &title, const QString &path,
                                         const std::shared_ptr<OpenedDocument> &docRef, const QString &p_id,
                                         const QString &imageStr, const QString &title2,
                                         const QString &format)>;
    explicit readerTool(QObject *parent = nullptr);
    ~readerTool() override;

    // A local file: once the opening turn has run, doneBlock receives the
    // opened document, then outlinesBlock its outline rows (nothing when the document has no
    // outline). Nothing is called when the file does not open. marksBlock
    // is never called.
    void httpMessageWithPath(const QString &path, const DocRefBlock &doneBlock,
                             const OutlinesBlock &outlinesBlock, const MarksBlock &marksBlock);
    // An online document by its site code (ASCII digits; anything else
    // opens nothing). Follows the network's reachability: every report
    // opens the cached folder when it can, or asks the site for the
    // document's information and builds the folder first. doneBlock runs
    // once per report that opens the document, and with a failed open
    // (OpenFailure::NoInformation) when that request fails or its reply
    // builds nothing. outlinesBlock and marksBlock are never called.
    void httpMessage(const QString &code, DoneBlock doneBlock, const OutlinesBlock &outlinesBlock,
                     const MarksBlock &marksBlock);
    // The folder of an unpacked archive, read from its "docSrc.xml"; the
    // missing cache files are built before it opens. doneBlock runs once,
    // with a failed open when the folder cannot be opened.
    void httpMessageWithLocalPath(const QString &folder, DoneBlock doneBlock,
                                  const OutlinesBlock &outlinesBlock, const MarksBlock &marksBlock);

    // Opens the document folder of fileNumber when it holds "doc.ybs" and
    // "pageSize.plist", taking the descriptive values from "message.plist".
    void reload();
    void openDocument(const QString &name);
    void onPasswordOkay();
    // Creates the folder and its missing parents unless a directory stands there.
    static bool creatFolder(const QString &path);

    // The folder of a document key inside the cache folder; empty when the
    // key is not one safe path component.
    static QString documentFolder(const QString &key);
    // A key that names a folder: one path component, not "." or "..", no
    // separator or control character, at most 255 bytes.
    static bool isSafeDocumentKey(const QString &key);
    // A character no document key holds: a path separator or a control
    // character.
    static bool isUnsafeKeyCharacter(QChar ch);
    // A site code: one or more ASCII digits.
    static bool isSiteCode(const QString &code);

    DoneBlock doneBlock;
    // Opens every document this opener opens; nothing opens without it.
    DocumentOpener opener;
    QString imageStr;
    QString title;
    QString p_doc_format;
    QString p_id;
    QString fileNumber;
    QString filename;
    QString filePath;
    QString http;
    // The process's reachability monitor, once an online open ran.
    ReachabilityMonitor *mager = nullptr;

private:
    // What one reachability report decides for the online document.
    void onReachability(ReachabilityMonitor::Status status, const QString &folder);
    // The information request and what its reply builds.
    void requestInformation(const QString &code);
    // False when the reply holds no information the folder can be built from.
    bool takeInformation(const QString &code, const QByteArray &body);
    // Hands done what the opener gave, a FailedOpening when it gave
    // nothing (never null), on the main thread while this tool lives.
    void openPath(const QString &path, OpenedBlock done);
    void takeDescription(const QVariantMap &info);
    // Hands doneBlock a failed open, later, like every opener's answer.
    void failOpening(OpenFailure why = OpenFailure::Damaged);
    // Set for an unpacked folder, which no later report completes.
    bool endsNow_ = false;
};

// The eight files of a complete online document folder.
QStringList cacheFileNames();

} // namespace qn
