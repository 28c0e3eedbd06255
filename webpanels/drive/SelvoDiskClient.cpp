/*
 * Carries the drive page's requests to the site's drive interface and routes the replies back to
 * the page. Each public act builds its own keys and calls send, which refuses without a site,
 * remembers page listings and hands off to request. request puts act and token in front, packs
 * everything in the wrapped or plain form and issues the GET through getAct. Replies reach per-act
 * lambdas that parse or decode the body and answer the sink; failures become alerts from
 * failureText. If a drive change fails after it may have reached the site, the last remembered
 * listing is replayed before the alert.
 */
#include "SelvoDiskClient.h"

#include "AccountTool.h"
#include "DocBase64.h"
#include "SiteReplies.h"
#include "SiteSettings.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

namespace qn {
namespace {

const QString kZero = QStringLiteral("0");
const QString kOne = QStringLiteral("1");
// A refusal the user can read when the site sent none.
const QString kUnreadableReply = QStringLiteral("服务器返回的数据无法识别");
const QString kRefusedWithoutMessage = QStringLiteral("操作失败");

QString field(const QJsonObject &reply, const char *key)
{
    return diskAnswerText(reply.value(QLatin1String(key)));
}

// The body of an encoded-text reply; "" when it does not decode.
QString decodedText(const QByteArray &body)
{
    // A body that fails to decode yields "", which jsonStringToDiskAllModel then reads as no
    // object, giving an empty listing.
    return DocBase64::textFromBase64String(QString::fromUtf8(body)).value_or(QString());
}

bool isHex(char c)
{
    // ASCII hex digits of either case; checking them first means fromHex below only ever sees a
    // valid pair.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text[i] is a "%" that the site would read as one of its escapes.
bool beginsEscape(const QString &text, qsizetype i)
{
    // Two characters must follow the "%", so a trailing "%" or "%2" is never treated as an escape.
    if (text.at(i) != QLatin1Char('%') || i + 2 >= text.size())
        return false;
    // Compared upper-cased, so "%3d" is matched like "%3D".
    const QString two = text.mid(i + 1, 2).toUpper();
    return two == QLatin1String("26") || two == QLatin1String("3D") || two == QLatin1String("25");
}

} // namespace

SelvoDiskClient::SelvoDiskClient(SelvoDiskAnswerSink &sink, QObject *parent) : QObject(parent), sink_(sink) {}

QString SelvoDiskClient::apiUrl()
{
    return SiteSettings::join(SiteSettings::siteBase(), QStringLiteral("/api/boxapi2.php"));
}

// ------------------------------------------------------------ request form

QString SelvoDiskClient::wrappedText(const Keys &keys)
{
    // Keys {name: "a&b"} give "name=a%26b"; a value "50%" stays "50%", since only the three
    // escapes the site decodes need protecting.
    auto escaped = [](const QString &text) {
        QString out;
        out.reserve(text.size());
        // beginsEscape looks at the input, not at out, so a value holding "%26" goes as "%2526"
        // and is read back as that literal text rather than as "&".
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('&'))
                out += QLatin1String("%26");
            else if (c == QLatin1Char('='))
                out += QLatin1String("%3D");
            else if (beginsEscape(text, i))
                out += QLatin1String("%25");
            else
                out += c;
        }
        return out;
    };
    QString text;
    for (const auto &[key, value] : keys) {
        // Pairs keep their order with no leading "&": {act, get_list}, {id, 5} gives
        // "act=get_list&id=5".
        if (!text.isEmpty())
            text += QLatin1Char('&');
        text += escaped(key) + QLatin1Char('=') + escaped(value);
    }
    return text;
}

QString SelvoDiskClient::percentDecodedName(const QString &name)
{
    // Works on UTF-8 bytes, so a multibyte character sent as several escapes is rejoined into its
    // bytes before being decoded as a whole.
    const QByteArray utf8 = name.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes += utf8.at(i);
            continue;
        }
        // Any malformed escape, such as "100%" or "%zz", abandons decoding and returns the name
        // untouched.
        if (i + 2 >= utf8.size() || !isHex(utf8.at(i + 1)) || !isHex(utf8.at(i + 2)))
            return name;
        // Each valid pair becomes one byte: "a%20b" yields the bytes of "a b".
        bytes += char(QByteArray::fromHex(utf8.mid(i + 1, 2)).at(0));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // A stateless decoder checked with hasError, so unescaped bytes that are not UTF-8, such as a
    // lone "%FF", give the original name instead of replacement characters.
    return decoder.hasError() ? name : text;
}

QString SelvoDiskClient::reasonText(const HttpError &error)
{
    // The HTTP domain carries the status code, so a 404 reads as that status.
    if (error.domain == QLatin1String("HTTP"))
        return QStringLiteral("网站返回错误（HTTP %1）").arg(error.code);
    if (error.domain == QLatin1String("HttpTool")) {
        if (error.code == HttpError::kTooLarge)
            return QStringLiteral("网站的回复过大");
        if (error.code == HttpError::kUnsupportedAddress)
            return QStringLiteral("网址无效");
    }
    if (error.domain == QLatin1String("QNetworkReply")) {
        switch (error.code) {
        case QNetworkReply::ConnectionRefusedError: return QStringLiteral("无法连接网站");
        case QNetworkReply::RemoteHostClosedError: return QStringLiteral("网站中断了连接");
        case QNetworkReply::HostNotFoundError: return QStringLiteral("找不到网站服务器");
        case QNetworkReply::TimeoutError: return QStringLiteral("连接超时");
        case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("无法建立安全连接");
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("网络不可用");
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError: return QStringLiteral("网站的跳转无效");
        default: break;
        }
        // Qt numbers its proxy errors 101–199 and its protocol errors 301–399; the named cases
        // above are matched before these ranges.
        if (error.code >= 101 && error.code <= 199)
            return QStringLiteral("代理服务器连接失败");
        if (error.code >= 301 && error.code <= 399)
            return QStringLiteral("网站的回复无法识别");
    }
    // Still something to search for or report.
    return QStringLiteral("网络错误（%1 %2）").arg(error.domain).arg(error.code);
}

bool SelvoDiskClient::mayHaveReachedTheSite(const HttpError &error)
{
    // HttpTool failures other than an unsupported address, such as an oversized reply, happen
    // after the request was sent.
    if (error.domain == QLatin1String("HttpTool"))
        return error.code != HttpError::kUnsupportedAddress;
    // Any other domain, such as "HTTP", means a status came back, so the site received the
    // request.
    if (error.domain != QLatin1String("QNetworkReply"))
        return true;
    // Failures before the request could be sent.
    switch (error.code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return false;
    default:
        return true;
    }
}

QString SelvoDiskClient::failureText(const HttpError &error, const QString &act)
{
    static const QHash<QString, QString> kWhat{
        {QStringLiteral("get_list"), QStringLiteral("读取文件列表")},
        {QStringLiteral("get_disk_capacity"), QStringLiteral("读取网盘容量")},
        {QStringLiteral("insert"), QStringLiteral("新建文件夹")},
        {QStringLiteral("update_box"), QStringLiteral("重命名")},
        {QStringLiteral("get_floder_list"), QStringLiteral("读取文件夹列表")},
        {QStringLiteral("delete_box"), QStringLiteral("删除")},
        {QStringLiteral("get_recycle_delete"), QStringLiteral("彻底删除")},
        {QStringLiteral("get_recycle_back"), QStringLiteral("还原")},
        {QStringLiteral("recycle_delete_all"), QStringLiteral("清空回收站")},
        {QStringLiteral("search_box"), QStringLiteral("搜索")},
        {QStringLiteral("get_copy_confirm"), QStringLiteral("复制")},
        {QStringLiteral("get_move_confirm"), QStringLiteral("移动")},
        {QStringLiteral("user_buy"), QStringLiteral("读取已购文档")},
        {QStringLiteral("get_recycle"), QStringLiteral("读取回收站")},
        {QStringLiteral("upload"), QStringLiteral("上传文件")},
        {QStringLiteral("download"), QStringLiteral("获取下载地址")},
        {QStringLiteral("register"), QStringLiteral("将上传的文档存入网盘")},
    };
    // An act missing from the table gets a generic label but still carries the reason. "register"
    // is not counted by changesTheDrive, yet it gets the may-have-taken-effect wording as well.
    const QString what = kWhat.value(act, QStringLiteral("网盘请求"));
    // The site may have made the change before the answer was lost.
    if ((changesTheDrive(act) || act == QLatin1String("register")) && mayHaveReachedTheSite(error))
        return QStringLiteral("%1未能确认：%2。更改可能已在网盘生效。").arg(what, reasonText(error));
    return QStringLiteral("%1失败：%2。").arg(what, reasonText(error));
}

QString SelvoDiskClient::relistedText(const std::optional<HttpError> &relistFailure)
{
    // No failure means the replayed listing arrived and was answered to the page.
    if (!relistFailure)
        return QStringLiteral("列表已刷新以显示结果。");
    return QStringLiteral("列表未能刷新：%1。").arg(reasonText(*relistFailure));
}

void SelvoDiskClient::tellUnconfirmedChange(const QString &act, const HttpError &error)
{
    const QString text = failureText(error, act);
    // With no listing remembered yet, or no site configured, there is nothing to replay: the
    // failure is shown at once and the page is asked to reload.
    if (lastListing_.act.isEmpty() || !SiteSettings::hasSite()) {
        sink_.alert(text);
        sink_.answerPage(QStringLiteral("reload"), {});
        return;
    }
    // Told once the listing is in, so the words say what it shows.
    const Listing listing = lastListing_;
    QPointer<SelvoDiskClient> self(this);
    // Goes through request rather than send, so the replay does not overwrite lastListing_, and
    // its own failure only completes this alert instead of starting another relist.
    request(
        listing.act, listing.form, listing.keys,
        [self, text, reply = listing.reply](const QByteArray &body) {
            // The listing's own handler updates the page first; only then does the alert say that
            // the list shows the result.
            reply(body);
            if (self)
                self->sink_.alert(text + relistedText(std::nullopt));
        },
        [self, text](const HttpError &failure) {
            if (self)
                self->sink_.alert(text + relistedText(failure));
        });
}

bool SelvoDiskClient::changesTheDrive(const QString &act)
{
    static const QStringList kChanging{QStringLiteral("insert"),           QStringLiteral("update_box"),
                                       QStringLiteral("delete_box"),       QStringLiteral("get_recycle_delete"),
                                       QStringLiteral("get_recycle_back"), QStringLiteral("recycle_delete_all"),
                                       QStringLiteral("get_copy_confirm"), QStringLiteral("get_move_confirm")};
    // Exact match: "upload", "download", "register" and every reading act count as not changing
    // the drive.
    return kChanging.contains(act);
}

void SelvoDiskClient::getAct(const QString &act, const HttpParams &params, HttpSuccess success, HttpFailure failure)
{
    // Changing acts use the send-once GET so that a retry cannot repeat a change; reads may be
    // retried by the network layer.
    if (changesTheDrive(act))
        HttpTool::getOnceWithURL(apiUrl(), params, std::move(success), std::move(failure));
    else
        HttpTool::getWithURL(apiUrl(), params, std::move(success), std::move(failure));
}

void SelvoDiskClient::send(const QString &act, Form form, const Keys &keys,
                           std::function<void(const QByteArray &)> reply)
{
    // Without a site there is nobody to ask: say so instead of failing.
    if (!SiteSettings::hasSite()) {
        // Returns before anything is remembered or sent, so lastListing_ keeps its earlier value.
        sink_.alert(QString::fromUtf8(kNoSiteNotice));
        return;
    }
    static const QStringList kPageListings{QStringLiteral("get_list"), QStringLiteral("get_recycle"),
                                           QStringLiteral("user_buy"), QStringLiteral("search_box")};
    // Only these four page listings are kept for replay, and they are kept before the request goes
    // out. Because the reply callback is stored too, a replay answers the page with the same
    // callback name, folder and sort code.
    if (kPageListings.contains(act))
        lastListing_ = {act, form, keys, reply};
    QPointer<SelvoDiskClient> self(this);
    // The failure decides between a replay with a combined alert and a plain alert naming the act
    // and the reason.
    request(act, form, keys, std::move(reply), [self, act](const HttpError &error) {
        if (!self)
            return;
        // The listing shows what the drive holds now.
        if (changesTheDrive(act) && mayHaveReachedTheSite(error))
            self->tellUnconfirmedChange(act, error);
        else
            self->sink_.alert(failureText(error, act));
    });
}

void SelvoDiskClient::request(const QString &act, Form form, const Keys &keys,
                              std::function<void(const QByteArray &)> reply,
                              std::function<void(const HttpError &)> failed)
{
    // act and token come first, then the act's own keys in their given order.
    Keys all{{QStringLiteral("act"), act}, {QStringLiteral("token"), AccountTool::tokenID()}};
    all += keys;
    HttpParams params;
    if (form == Form::Wrapped) {
        // In the wrapped form every key, the token included, is packed into one base64 parameter;
        // the plain form below sends each as its own query parameter.
        params.insert(QStringLiteral("pelkin"), DocBase64::base64StringFromText(wrappedText(all)));
    } else {
        for (const auto &[key, value] : all)
            params.insert(key, value);
    }
    QPointer<SelvoDiskClient> self(this);
    getAct(
        act, params,
        [self, reply = std::move(reply)](const QByteArray &body) {
            if (self)
                reply(body);
        },
        [self, failed = std::move(failed)](const HttpError &error) {
            if (self)
                failed(error);
        });
}

void SelvoDiskClient::answerOrAlert(const QByteArray &body, const QString &methodString,
                                    const std::function<void(const QJsonObject &)> &answer)
{
    const std::optional<QJsonObject> reply = jsonObjectFromBody(body);
    // A body that is not a JSON object always shows the generic unreadable-reply alert, whatever
    // the act.
    if (!reply) {
        sink_.alert(kUnreadableReply);
        return;
    }
    const bool success = diskReplySucceeded(*reply);
    // Only a success with a callback name answers the page; every other case falls through to the
    // message.
    if (success && !methodString.isEmpty()) {
        answer(*reply);
        return;
    }
    // A success nobody is told of shows its message too, as refusals do.
    QString text = field(*reply, "message");
    // With no message, a success stays silent and a refusal shows the default failure text.
    if (text.isEmpty()) {
        if (success)
            return;
        text = kRefusedWithoutMessage;
    }
    sink_.alert(text);
}

// --------------------------------------------------------------- listing

DiskAllModel SelvoDiskClient::jsonStringToDiskAllModel(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // This covers the "" that decodedText gives for an undecodable body.
    if (!doc.isObject())
        return {};
    return DiskAllModel::initContentWithDic(doc.object());
}

QString SelvoDiskClient::diskAllModelToJSONString(const DiskAllModel &model)
{
    QJsonObject top;
    // Top-level fields the reply lacked are left out rather than written as null.
    auto put = [](QJsonObject &object, const char *key, const DiskValue &value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    put(top, "idList", model.idList);
    put(top, "nameList", model.nameList);
    put(top, "name", model.name);
    QJsonArray info;
    for (const DiskModel &item : model.infos) {
        QJsonObject object;
        for (const DiskModel::Field &f : DiskModel::kFields)
            object.insert(QLatin1String(f.key), (item.*f.member).value_or(QJsonValue(QJsonValue::Null)));
        info.append(object);
    }
    // "info" is always written, as [] when there are no items.
    top.insert(QStringLiteral("info"), info);
    put(top, "parent_id", model.parent_id);
    put(top, "time", model.time);
    return QString::fromUtf8(QJsonDocument(top).toJson(QJsonDocument::Compact));
}

// ------------------------------------------------------------------ acts

void SelvoDiskClient::displayDocsByParentID(const QString &parentID, const QString &sortType, const QString &page,
                                            const QString &, const QString &asyncLoadListId,
                                            const QString &methodString)
{
    // Only the folder id is sent; the page number and sort code are only echoed back in the
    // answer.
    send(QStringLiteral("get_list"), Form::Wrapped, {{QStringLiteral("id"), parentID}},
         [this, parentID, sortType, page, asyncLoadListId, methodString](const QByteArray &body) {
             // allModel_ is replaced even when there is no callback, and a body that fails to
             // decode leaves it empty.
             allModel_ = jsonStringToDiskAllModel(decodedText(body));
             // Sorted before serializing, so the page and allModel() see the same order.
             allModel_.sortArrWithSortType(sortType);
             if (!methodString.isEmpty())
                 sink_.answerPage(methodString, {diskAllModelToJSONString(allModel_), parentID, sortType, page,
                                                 kZero, asyncLoadListId});
         });
}

void SelvoDiskClient::getCapacityWithCallBackMethod(const QString &methodString, CapacityBlock doneBlock)
{
    send(QStringLiteral("get_disk_capacity"), Form::Wrapped, {},
         [this, methodString, doneBlock = std::move(doneBlock)](const QByteArray &body) {
             const std::optional<QJsonObject> reply = jsonObjectFromBody(body);
             // A reply that cannot be read or is refused is dropped silently: no doneBlock, no
             // answer and no alert.
             if (!reply || !diskReplySucceeded(*reply))
                 return;
             const QJsonValue countSize = reply->value(QStringLiteral("countSize"));
             const QJsonValue totalSize = reply->value(QStringLiteral("totalSize"));
             // The done callback may let the client go (an upload moving on).
             QPointer<SelvoDiskClient> self(this);
             if (doneBlock)
                 doneBlock(countSize, totalSize);
             if (self && !methodString.isEmpty())
                 sink_.answerPage(methodString, {diskAnswerText(countSize), diskAnswerText(totalSize)});
         });
}

void SelvoDiskClient::createFolderForRemoteWithFolderName(const QString &folderName, const QString &parentID,
                                                          const QString &methodString)
{
    // The name is decoded before sending, and type "1" marks the new item as a folder.
    const Keys keys{{QStringLiteral("name"), percentDecodedName(folderName)},
                    {QStringLiteral("parent_id"), parentID},
                    {QStringLiteral("type"), kOne}};
    send(QStringLiteral("insert"), Form::Wrapped, keys, [this, methodString](const QByteArray &body) {
        const std::optional<QJsonObject> reply = jsonObjectFromBody(body);
        // Refusals are silent here, unlike the acts that go through answerOrAlert.
        if (!reply || !diskReplySucceeded(*reply) || methodString.isEmpty())
            return;
        sink_.answerPage(methodString, {field(*reply, "name"), field(*reply, "last_id"), field(*reply, "time")});
    });
}

void SelvoDiskClient::renameFileForRemoteWithFileName(const QString &fileName, const QString &fileID,
                                                      const QString &methodString)
{
    // Decoded once, so the site receives and the page is answered with the same name.
    const QString name = percentDecodedName(fileName);
    const Keys keys{{QStringLiteral("name"), name}, {QStringLiteral("id"), fileID}, {QStringLiteral("type"), kOne}};
    send(QStringLiteral("update_box"), Form::Wrapped, keys, [this, name, fileID, methodString](const QByteArray &body) {
        const std::optional<QJsonObject> reply = jsonObjectFromBody(body);
        if (!reply || !diskReplySucceeded(*reply) || methodString.isEmpty())
            return;
        // The item id and name come from the request; the other values come from the reply.
        sink_.answerPage(methodString,
                         {field(*reply, "result"), fileID, name, field(*reply, "p_code"), field(*reply, "time")});
    });
}

void SelvoDiskClient::getFloderListByParentID(const QString &parentID, const QString &methodString)
{
    send(QStringLiteral("get_floder_list"), Form::Wrapped, {{QStringLiteral("id"), parentID}},
         [this, methodString](const QByteArray &body) {
             // Answers the picker, with "" when the body fails to decode.
             if (!methodString.isEmpty())
                 sink_.answerPicker(methodString, {decodedText(body)});
         });
}

void SelvoDiskClient::deleteFileByIDs(const QString &ids, const QString &callBackMethod)
{
    send(QStringLiteral("delete_box"), Form::Wrapped, {{QStringLiteral("id"), ids}},
         [this, ids, callBackMethod](const QByteArray &body) {
             // Capturing by reference is fine because answerOrAlert calls the lambda before it
             // returns.
             answerOrAlert(body, callBackMethod, [&](const QJsonObject &reply) {
                 sink_.answerPage(callBackMethod, {ids, field(reply, "result"), field(reply, "message")});
             });
         });
}

void SelvoDiskClient::deleteRecycleFileWithFileIdString(const QString &fileIdString, const QString &methodString)
{
    send(QStringLiteral("get_recycle_delete"), Form::Wrapped, {{QStringLiteral("id"), fileIdString}},
         [this, fileIdString, methodString](const QByteArray &body) {
             answerOrAlert(body, methodString, [&](const QJsonObject &reply) {
                 // Uses the same argument shape as clearRecycleWithMethodString, with ids and "0"
                 // here where that one passes "" and "1".
                 sink_.answerPage(methodString,
                                  {fileIdString, kZero, field(reply, "result"), field(reply, "message")});
             });
         });
}

void SelvoDiskClient::recoverFileWithFileIdString(const QString &fileIdString, const QString &methodString)
{
    send(QStringLiteral("get_recycle_back"), Form::Wrapped, {{QStringLiteral("id"), fileIdString}},
         [this, fileIdString, methodString](const QByteArray &body) {
             answerOrAlert(body, methodString, [&](const QJsonObject &reply) {
                 sink_.answerPage(methodString, {fileIdString, field(reply, "result"), field(reply, "message")});
             });
         });
}

void SelvoDiskClient::clearRecycleWithMethodString(const QString &methodString)
{
    send(QStringLiteral("recycle_delete_all"), Form::Wrapped, {}, [this, methodString](const QByteArray &body) {
        answerOrAlert(body, methodString, [&](const QJsonObject &reply) {
            sink_.answerPage(methodString, {QString(), kOne, field(reply, "result"), field(reply, "message")});
        });
    });
}

void SelvoDiskClient::searchListWithSearchKey(const QString &searchKey, const QString &methodString)
{
    // In the plain form, the keyword travels as its own query parameter next to act and token.
    send(QStringLiteral("search_box"), Form::Plain, {{QStringLiteral("keyword"), searchKey}},
         [this, methodString](const QByteArray &body) {
             if (!methodString.isEmpty())
                 sink_.answerPage(methodString, {decodedText(body)});
         });
}

void SelvoDiskClient::copyFileOptionWithIsCopyString(const QString &isCopyString, const QString &targertIdString,
                                                     const QString &originIdString, const QString &methodString)
{
    // Only exactly "1" copies; any other flag, "" included, moves.
    const QString act = isCopyString == kOne ? QStringLiteral("get_copy_confirm") : QStringLiteral("get_move_confirm");
    // The ids of the items being moved or copied go under "idList"; the destination folder goes
    // under "target_id".
    const Keys keys{{QStringLiteral("target_id"), targertIdString}, {QStringLiteral("idList"), originIdString}};
    send(act, Form::Plain, keys, [this, methodString](const QByteArray &body) {
        answerOrAlert(body, methodString, [&](const QJsonObject &reply) {
            // Success answers the picker, not the page; refusals are shown by answerOrAlert.
            sink_.answerPicker(methodString, {field(reply, "result"), field(reply, "message")});
        });
    });
}

void SelvoDiskClient::displayBuyDocWithPage(const QString &page, const QString &callBackMethod)
{
    // The page number is sent to the site and echoed back beside the decoded listing.
    send(QStringLiteral("user_buy"), Form::Wrapped, {{QStringLiteral("page"), page}},
         [this, page, callBackMethod](const QByteArray &body) {
             if (!callBackMethod.isEmpty())
                 sink_.answerPage(callBackMethod, {decodedText(body), page});
         });
}

void SelvoDiskClient::recycleWithSortType(const QString &, const QString &callBackMethod)
{
    // Sends no sort code; like the other page listings, it is remembered for replay.
    send(QStringLiteral("get_recycle"), Form::Wrapped, {}, [this, callBackMethod](const QByteArray &body) {
        if (!callBackMethod.isEmpty())
            sink_.answerPage(callBackMethod, {decodedText(body)});
    });
}

} // namespace qn
