#pragma once

#include "DiskTransferModels.h"
#include "FileModels.h"
#include "SelvoDiskClient.h"
#include "SelvoDiskDownloads.h"
#include "SelvoDiskUploadPipeline.h"
#include "WebPanels.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace qn {

class CustomWKWebView;
class FailView;
class SelvoDiskCopyView;
class SelvoDiskSetupController;
class WebHostPage;

// The cloud drive tab. Its whole interface is the page set's "default.html";
// the page's commands ("MacCall" arrays, or the legacy "CppCallEx" form)
// are dispatched here against the drive client, the transfer rows and the
// window, and answered by evaluating calls of page functions whose every
// argument is a JSON string literal. The copy and move picker is a second
// page over the drive whose commands arrive here too.
//
// Commands are acted on only while the sending page is a file of the page
// set. A command with fewer elements than its row needs, or an unknown
// one, is ignored without an answer.
//
// The window keeps this controller after its tab closes and shows it, page
// and all, the next time the drive opens.
class SelvoDiskViewController : public QObject, public DriveTab, public SelvoDiskAnswerSink {
    Q_OBJECT

public:
    explicit SelvoDiskViewController(QObject *parent = nullptr);
    ~SelvoDiskViewController() override;

    // The page to host: the path of "default.html" in the page set.
    QString urlstr;
    CustomWKWebView *wkWebView = nullptr;
    SelvoDiskCopyView *selvoDiskCopyView = nullptr;
    // The last download-folder sheet made.
    QPointer<SelvoDiskSetupController> setupC;

    // The current listing request; later listings of the current folder
    // (after the picker closes) repeat it.
    QString currentParentID;
    QString sortType;
    QString page;
    QString isSynRemote;
    QString asyncLoadListId;
    QString methodString;

    // The upload rows live in uploadPipeline(), the download rows in
    // downloads(). The rows of the last recent-reads answer:
    QList<HistoryFileModel> dataList;
    // The drive section last asked for: 0 folder listing, 1 bought
    // documents, 2 recycle bin, 3 download list, 4 upload list.
    unsigned selectIndex = 0;

    QObject *object() override { return this; }
    // The tab's content; the first call sets up the view and loads the page.
    QWidget *view() override;
    bool isViewLoaded() const { return !view_.isNull(); }

    WebHostPage *drivePage() const { return drivePage_; }
    SelvoDiskClient &client() { return client_; }
    SelvoDiskDownloads &downloads() { return *downloads_; }
    const DiskAllModel &allModel() const { return client_.allModel(); }
    // The uploads and their rows (uploadModels), made with the view.
    SelvoDiskUploadPipeline *uploadPipeline() const { return uploads_.get(); }
    FailView *failView() const { return failView_; }

    // Stores the path and loads it when the view exists.
    void loadWithUrlStr(const QString &path) override;

    // The command dispatcher: an array [command, arguments…].
    void MacCall(const QJsonValue &body);
    // The legacy dispatcher ("CppCallEx"), with up to seven arguments as
    // the page passed them.
    void MacCallEx(const QJsonArray &arguments);
    // A message of either bridge of either page; acted on only when that
    // page shows a file of the page set.
    void receive(WebHostPage *from, const QString &handler, const QJsonValue &body);
    // A page of the drive or the picker whose messages (MacCall and these
    // legacy names) come here.
    WebHostPage *newBridgePage(const QStringList &legacyNames, QObject *parent);

    // An application-modal informational alert; the text is shown as plain
    // text whatever it holds.
    void alert(const QString &text) override;
    void copyString(const QString &text);
    void saveCurrentParentID(const QString &parentID);
    // setBaseParams(page set folder, token, site address) in the page.
    void setBaseParams();
    // Opens the download-folder sheet on the drive's window; confirmed runs
    // once the user confirmed it.
    void boxSetting(std::function<void()> confirmed = {});
    // The warning sheet "提示" with the text and the one button "知道了".
    void showNotice(const QString &text);
    // Opens the picker on "windows_client_copy_doc.html" with the ids and
    // the copy flag in its query; a flag that is a non-zero whole number
    // copies, anything else moves.
    void copyWithIdList(const QString &idList, const QString &isCopy);

    // Evaluate a script in the drive page, or show the picker and evaluate
    // it in the picker's page. Both post to the main thread, held weakly,
    // and may be called from any thread.
    virtual void evaluateJavaScript(const QString &script);
    virtual void evaluateCopyJavaScript(const QString &script);

    // SelvoDiskAnswerSink: each argument a JSON string literal.
    void answerPage(const QString &function, const QStringList &arguments) override;
    void answerPicker(const QString &function, const QStringList &arguments) override;

protected:
    // Download and document work of the drive (downloads()), with the
    // window's opening callbacks as they are at the call.
    virtual void boxSigDownloadWithPcode(const QString &pcode, const QString &fileName);
    virtual void boxDownLoadListWithKey(const QString &key, const QString &sortType, const QString &pageString,
                                        const QString &methodString);
    virtual void deleteMultiDownloadListWithTaskIdString(const QString &taskIds, const QString &methodString);
    virtual void openFileByPcode(const QString &pcode, const QString &fileName, bool online);
    virtual void openLoaclFileWithTaskId(const QString &taskId);
    virtual void openLoaclFileDirWithTaskId(const QString &taskId);
    virtual void boxSigDownloadDeleteWithMIdMd5Id(const QString &mId, const QString &md5Id);
    virtual void boxSigDownloadDeleteWithMIds(const QString &pairs);
    // "recentRead": the newest history rows to init_history_data(…).
    virtual void recentReadClick();

    // Upload work of the drive. Temporary placeholders until the upload
    // pipeline lands: the dispatcher already calls them with the elements
    // their commands carry; they do nothing yet.
    virtual void boxUploadWithParentID(const QString &parentID);
    virtual void boxUpLoadListWithKey(const QString &key, const QString &sortType, const QString &pageString,
                                      const QString &methodString);
    virtual void deleteMultiUploadListWithTaskIdString(const QString &taskIds, const QString &methodString);
    virtual void boxUpSigReloadWithTaskId(const QString &taskId);
    virtual void searchUploadListWithKeyword(const QString &keyword);
    virtual void boxSigUploadDeleteWithMd5Id(const QString &md5Id);
    virtual void boxSigUploadDeleteWithMd5Ids(const QString &md5Ids);

private:
    void setupUI();
    void initData();
    void showFailure();
    void closeCopyFileWindow();
    void listCurrentFolder();
    // The document actions with the window's callbacks as they are now.
    SelvoDiskDownloads &documents();

    QPointer<QWidget> view_;
    WebHostPage *drivePage_ = nullptr;
    FailView *failView_ = nullptr;
    SelvoDiskClient client_{*this};
    // After the client and the sink it uses, so it goes first.
    std::unique_ptr<SelvoDiskUploadPipeline> uploads_;
    SelvoDiskDownloads *downloads_ = nullptr;
};

} // namespace qn
