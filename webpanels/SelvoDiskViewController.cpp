/*
 * Connects the drive's web page to native work. view() builds a grid once, with the drive page's
 * web view and the hidden copy picker stacked in the same cell. Every page made by newBridgePage
 * forwards its messages to receive, which takes them only from URLs that isPageSetFile accepts.
 * receive routes a message to MacCall, a table of commands keyed by name, to MacCallEx, the legacy
 * call form, or to alert. These update the listing state fields and call client_, downloads_ or
 * the upload pipeline. Answers go back as scripts built by answerScript and run later on the drive
 * page or the picker page, each guarded by a weak pointer.
 */
#include "SelvoDiskViewController.h"

#include "AccountTool.h"
#include "AppPaths.h"
#include "DiskTransferList.h"
#include "FailView.h"
#include "MainThread.h"
#include "NoticeSheet.h"
#include "PageSet.h"
#include "RevealFile.h"
#include "SQLTool.h"
#include "ScriptCall.h"
#include "SelvoDiskCopyView.h"
#include "SelvoDiskSetupController.h"
#include "SiteSettings.h"
#include "WebHostPage.h"
#include "WebViews.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QMessageBox>
#include <QUrl>
#include <QWebEngineSettings>

#include <array>

namespace qn {

namespace {

constexpr const char *kCopyPageName = "windows_client_copy_doc.html";

// An element of a command as text: texts as sent, numbers in decimal;
// missing, null and undefined elements are empty.
QString element(const QJsonArray &command, qsizetype i)
{
    // An index past the end gives empty text, so a table action may read a trailing element that
    // is absent.
    return i < command.size() ? diskAnswerText(command.at(i)) : QString();
}

// The listing request's fallback for its sort code and page.
QString orZero(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("0") : text;
}

// Every argument becomes a JSON string literal; none is passed as a number.
QList<ScriptArgument> scriptArguments(const QStringList &texts)
{
    QList<ScriptArgument> arguments;
    arguments.reserve(texts.size());
    for (const QString &text : texts)
        arguments.append(ScriptArgument(text));
    return arguments;
}

// The legacy argument ai: absent when not passed or undefined (which the
// bridge carries as null).
bool present(const QJsonArray &arguments, qsizetype i)
{
    return i < arguments.size() && !arguments.at(i).isNull() && !arguments.at(i).isUndefined();
}

} // namespace

SelvoDiskViewController::SelvoDiskViewController(QObject *parent) : QObject(parent)
{
    downloads_ = new SelvoDiskDownloads(*this, SQLTool::sharedSQLTool(), this);
    QPointer<SelvoDiskViewController> weak(this);
    // The callbacks that reach the controller capture a QPointer. One that fires after the
    // controller is gone does nothing, returns an empty list or returns "0" for the parent folder.
    downloads_->folderSheetBlock = [weak](std::function<void()> confirmed) {
        if (weak)
            weak->boxSetting(std::move(confirmed));
    };
    downloads_->currentParentIDBlock = [weak] { return weak ? weak->currentParentID : QStringLiteral("0"); };
    downloads_->noticeBlock = [weak](const QString &text) {
        if (weak)
            weak->showNotice(text);
    };
    downloads_->revealBlock = [](const QString &path) { revealInFileManager(path); };
    // Each upload row is copied into the returned list, and the list is empty before the upload
    // pipeline exists.
    downloads_->uploadRowsBlock = [weak] {
        QList<DiskTransferRecord> rows;
        if (weak && weak->uploads_) {
            for (const DiskUploadRow &row : weak->uploads_->uploadModels)
                rows.append(*row);
        }
        return rows;
    };
}

SelvoDiskViewController::~SelvoDiskViewController()
{
    // The views go before the pages they show (children of this).
    delete view_.data();
}

QWidget *SelvoDiskViewController::view()
{
    // The widget is made on the first call only; setupUI and initData run at that point, so the
    // drive page is not loaded until someone asks for the view.
    if (!view_) {
        view_ = new QWidget;
        view_->setObjectName(QStringLiteral("SelvoDiskViewController"));
        auto *grid = new QGridLayout(view_);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        setupUI();
        initData();
    }
    return view_;
}

void SelvoDiskViewController::setupUI()
{
    // The layout set in view() is the grid, and setupUI is reached only once view_ exists, either
    // from view() or from the failure view's button.
    auto *grid = static_cast<QGridLayout *>(view_->layout());
    // A refresh builds everything again.
    delete selvoDiskCopyView;
    // The web view is deleted before drivePage_, following the destructor's rule that views go
    // before the pages they show.
    delete wkWebView;
    delete drivePage_;

    // The drive page is registered with the CppCallEx and alert names, which receive routes to
    // MacCallEx and alert; the picker's page is made with an empty list.
    drivePage_ = newBridgePage({QStringLiteral("CppCallEx"), QStringLiteral("alert")}, this);
    QPointer<SelvoDiskViewController> weak(this);
    drivePage_->loadFailed = [weak] {
        if (weak)
            weak->showFailure();
    };
    wkWebView = new CustomWKWebView(view_);
    wkWebView->setPage(drivePage_);
    wkWebView->setZoomFactor(1.0);
    grid->addWidget(wkWebView, 0, 0);

    // Over the page in the same cell, so it covers exactly the drive.
    selvoDiskCopyView = new SelvoDiskCopyView(QRect(), this, view_);
    grid->addWidget(selvoDiskCopyView, 0, 0);
    selvoDiskCopyView->hide();

    // A path set earlier through loadWithUrlStr is loaded into the new page, so a retry from the
    // failure view loads the drive again.
    if (!urlstr.isEmpty())
        drivePage_->load(QUrl::fromLocalFile(urlstr));
}

WebHostPage *SelvoDiskViewController::newBridgePage(const QStringList &legacyNames, QObject *parent)
{
    WebHostOptions options;
    options.minimumFontSize = 0;
    options.legacyNames = legacyNames;
    auto *page = new WebHostPage(options, parent);
    // Pages loaded from the page set read the other files of the set.
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    QPointer<SelvoDiskViewController> weak(this);
    // The page is captured so that receive can check which page sent the message; the weak pointer
    // drops messages that arrive after the controller is gone.
    page->messageHandler = [weak, page](const QString &handler, const QJsonValue &body) {
        if (weak)
            weak->receive(page, handler, body);
    };
    return page;
}

void SelvoDiskViewController::initData()
{
    dataList.clear();
    // Made once: a view made again keeps the uploads still running.
    if (!uploads_) {
        uploads_ = std::make_unique<SelvoDiskUploadPipeline>(client_, *this, SQLTool::sharedSQLTool());
        QPointer<SelvoDiskViewController> weak(this);
        uploads_->listFolderBlock = [weak](const QString &parentID) {
            if (weak)
                weak->client_.displayDocsByParentID(parentID, weak->sortType, weak->page, weak->isSynRemote,
                                                    weak->asyncLoadListId, weak->methodString);
        };
        uploads_->currentParentIDBlock = [weak] { return weak ? weak->currentParentID : QString(); };
    }
    // Set again on every call, because it is bound to the current view_.
    uploads_->openPanelBlock = SelvoDiskUploadPipeline::openPanelOn(view_);
    // Each build starts at the root folder "0" on the first tab.
    currentParentID = QStringLiteral("0");
    selectIndex = 0;
}

void SelvoDiskViewController::showFailure()
{
    if (!view_)
        return;
    // One failure view is reused while it lives. Its button deletes it and rebuilds the UI, so a
    // later failure makes a fresh one.
    if (!failView_) {
        failView_ = new FailView(QRect(), view_);
        QPointer<SelvoDiskViewController> weak(this);
        failView_->setButtonclick([weak] {
            if (!weak)
                return;
            weak->failView_->deleteLater();
            weak->failView_ = nullptr;
            weak->setupUI();
        });
        // No close action: the drive has nothing to close to.
    }
    failView_->showOver(view_);
    failView_->raise();
}

void SelvoDiskViewController::loadWithUrlStr(const QString &path)
{
    urlstr = path;
    // Before the view exists only the path is kept, and setupUI loads it when it builds the page.
    if (drivePage_)
        drivePage_->load(QUrl::fromLocalFile(path));
}

void SelvoDiskViewController::receive(WebHostPage *from, const QString &handler, const QJsonValue &body)
{
    // Only our own pages drive the drive: never a site page or a file
    // elsewhere that the view was navigated to.
    if (!from || !isPageSetFile(from->url()))
        return;
    if (handler == QLatin1String("MacCall"))
        MacCall(body);
    else if (handler == QLatin1String("CppCallEx"))
        MacCallEx(body.toArray());
    else if (handler == QLatin1String("alert"))
        alert(element(body.toArray(), 0));
}

void SelvoDiskViewController::MacCall(const QJsonValue &body)
{
    const QJsonArray c = body.toArray();
    if (c.isEmpty())
        return;
    using Self = SelvoDiskViewController;
    // Each row pairs a command word with the element count it needs. ["deleteFile","7","cb"] has 3
    // elements and calls deleteFileByIDs("7","cb"), while ["deleteFile","7"] is dropped without an
    // answer.
    struct Row {
        const char *name;
        int minimum;
        void (*action)(Self &self, const QJsonArray &c);
    };
    // Built once, on the first call; the actions capture nothing, so they convert to plain
    // function pointers.
    static const std::array<Row, 32> kTable{{
        {"config", 2,
         [](Self &s, const QJsonArray &c) {
             // Only "upd" reaches clickBlock, and only when clickBlock is set.
             if (element(c, 1) == QLatin1String("upd") && s.clickBlock)
                 s.clickBlock(QStringLiteral("upd"));
         }},
        {"baseParams", 1, [](Self &s, const QJsonArray &) { s.setBaseParams(); }},
        {"LoadDocsByID", 7,
         [](Self &s, const QJsonArray &c) {
             // The listing parameters are stored so that later refreshes repeat the same listing:
             // closeCopyFileWindow does, and so does the pipeline's listFolderBlock.
             // ["LoadDocsByID","12","","",…] lists folder 12 with sort and page both "0".
             s.selectIndex = 0;
             s.currentParentID = element(c, 1);
             s.sortType = orZero(element(c, 2));
             s.page = orZero(element(c, 3));
             s.isSynRemote = element(c, 4);
             s.asyncLoadListId = element(c, 5);
             s.methodString = element(c, 6);
             s.listCurrentFolder();
         }},
        {"deleteFile", 3,
         [](Self &s, const QJsonArray &c) { s.client_.deleteFileByIDs(element(c, 1), element(c, 2)); }},
        {"getCapacity", 2,
         [](Self &s, const QJsonArray &c) { s.client_.getCapacityWithCallBackMethod(element(c, 1)); }},
        {"createFolderForRemote", 4,
         [](Self &s, const QJsonArray &c) {
             s.client_.createFolderForRemoteWithFolderName(element(c, 1), element(c, 2), element(c, 3));
         }},
        {"boxSetting", 1, [](Self &s, const QJsonArray &) { s.boxSetting(); }},
        {"displayBuyDoc", 3,
         [](Self &s, const QJsonArray &c) {
             // Each tab command sets selectIndex to the tab's number, 1 to 4, before it forwards.
             s.selectIndex = 1;
             s.client_.displayBuyDocWithPage(element(c, 1), element(c, 2));
         }},
        {"getRecycleData", 3,
         [](Self &s, const QJsonArray &c) {
             s.selectIndex = 2;
             s.client_.recycleWithSortType(element(c, 1), element(c, 2));
         }},
        {"boxDownLoadList", 5,
         [](Self &s, const QJsonArray &c) {
             s.selectIndex = 3;
             s.boxDownLoadListWithKey(element(c, 1), element(c, 2), element(c, 3), element(c, 4));
         }},
        {"boxUpLoadList", 5,
         [](Self &s, const QJsonArray &c) {
             s.selectIndex = 4;
             s.boxUpLoadListWithKey(element(c, 1), element(c, 2), element(c, 3), element(c, 4));
         }},
        {"boxUpload", 2, [](Self &s, const QJsonArray &c) { s.boxUploadWithParentID(element(c, 1)); }},
        {"renameFileForRemote", 4,
         [](Self &s, const QJsonArray &c) {
             s.client_.renameFileForRemoteWithFileName(element(c, 1), element(c, 2), element(c, 3));
         }},
        {"getFloderListById", 3,
         [](Self &s, const QJsonArray &c) { s.client_.getFloderListByParentID(element(c, 1), element(c, 2)); }},
        {"deleteMultiUploadList", 3,
         [](Self &s, const QJsonArray &c) {
             s.deleteMultiUploadListWithTaskIdString(element(c, 1), element(c, 2));
         }},
        {"deleteMultiDownloadList", 3,
         [](Self &s, const QJsonArray &c) {
             s.deleteMultiDownloadListWithTaskIdString(element(c, 1), element(c, 2));
         }},
        {"DeleteRecycleFile", 3,
         [](Self &s, const QJsonArray &c) {
             s.client_.deleteRecycleFileWithFileIdString(element(c, 1), element(c, 2));
         }},
        {"recoverFile", 3,
         [](Self &s, const QJsonArray &c) { s.client_.recoverFileWithFileIdString(element(c, 1), element(c, 2)); }},
        {"ClearRecycle", 2, [](Self &s, const QJsonArray &c) { s.client_.clearRecycleWithMethodString(element(c, 1)); }},
        {"boxDownload", 4,
         [](Self &s, const QJsonArray &c) { s.boxSigDownloadWithPcode(element(c, 2), element(c, 3)); }},
        {"searchList", 3,
         [](Self &s, const QJsonArray &c) { s.client_.searchListWithSearchKey(element(c, 1), element(c, 2)); }},
        {"copyFileOption", 5,
         [](Self &s, const QJsonArray &c) {
             s.client_.copyFileOptionWithIsCopyString(element(c, 1), element(c, 2), element(c, 3), element(c, 4));
         }},
        {"closeCopyFileWindow", 1, [](Self &s, const QJsonArray &) { s.closeCopyFileWindow(); }},
        {"openFileByPcode", 4,
         [](Self &s, const QJsonArray &c) {
             // [3] "1": the page knows the document is read online.
             s.openFileByPcode(element(c, 1), element(c, 2), element(c, 3) == QLatin1String("1"));
         }},
        {"openLocalFile", 2,
         [](Self &s, const QJsonArray &c) { s.openLoaclFileWithTaskId(element(c, 1)); }},
        {"openLoaclFileDir", 2,
         [](Self &s, const QJsonArray &c) { s.openLoaclFileDirWithTaskId(element(c, 1)); }},
        {"boxUpSigReload", 2, [](Self &s, const QJsonArray &c) { s.boxUpSigReloadWithTaskId(element(c, 1)); }},
        {"recentRead", 1, [](Self &s, const QJsonArray &) { s.recentReadClick(); }},
        {"open", 1, [](Self &, const QJsonArray &) {}},
        {"clearHisDoc", 1, [](Self &, const QJsonArray &) {}},
        {"delAllDisplay", 1, [](Self &, const QJsonArray &) {}},
        {"windows_copy", 3, [](Self &s, const QJsonArray &c) { s.copyWithIdList(element(c, 1), element(c, 2)); }},
    }};
    // Checked before the search, so a numeric first element, which element() would turn into text,
    // can never match a command word.
    const QJsonValue word = c.at(0);
    if (!word.isString())
        return;
    const QString name = word.toString();
    for (const Row &row : kTable) {
        if (name != QLatin1String(row.name))
            continue;
        // The first row with the name decides: a count below its minimum ends the search instead
        // of looking further.
        if (c.size() >= row.minimum)
            row.action(*this, c);
        return;
    }
}

void SelvoDiskViewController::MacCallEx(const QJsonArray &a)
{
    // a[0] … a[6] are the page's a1 … a7.
    const QString a1 = element(a, 0), a2 = element(a, 1), a3 = element(a, 2);
    // A jscall_cloud_disk call carries a whole MacCall command in a2. Its empty-text elements
    // count toward the minimums, so ["boxSetting"] opens the folder sheet.
    if (present(a, 0) && a1 == QLatin1String("jscall_cloud_disk")) {
        if (!present(a, 1))
            return;
        // The script array; the bridge already made undefined elements null,
        // which read as empty text.
        const QJsonArray script = a.at(1).toArray();
        QJsonArray command;
        for (const QJsonValue &value : script)
            command.append(value.isNull() || value.isUndefined() ? QJsonValue(QString()) : value);
        if (!command.isEmpty())
            MacCall(command);
        return;
    }
    // The other forms branch on a1 with a2 as the value; a2 is empty text when it is missing.
    if (a1 == QLatin1String("config")) {
        if (a2.isEmpty())
            return;
        if (a2 == QLatin1String("upd") && clickBlock)
            clickBlock(a2);
    } else if (a1 == QLatin1String("openurl")) {
        if (webclick)
            webclick(a2);
    } else if (a1 == QLatin1String("copy")) {
        copyString(a2);
    } else if (a1 == QLatin1String("saveCurrID")) {
        saveCurrentParentID(a2);
    } else if (a1 == QLatin1String("boxUpSearch")) {
        if (present(a, 1))
            searchUploadListWithKeyword(a2);
    }
    // "hisdisplay" and anything else: nothing here.

    // The deletions look at the arguments whatever a1 was.
    if (present(a, 1) && present(a, 2) && a2 == QLatin1String("boxUpSigDel"))
        boxSigUploadDeleteWithMd5Id(a3);
    if (a1 == QLatin1String("boxUpMulDel") && present(a, 1))
        boxSigUploadDeleteWithMd5Ids(a2);
    // Both a1 and a3 are passed: ["9","boxSigDownloadDel","f00"] deletes with mId "9" and md5Id
    // "f00".
    if (present(a, 1) && present(a, 2) && a2 == QLatin1String("boxSigDownloadDel"))
        boxSigDownloadDeleteWithMIdMd5Id(a1, a3);
    if (a1 == QLatin1String("boxMulDownloadDel") && present(a, 1))
        boxSigDownloadDeleteWithMIds(a2);
}

void SelvoDiskViewController::listCurrentFolder()
{
    client_.displayDocsByParentID(currentParentID, sortType, page, isSynRemote, asyncLoadListId, methodString);
}

void SelvoDiskViewController::closeCopyFileWindow()
{
    // The folder is listed again from the stored listing state once the picker is hidden.
    if (selvoDiskCopyView)
        selvoDiskCopyView->hide();
    listCurrentFolder();
}

void SelvoDiskViewController::alert(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, QString(), text, QMessageBox::Ok);
    // Site messages and page texts are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    // show() does not block, so the bridge call returns at once, and the box deletes itself when
    // it is closed.
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void SelvoDiskViewController::copyString(const QString &text)
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void SelvoDiskViewController::saveCurrentParentID(const QString &parentID)
{
    currentParentID = parentID;
}

void SelvoDiskViewController::setBaseParams()
{
    // The three values go in as JSON string literals, in this order.
    evaluateJavaScript(answerScript(QStringLiteral("setBaseParams"),
                                    {pageSetFolder(), AccountTool::tokenID(), SiteSettings::siteBase()}));
}

SelvoDiskDownloads &SelvoDiskViewController::documents()
{
    // The window's opening callbacks as they are now: an unset one is
    // told apart by the document actions.
    downloads_->openLocalFile = openLocalFile;
    downloads_->openOnlineFile = openOnlineFile;
    return *downloads_;
}

void SelvoDiskViewController::showNotice(const QString &text)
{
    // Without a view the sheet gets no parent window.
    showNoticeSheet(view_ ? view_->window() : nullptr, text);
}

void SelvoDiskViewController::recentReadClick()
{
    // dataList holds the rows last sent to the page; initData empties it.
    dataList = recentReadRows(SQLTool::sharedSQLTool().searchHistoryFileModel(), keepsHistory());
    // The argument goes in as a JSON object literal, not as quoted text.
    evaluateJavaScript(QStringLiteral("init_history_data(%1)").arg(recentReadJSONString(dataList)));
}

void SelvoDiskViewController::boxSetting(std::function<void()> confirmed)
{
    // The sheet is modal to the drive's window when there is one, and otherwise to the whole
    // application; WA_DeleteOnClose ends it after either button.
    QWidget *window = view_ ? view_->window() : nullptr;
    auto *sheet = new SelvoDiskSetupController(window);
    setupC = sheet;
    // The callback becomes the sheet's ensureClick, so it runs only after OK has saved the folder;
    // cancel runs closeClick instead.
    sheet->ensureClick = std::move(confirmed);
    sheet->setWindowTitle(QStringLiteral("文件路径保存选择"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->open();
}

void SelvoDiskViewController::copyWithIdList(const QString &idList, const QString &isCopy)
{
    if (!view_)
        return;
    // Any integer other than zero, after trimming, titles the panel for copying; zero, empty or
    // non-numeric text titles it for moving. " 1 " copies, while "0" and "yes" move.
    bool isNumber = false;
    const qint64 flag = isCopy.trimmed().toLongLong(&isNumber);
    selvoDiskCopyView->setTitle(isNumber && flag != 0 ? QStringLiteral("复制文件至") : QStringLiteral("移动文件至"));
    // Both values are percent-encoded so that an '&' or '=' in them cannot add query fields;
    // isCopy goes in as the page sent it, not as the parsed flag.
    const QString query = QStringLiteral("idList=%1&isCopy=%2")
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(idList)),
                                   QString::fromLatin1(QUrl::toPercentEncoding(isCopy)));
    selvoDiskCopyView->loadRequest(pageSetFileUrl(QLatin1String(kCopyPageName), query));
    selvoDiskCopyView->show();
    selvoDiskCopyView->raise();
}

void SelvoDiskViewController::evaluateJavaScript(const QString &script)
{
    // An empty script, which answerScript returns for a rejected name, is dropped here.
    if (script.isEmpty())
        return;
    QPointer<SelvoDiskViewController> weak(this);
    // The evaluation is handed to postToMain. The weak pointer and the drivePage_ check cover a
    // controller or page deleted before it runs, for example by a rebuild in setupUI.
    postToMain(this, [weak, script] {
        if (weak && weak->drivePage_)
            weak->drivePage_->evaluate(script);
    });
}

void SelvoDiskViewController::evaluateCopyJavaScript(const QString &script)
{
    if (script.isEmpty())
        return;
    QPointer<SelvoDiskViewController> weak(this);
    postToMain(this, [weak, script] {
        if (!weak || !weak->selvoDiskCopyView)
            return;
        // An answer for the picker also shows and raises it, so an answer that arrives while it is
        // hidden brings it back.
        weak->selvoDiskCopyView->show();
        weak->selvoDiskCopyView->raise();
        weak->selvoDiskCopyView->page()->evaluate(script);
    });
}

// An answer whose callback is not a plain name (or is empty) is not given.
void SelvoDiskViewController::answerPage(const QString &function, const QStringList &arguments)
{
    if (const QString script = answerScript(function, scriptArguments(arguments)); !script.isEmpty())
        evaluateJavaScript(script);
}

// Same as answerPage, but the script runs on the picker's page.
void SelvoDiskViewController::answerPicker(const QString &function, const QStringList &arguments)
{
    if (const QString script = answerScript(function, scriptArguments(arguments)); !script.isEmpty())
        evaluateCopyJavaScript(script);
}

void SelvoDiskViewController::boxSigDownloadWithPcode(const QString &pcode, const QString &fileName)
{
    // Download and open actions go through documents(), which passes on the current callbacks
    // first; list and delete actions call downloads_ directly.
    documents().boxSigDownloadWithPcode(pcode, fileName);
}

void SelvoDiskViewController::boxDownLoadListWithKey(const QString &key, const QString &sortType,
                                                     const QString &pageString, const QString &methodString)
{
    downloads_->boxDownLoadListWithKey(key, sortType, pageString, methodString);
}

void SelvoDiskViewController::deleteMultiDownloadListWithTaskIdString(const QString &taskIds,
                                                                      const QString &methodString)
{
    downloads_->deleteMultiDownloadListWithTaskIdString(taskIds, methodString);
}

void SelvoDiskViewController::openFileByPcode(const QString &pcode, const QString &fileName, bool online)
{
    documents().openFileByPcode(pcode, fileName, online);
}

void SelvoDiskViewController::openLoaclFileWithTaskId(const QString &taskId)
{
    documents().openLoaclFileWithTaskId(taskId);
}

void SelvoDiskViewController::openLoaclFileDirWithTaskId(const QString &taskId)
{
    documents().openLoaclFileDirWithTaskId(taskId);
}

void SelvoDiskViewController::boxSigDownloadDeleteWithMIdMd5Id(const QString &mId, const QString &md5Id)
{
    downloads_->boxSigDownloadDeleteWithMIdMd5Id(mId, md5Id);
}

void SelvoDiskViewController::boxSigDownloadDeleteWithMIds(const QString &pairs)
{
    downloads_->boxSigDownloadDeleteWithMIds(pairs);
}

// ---------------------------------------------------------------------------
// The upload commands go to the upload pipeline.

void SelvoDiskViewController::boxUploadWithParentID(const QString &parentID)
{
    // uploads_ is made in initData, so until the view is built every upload command is ignored.
    if (uploads_)
        uploads_->boxUploadWithParentID(parentID);
}
void SelvoDiskViewController::boxUpLoadListWithKey(const QString &key, const QString &sortType,
                                                   const QString &pageString, const QString &methodString)
{
    if (uploads_)
        uploads_->boxUpLoadListWithKey(key, sortType, pageString, methodString);
}
void SelvoDiskViewController::deleteMultiUploadListWithTaskIdString(const QString &taskIds,
                                                                    const QString &methodString)
{
    if (uploads_)
        uploads_->deleteMultiUploadListWithTaskIdString(taskIds, methodString);
}
void SelvoDiskViewController::boxUpSigReloadWithTaskId(const QString &taskId)
{
    if (uploads_)
        uploads_->boxUpSigReloadWithTaskId(taskId);
}
void SelvoDiskViewController::searchUploadListWithKeyword(const QString &keyword)
{
    if (uploads_)
        uploads_->searchUploadListWithKeyword(keyword);
}
void SelvoDiskViewController::boxSigUploadDeleteWithMd5Id(const QString &md5Id)
{
    if (uploads_)
        uploads_->boxSigUploadDeleteWithMd5Id(md5Id);
}
void SelvoDiskViewController::boxSigUploadDeleteWithMd5Ids(const QString &md5Ids)
{
    if (uploads_)
        uploads_->boxSigUploadDeleteWithMd5Ids(md5Ids);
}


} // namespace qn
