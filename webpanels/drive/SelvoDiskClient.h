#pragma once

#include "DiskModels.h"
#include "HttpTool.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qn {

// Where the drive client's answers go. The drive host implements it over
// its two pages (turning a call into script with each argument a JSON
// string literal); tests implement it with a recorder. Calls arrive on the
// main thread.
class SelvoDiskAnswerSink {
public:
    virtual ~SelvoDiskAnswerSink() = default;
    // Calls the drive page's function with these arguments, in order.
    virtual void answerPage(const QString &function, const QStringList &arguments) = 0;
    // Shows the copy and move picker and calls its page's function.
    virtual void answerPicker(const QString &function, const QStringList &arguments) = 0;
    // An informational alert. The text may come from the site: it is shown
    // as plain text, never as rich text.
    virtual void alert(const QString &text) = 0;
};

// The drive's conversation with the site's drive interface
// ("/api/boxapi2.php" on the site host, always GET). Every operation sends
// one request and returns at once; its answer goes to the sink later, on
// the main thread, and carries the values of its own request. An answer
// whose callback name is empty is not given; the work is still done.
// A failed request (transport error or a status outside 2xx) shows an
// alert saying in words what failed and why, and answers nobody; an act
// that changes the drive is never sent twice (getAct), and its failure
// after the request went out lists the page's last listing again, since
// the change may have been made: one alert then says whether the listing
// now shows it or could not be read. The token never reaches a log.
class SelvoDiskClient : public QObject {
    Q_OBJECT
public:
    explicit SelvoDiskClient(SelvoDiskAnswerSink &sink, QObject *parent = nullptr);

    static QString apiUrl();

    // The last folder listing, as answered to the page.
    const DiskAllModel &allModel() const { return allModel_; }

    // "get_list": cb(listing JSON, folder id, sort code, page, "0", list id).
    // The sync flag and the page number are not sent to the site.
    void displayDocsByParentID(const QString &parentID, const QString &sortType, const QString &page,
                               const QString &isSynRemote, const QString &asyncLoadListId,
                               const QString &methodString);
    // "get_disk_capacity": with "result" "0", doneBlock(countSize, totalSize)
    // as the reply holds them, then cb(countSize, totalSize).
    using CapacityBlock = std::function<void(const QJsonValue &countSize, const QJsonValue &totalSize)>;
    void getCapacityWithCallBackMethod(const QString &methodString, CapacityBlock doneBlock = {});
    // "insert" of a folder: cb(name, last_id, time) from the reply. The
    // name is percent-decoded first (see percentDecodedName).
    void createFolderForRemoteWithFolderName(const QString &folderName, const QString &parentID,
                                             const QString &methodString);
    // "update_box": cb(result, item id, name sent, p_code, time). The name
    // is percent-decoded first.
    void renameFileForRemoteWithFileName(const QString &fileName, const QString &fileID,
                                         const QString &methodString);
    // "get_floder_list": the picker's cb(decoded text).
    void getFloderListByParentID(const QString &parentID, const QString &methodString);
    // "delete_box": cb(ids, result, message).
    void deleteFileByIDs(const QString &ids, const QString &callBackMethod);
    // "get_recycle_delete": cb(ids, "0", result, message).
    void deleteRecycleFileWithFileIdString(const QString &fileIdString, const QString &methodString);
    // "get_recycle_back": cb(ids, result, message).
    void recoverFileWithFileIdString(const QString &fileIdString, const QString &methodString);
    // "recycle_delete_all": cb("", "1", result, message).
    void clearRecycleWithMethodString(const QString &methodString);
    // "search_box" (plain form): cb(decoded text).
    void searchListWithSearchKey(const QString &searchKey, const QString &methodString);
    // "get_copy_confirm" when the flag is "1", else "get_move_confirm"
    // (plain form): the picker's cb(result, message).
    void copyFileOptionWithIsCopyString(const QString &isCopyString, const QString &targertIdString,
                                        const QString &originIdString, const QString &methodString);
    // "user_buy": cb(decoded text, page).
    void displayBuyDocWithPage(const QString &page, const QString &callBackMethod);
    // "get_recycle": cb(decoded text). The sort code is not used.
    void recycleWithSortType(const QString &sortType, const QString &callBackMethod);

    // A listing text parsed into a model; text that is not a JSON object
    // gives a model with no fields and no items.
    static DiskAllModel jsonStringToDiskAllModel(const QString &text);
    // The listing JSON for the page: "idList", "nameList", "name",
    // "parent_id" and "time" when set, "info" always, each item with its
    // fifteen keys (a key the reply lacked is written as null). Compact.
    static QString diskAllModelToJSONString(const DiskAllModel &model);

    // ------------------------------------------------ the request form
    using Keys = QList<QPair<QString, QString>>;
    // The wrapped form's text: "k=v" pairs joined by "&", in order. Only
    // "&", "=" and a "%" that would begin "%26", "%3D" or "%25" are
    // escaped, so every value stays one value and ordinary names (with a
    // "%" among them) go as they are.
    static QString wrappedText(const Keys &keys);
    // The page's percent-encoding of a name undone as UTF-8; a name that
    // does not decode (a bare "%", bytes that are not UTF-8) as given.
    static QString percentDecodedName(const QString &name);
    // Whether a failed request may have been received (it was sent).
    static bool mayHaveReachedTheSite(const HttpError &error);
    // Why a request failed, in the interface's words.
    static QString reasonText(const HttpError &error);
    // The alert of a failed act ("upload", "download" and "register" name
    // the upload, the download address and an uploaded file's "insert"): what failed and why; for an act that
    // changes the drive and may have reached the site, that the change may
    // have been made.
    static QString failureText(const HttpError &error, const QString &act);
    // What follows that alert once the listing was asked for again: that it
    // shows the result, or why it could not be read.
    static QString relistedText(const std::optional<HttpError> &relistFailure);
    // A change that may have reached the site failed: its last page
    // listing is asked for again and one alert tells the failure with how
    // the listing went; with no listing to repeat, the alert says the
    // failure and the page is asked to list again.
    void tellUnconfirmedChange(const QString &act, const HttpError &error);
    // Whether the act changes the drive (makes, renames, moves, copies,
    // deletes or restores).
    static bool changesTheDrive(const QString &act);
    // A GET of the drive interface for act with these parameters: one that
    // changes the drive goes out once and a dropped connection fails it;
    // one that only reads may be sent again by the network layer.
    static void getAct(const QString &act, const HttpParams &params, HttpSuccess success, HttpFailure failure);

private:
    enum class Form { Wrapped, Plain };
    // Sends act with its own keys; exactly one of reply and failure runs
    // (failure shows the alert), and neither once the client is gone.
    void send(const QString &act, Form form, const Keys &keys, std::function<void(const QByteArray &)> reply);
    // As send, with the failure handled by failed.
    void request(const QString &act, Form form, const Keys &keys, std::function<void(const QByteArray &)> reply,
                 std::function<void(const HttpError &)> failed);
    // A listing the page shows, as last asked for (act empty: none yet).
    struct Listing {
        QString act;
        Form form = Form::Wrapped;
        Keys keys;
        std::function<void(const QByteArray &)> reply;
    };
    // Reads a status object: answer runs for "result" "0" with a callback
    // name, the alert shows the message otherwise.
    void answerOrAlert(const QByteArray &body, const QString &methodString,
                       const std::function<void(const QJsonObject &)> &answer);

    SelvoDiskAnswerSink &sink_;
    DiskAllModel allModel_;
    Listing lastListing_;
};

} // namespace qn
