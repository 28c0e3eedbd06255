#include "readerTool.h"

#include "AccountTool.h"
#include "AppPaths.h"
#include "AtomicFile.h"
#include "DocBase64.h"
#include "FiledMessage.h"
#include "HttpTool.h"
#include "MainThread.h"
#include "OwnFiles.h"
#include "Plist.h"
#include "SerialQueue.h"
#include "SiteSettings.h"
#include "XmlDictionary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>


#include <algorithm>

namespace qn {
namespace {

QString fileIn(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

} // namespace

QStringList cacheFileNames()
{
    return {QStringLiteral("doc.ybs"),          QStringLiteral("docSrc.xml"),
            QStringLiteral("httpSource.plist"), QStringLiteral("headStatus.plist"),
            QStringLiteral("pageStatus.plist"), QStringLiteral("pageSize.plist"),
            QStringLiteral("message.plist"),    QStringLiteral("length.plist")};
}

readerTool::readerTool(QObject *parent) : QObject(parent) {}

readerTool::~readerTool() = default;

bool readerTool::isSafeDocumentKey(const QString &key)
{
    if (key.isEmpty() || key == QLatin1String(".") || key == QLatin1String("..") || key.toUtf8().size() > 255)
        return false;
    return std::none_of(key.cbegin(), key.cend(), isUnsafeKeyCharacter);
}

bool readerTool::isUnsafeKeyCharacter(QChar ch)
{
    return ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch.unicode() < 0x20 || ch.unicode() == 0x7f;
}

bool readerTool::isSiteCode(const QString &code)
{
    if (code.isEmpty() || code.size() > 64)
        return false;
    for (const QChar ch : code)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    return true;
}

QString readerTool::documentFolder(const QString &key)
{
    if (!isSafeDocumentKey(key))
        return {};
    return fileIn(cacheFolder(), key);
}

bool readerTool::creatFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    return QDir().mkpath(path);
}

void readerTool::openPath(const QString &path, OpenedBlock done)
{
    const auto hand = [done = std::move(done)](const std::shared_ptr<OpenedDocument> &opened) {
        done(opened ? opened : std::make_shared<FailedOpening>(OpenFailure::Damaged));
    };
    if (!opener || path.isEmpty()) {
        // Still later, never within the call, like every opener's answer.
        postToMain(this, [hand] { hand(nullptr); });
        return;
    }
    opener(path, this, hand);
}

void readerTool::httpMessageWithPath(const QString &path, const DocRefBlock &doneBlock,
                                     const OutlinesBlock &outlinesBlock, const MarksBlock &)
{
    openPath(path, [doneBlock, outlinesBlock](const std::shared_ptr<OpenedDocument> &opened) {
        if (doneBlock)
            doneBlock(opened);
        if (opened->failure() != OpenFailure::None)
            return;
        if (outlinesBlock)
            outlinesBlock(opened->outlineRows());
    });
}

void readerTool::takeDescription(const QVariantMap &info)
{
    p_id = info.value(QStringLiteral("p_id")).toString();
    imageStr = info.value(QStringLiteral("p_pic")).toString();
    title = info.value(QStringLiteral("p_name")).toString();
    p_doc_format = info.value(QStringLiteral("p_doc_format")).toString();
}

void readerTool::httpMessageWithLocalPath(const QString &folder, DoneBlock done, const OutlinesBlock &,
                                          const MarksBlock &)
{
    doneBlock = std::move(done);
    // Nothing arrives later for an unpacked folder: what cannot open now
    // is told as a failed open.
    endsNow_ = true;
    QFile source;
    if (folder.isEmpty() || openReaderFile(source, fileIn(folder, QStringLiteral("docSrc.xml"))) != OwnFileOpen::Opened)
        return failOpening();
    const std::optional<QVariantMap> info = dictionaryWithXMLString(QString::fromUtf8(source.readAll()));
    if (!info)
        return failOpening();
    const QString code = info->value(QStringLiteral("p_code")).toString();
    // The code names the folder that reload opens: refused unless it is
    // one safe path component.
    if (!isSafeDocumentKey(code))
        return failOpening();
    takeDescription(*info);
    fileNumber = code;

    DispatchGroup group;
    // Writes only the layout files the folder lacks, so what came from the
    // archive stays as it was unpacked. Information the builder refuses
    // queues nothing and the folder opens as it stands.
    FiledMessage::queueBuild(group, *info, code, folder);
    group.notify(this, [this] { reload(); });
}

void readerTool::httpMessage(const QString &code, DoneBlock done, const OutlinesBlock &, const MarksBlock &)
{
    // The code names the document folder and goes to the site: digits only.
    if (!isSiteCode(code))
        return;
    fileNumber = code;
    doneBlock = std::move(done);
    http = SiteSettings::join(SiteSettings::siteBase(), QStringLiteral("/p-%1.html").arg(code));
    mager = &ReachabilityMonitor::sharedManager();
    const QString folder = documentFolder(code);
    // One monitor in the process: this replaces the handler of any earlier
    // online open. It does nothing once this opener is gone.
    const QPointer<readerTool> self(this);
    mager->setReachabilityStatusChangeBlock([self, folder](ReachabilityMonitor::Status status) {
        if (self)
            self->onReachability(status, folder);
    });
    mager->startMonitoring();
}

void readerTool::onReachability(ReachabilityMonitor::Status status, const QString &folder)
{
    const bool haveFolder = QFileInfo(folder).isDir();
    if (status == ReachabilityMonitor::Status::NotReachable) {
        if (haveFolder)
            reload();
        return;
    }
    bool complete = haveFolder;
    for (const QString &name : cacheFileNames())
        complete = complete && QFileInfo::exists(fileIn(folder, name));
    if (complete)
        reload();
    else
        requestInformation(fileNumber);
}

void readerTool::requestInformation(const QString &code)
{
    const HttpParams params{{QStringLiteral("act"), QStringLiteral("info")},
                            {QStringLiteral("p_code"), code},
                            {QStringLiteral("token"), AccountTool::tokenID()}};
    const QPointer<readerTool> self(this);
    // Whatever fails, the request or its reply, ends the opening with the
    // failure: the tab would otherwise load for ever.
    HttpTool::getWithURL(
        SiteSettings::join(SiteSettings::siteBase(), QStringLiteral("/doc.php")), params,
        [self, code](const QByteArray &body) {
            if (self && !self->takeInformation(code, body))
                self->failOpening(OpenFailure::NoInformation);
        },
        [self](const HttpError &) {
            if (self)
                self->failOpening(OpenFailure::NoInformation);
        });
}

bool readerTool::takeInformation(const QString &code, const QByteArray &body)
{
    const std::optional<QString> xml = DocBase64::textFromBase64String(QString::fromUtf8(body));
    if (!xml || xml->isEmpty())
        return false;
    const std::optional<QVariantMap> info = dictionaryWithXMLString(*xml);
    if (!info)
        return false;
    // The reply's code names the folder the builder fills; any other code
    // than the one asked for would split "docSrc.xml" and the layout over
    // two folders. Information the builder would refuse writes nothing
    // either, "docSrc.xml" included.
    const QVariant replyCode = info->value(QStringLiteral("p_code"));
    if (replyCode.typeId() != QMetaType::QString || replyCode.toString() != code || !readDocInformation(*info))
        return false;
    const QString folder = documentFolder(code);
    if (folder.isEmpty())
        return false;
    takeDescription(*info);
    if (!creatFolder(folder))
        return false;
    // Every reply rewrites the stored information. A failed write is not
    // reported: the folder stays incomplete and the next report asks again.
    writeFileAtomically(fileIn(folder, QStringLiteral("docSrc.xml")), xml->toUtf8());
    DispatchGroup group;
    if (!FiledMessage::queueBuild(group, *info, code, folder))
        return false;
    group.notify(this, [this] { reload(); });
    return true;
}

void readerTool::reload()
{
    const QString folder = documentFolder(fileNumber);
    if (folder.isEmpty() || !QFileInfo::exists(fileIn(folder, QStringLiteral("pageSize.plist"))) ||
        !QFileInfo::exists(fileIn(folder, QStringLiteral("doc.ybs")))) {
        // An online folder may still be completed by a later report.
        if (endsNow_)
            failOpening();
        return;
    }
    const QString message = fileIn(folder, QStringLiteral("message.plist"));
    if (QFileInfo::exists(message)) {
        const QVariant info = plistReadFile(message, documentPlistBound(QStringLiteral("message.plist")));
        if (info.typeId() == QMetaType::QVariantMap)
            takeDescription(info.toMap());
    }
    openDocument(QStringLiteral("doc.ybs"));
}

void readerTool::openDocument(const QString &name)
{
    const QString folder = documentFolder(fileNumber);
    if (folder.isEmpty() || name.isEmpty())
        return;
    filePath = fileIn(folder, name);
    // The opener's turn is queued behind the cache files this tool queued
    // on the engine queue, so it sees them written.
    filename = name;
    onPasswordOkay();
}

void readerTool::failOpening(OpenFailure why)
{
    filePath.clear();
    const QString key = fileNumber, id = p_id, image = imageStr, name = title, format = p_doc_format;
    postToMain(this, [this, why, key, id, image, name, format] {
        if (!doneBlock)
            return;
        // A copy: the completion may start another open that replaces doneBlock.
        const DoneBlock done = doneBlock;
        done(key, name, QString(), std::make_shared<FailedOpening>(why), id, image, name, format);
    });
}

void readerTool::onPasswordOkay()
{
    // A failed open is handed on too: the tab says why instead of loading
    // for ever. The values are taken now: a later report may change them
    // before the turn's result arrives.
    const QString key = fileNumber, path = filePath, id = p_id, image = imageStr, name = title,
                  format = p_doc_format;
    openPath(path, [this, key, path, id, image, name, format](const std::shared_ptr<OpenedDocument> &ref) {
        if (!doneBlock)
            return;
        // A copy: the completion may start another open that replaces doneBlock.
        const DoneBlock done = doneBlock;
        done(key, name, path, ref, id, image, name, format);
    });
}

} // namespace qn
