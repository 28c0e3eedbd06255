// What the document controller sets up around the pages once its document
// has opened: the remembered page, the history row, the collection record,
// the "read" report, the piece downloader and the member buttons.
#include "MuDocumentController.h"

#include "AccountTool.h"
#include "Defaults.h"
#include "FolderPages.h"
#include "HttpTool.h"
#include "MuToolView.h"
#include "OpenRecords.h"
#include "PieceChain.h"
#include "Plist.h"
#include "PrivilegeManager.h"
#include "SQLTool.h"
#include "SetupInfo.h"
#include "SiteSettings.h"
#include "readerTool.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace qn {

namespace {

QString documentFolderOf(const QString &key)
{
    return readerTool::documentFolder(key);
}

} // namespace

// Steps 1 to 5 of both set-ups: the remembered page, the page count in the
// toolbar and the member buttons. The page count came with the opening turn.
void MuDocumentController::setupRememberedPage()
{
    qint64 stored = 0;
    if (typeString == kDocumentLocal) {
        settleFolderPage(folderClaim, key, false);
        stored = folderPage(folderClaim).value_or(0);
    } else {
        stored = Defaults::standard().integerForKey(currentPageDefaultsKey(key));
    }
    setCurrent(openrecords::rememberedPage(stored, layout.pageCount));
    toolView()->setTotalPage(QString::number(layout.pageCount));
    setupVipButtonAndDownButton();
}

// The document's folder in the cache folder, when nothing stands there. A
// folder that cannot be made leaves the store and pieces to fail on their own.
void MuDocumentController::makeDocumentFolder()
{
    const QString folder = documentFolderOf(key);
    if (!folder.isEmpty() && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
}

// The row found is refreshed with the open time; a new one is written
// unless the preferences keep no history, and held either way.
void MuDocumentController::takeHistoryRow(const QList<HistoryFileModel> &rows,
                                          const openrecords::OpenedDocument &opened)
{
    SQLTool &store = SQLTool::sharedSQLTool();
    historyFileModel = openrecords::historyRow(rows, opened, openTime);
    if (!rows.isEmpty())
        store.updateDataWithHistoryFileModel(*historyFileModel);
    else if (qn::keepsHistory(MuDocumentController::setupInfoPath()))
        store.insertDataWithHistoryFileModel(*historyFileModel);
}

void MuDocumentController::setupDataBase()
{
    openTime = QString::number(QDateTime::currentSecsSinceEpoch());
    // The folder first: it keeps the page.
    makeDocumentFolder();
    folderClaim = claimFolder(documentFolderOf(key));
    setupRememberedPage();

    SQLTool &store = SQLTool::sharedSQLTool();
    const QList<HistoryFileModel> rows = store.searchHistoryFileModelWithFileName(filePath, kDocumentLocal);

    loadAnnotationStore();

    const openrecords::OpenedDocument opened = openedDocument();
    takeHistoryRow(rows, opened);

    // A local collection record is the one of this very file: two files of
    // one name in different folders never share one.
    collectionFileModel = openrecords::collectionRecord(
        store.searchLocalCollectionModelsWithFilePath(filePath, std::nullopt), opened, openTime);

    marks.clear();
    outlines.clear();
}

void MuDocumentController::setupDataBaseWithType(const QString &type, const QString &fileNumber,
                                                 const QString &filename, const QString &path,
                                                 const std::shared_ptr<MuDocRef> &document, const QString &,
                                                 const QString &, const QString &, const QString &format)
{
    docRef = document;
    key = fileNumber;
    filePath = path;
    titlestr = filename;
    formatWord = format;
    openTime = QString::number(QDateTime::currentSecsSinceEpoch());
    setupRememberedPage();

    makeDocumentFolder();
    folderClaim = claimFolder(documentFolderOf(key));

    loadAnnotationStore();

    SQLTool &store = SQLTool::sharedSQLTool();
    const openrecords::OpenedDocument opened = openedDocument();
    const QList<HistoryFileModel> rows = store.searchHistoryFileModelWithFileName(key, type);
    takeHistoryRow(rows, opened);
    collectionFileModel =
        openrecords::collectionRecord(store.searchCollectionModelWithFileName(key, type), opened, openTime);
}

openrecords::OpenedDocument MuDocumentController::openedDocument() const
{
    openrecords::OpenedDocument d;
    d.kind = typeString;
    d.key = key;
    d.filePath = filePath;
    d.title = titlestr;
    d.format = formatWord;
    d.documentFolder = documentFolderOf(key);
    d.siteAddress = SiteSettings::join(SiteSettings::siteBase(), QStringLiteral("/p-%1.html").arg(p_code));
    d.current = current;
    d.pageCount = layout.pageCount;
    return d;
}

void MuDocumentController::setupHistoryData()
{
    if (!SiteSettings::hasSite() || p_code.isEmpty())
        return;
    const HttpParams params{{QStringLiteral("act"), QStringLiteral("read")},
                            {QStringLiteral("type"), QStringLiteral("1")},
                            {QStringLiteral("p_code"), p_code},
                            {QStringLiteral("token"), AccountTool::tokenID()}};
    // Nothing in the reply is used, and a failure changes nothing.
    HttpTool::postWithURL(
        SiteSettings::accountApiUrl(), params, [](const QByteArray &) {}, [](const HttpError &) {});
}

void MuDocumentController::getMessage()
{
    session = pieceSessionForFolder(documentFolderOf(key));
    pieceMap = PieceMap::read(documentFolderOf(key));
}

void MuDocumentController::setupVipButtonAndDownButton()
{
    QPointer<MuDocumentController> weak(this);
    PrivilegeManager::showFunctionWithSuccess(
        [weak](const QByteArray &data) {
            if (!weak)
                return;
            MuToolView *bar = weak->toolView();
            if (openrecords::featureSwitchOn(data)) {
                bar->showVipButton();
                if (weak->typeString == kDocumentWeb)
                    bar->showDownloadButton();
            } else {
                bar->hiddenVipButton();
                bar->hiddenDownLoadButton();
            }
        },
        [](const HttpError &) {});
}

void MuDocumentController::refreshCatalogViewWithOutlines()
{
    if (refreshCatalogView)
        refreshCatalogView(outlines);
}

void MuDocumentController::refreshBookmarkViewWithMarks()
{
    if (refreshBookmarkView)
        refreshBookmarkView(marks);
}

} // namespace qn
