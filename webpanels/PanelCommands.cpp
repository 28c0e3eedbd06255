/*
 * Turns a panel page's JSON array into one PanelCommand. panelCommand() handles the script-message
 * body and legacyPanelCommand() handles the positional "CppCall" arguments. Both run a fixed
 * sequence of tests in which the first matching row decides. A row that matches but whose argument
 * is unusable returns nothing; later rows are not tried. The helpers check words, gather
 * AccountSteps from the values that can be stored, and validate codes so that a command is built
 * only when it would do something.
 */
#include "PanelCommands.h"

#include "AccountTool.h"
#include "SiteReplies.h"
#include "TextHelpers.h"

namespace qn {

namespace {

const QString kSetToken = QStringLiteral("setToken");

bool isWord(const QJsonValue &value, const QString &word)
{
    // A non-text value never matches, so a number or null never counts as a word.
    return value.isString() && value.toString() == word;
}

bool hasWord(const QJsonArray &array, const QString &word)
{
    for (const QJsonValue &value : array) {
        if (isWord(value, word))
            return true;
    }
    return false;
}

bool firstWord(const QJsonArray &array, const QString &word)
{
    // An empty array never has a first word.
    return !array.isEmpty() && isWord(array.at(0), word);
}

PanelCommand command(PanelCommand::Kind kind, const QString &text = {})
{
    // Aggregate order is kind, steps, flagKey, text; only kind and text are filled here.
    PanelCommand c{kind, {}, {}, text};
    return c;
}

// Adds the step when the value is there; an absent value is skipped.
void addStep(QList<AccountStep> &steps, AccountStep::What what, const QJsonValue &value)
{
    // Only texts, numbers and booleans are stored; null, undefined, arrays and objects add no
    // step.
    if (const std::optional<QString> text = panelValueText(value))
        steps.append(AccountStep{what, *text});
}

std::optional<PanelCommand> setToken(QList<AccountStep> steps, const QString &flagKey)
{
    // A setToken with no storable value yields no command; for example ["setToken", null] does
    // nothing.
    if (steps.isEmpty())
        return std::nullopt;
    PanelCommand c = command(PanelCommand::SetToken);
    c.steps = std::move(steps);
    c.flagKey = flagKey;
    return c;
}

// A code the page sent: a number, or a text that is one whole number.
std::optional<long long> codeOf(const QJsonValue &value)
{
    // Numbers pass as they are; a text passes only when pxm_isPureInt accepts it, and other types
    // give nothing.
    if (value.isDouble() || (value.isString() && pxm_isPureInt(value.toString())))
        return integerValueOfJson(value);
    return std::nullopt;
}

std::optional<PanelCommand> tokenWrong(const QJsonValue &code)
{
    const std::optional<long long> n = codeOf(code);
    // Only 1, 2 and 3 produce the command; 0, 4 or a missing code give nothing.
    if (!n || *n < 1 || *n > 3)
        return std::nullopt;
    return command(PanelCommand::TokenWrong);
}

std::optional<PanelCommand> closeWith(const QJsonValue &code)
{
    // An absent code compares unequal to 0 and gives nothing; only a code of exactly 0 closes,
    // whether sent as the number 0 or as a text that passes codeOf.
    if (codeOf(code) != 0)
        return std::nullopt;
    return command(PanelCommand::Close);
}

std::optional<PanelCommand> download(const QString &address)
{
    // An empty address covers a value with no text too, because callers pass value_or(QString()).
    if (address.isEmpty())
        return std::nullopt;
    return command(PanelCommand::Download, address);
}

// A command whose argument is a text (days, the text to copy); nothing
// without one.
std::optional<PanelCommand> withText(PanelCommand::Kind kind, const QJsonValue &value)
{
    const std::optional<QString> text = panelValueText(value);
    if (!text)
        return std::nullopt;
    return command(kind, *text);
}

// The words that stand first and take no argument. Each needs its own
// first element, so their order among themselves does not matter.
std::optional<PanelCommand> plainWord(const QJsonValue &first, bool openFileSet)
{
    static const struct {
        QString word;
        PanelCommand::Kind kind;
        bool needsOpenFile;
    } kWords[] = {
        {QStringLiteral("cancelDownload"), PanelCommand::CancelDownload, false},
        {QStringLiteral("startUpdate"), PanelCommand::StartUpdate, false},
        {QStringLiteral("cancelUpdate"), PanelCommand::CancelUpdate, false},
        {QStringLiteral("openLocal"), PanelCommand::OpenLocal, true},
        {QStringLiteral("openDirectory"), PanelCommand::OpenDirectory, true},
    };
    for (const auto &w : kWords) {
        // openLocal and openDirectory match only when openFileSet is true; the other three words
        // match regardless.
        if (isWord(first, w.word) && (openFileSet || !w.needsOpenFile))
            return command(w.kind);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> panelValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
    case QJsonValue::Double:
    case QJsonValue::Bool:
        // The conversion itself is AccountTool's; this only limits which types reach it.
        return AccountTool::textOfValue(value);
    default:
        return std::nullopt;
    }
}

std::optional<PanelCommand> panelCommand(PanelKind kind, const QJsonValue &body, bool openFileSet)
{
    if (!body.isArray())
        return std::nullopt;
    const QJsonArray a = body.toArray();
    const qsizetype n = a.size();
    // With at least two elements every row below can read a.at(1) safely.
    if (n < 2)
        return std::nullopt;
    const bool membership = kind == PanelKind::Membership;

    // A bare token, the word anywhere.
    if (n == 2 && hasWord(a, kSetToken)) {
        QList<AccountStep> steps;
        addStep(steps, AccountStep::Token, a.at(1));
        // The membership panel's LoginCheck follows only a token that was actually stored.
        if (membership && !steps.isEmpty())
            steps.append(AccountStep{AccountStep::LoginCheck, {}});
        return setToken(steps, {});
    }
    // Word, token, flag, member id.
    if (n == 4 && firstWord(a, kSetToken)) {
        QList<AccountStep> steps;
        addStep(steps, AccountStep::Token, a.at(1));
        addStep(steps, AccountStep::LoginFlag, a.at(2));
        addStep(steps, AccountStep::MemberId, a.at(3));
        // The four-element forward form stores its flag under a different key for each panel.
        return setToken(steps, membership ? AccountKeys::kIsLogin : AccountKeys::kIfLoginNew);
    }
    // Member id, flag, word, token.
    if (n == 4 && isWord(a.at(2), kSetToken)) {
        QList<AccountStep> steps;
        addStep(steps, AccountStep::MemberId, a.at(0));
        addStep(steps, AccountStep::LoginFlag, a.at(1));
        addStep(steps, AccountStep::Token, a.at(3));
        return setToken(steps, AccountKeys::kIfLoginNew);
    }
    // "vip" and "tokenWrong" match anywhere in the array in both panels, but their argument is
    // always the second element.
    if (hasWord(a, QStringLiteral("vip")))
        return withText(PanelCommand::Vip, a.at(1));
    if (hasWord(a, QStringLiteral("tokenWrong")))
        return tokenWrong(a.at(1));
    const QString closeWord = QStringLiteral("close");
    // The membership panel accepts "close" anywhere; the update panel accepts it only as the first
    // element.
    if (membership ? hasWord(a, closeWord) : firstWord(a, closeWord))
        return closeWith(a.at(1));
    const QString downloadWord = QStringLiteral("download");
    if (membership && hasWord(a, downloadWord)) {
        // The address is the first text that holds "http", wherever it stands.
        for (const QJsonValue &value : a) {
            if (value.isString() && value.toString().contains(QLatin1String("http")))
                return download(value.toString());
        }
        return std::nullopt;
    }
    // The update panel takes the second element's text, and an empty or missing one gives nothing.
    if (!membership && firstWord(a, downloadWord))
        return download(panelValueText(a.at(1)).value_or(QString()));
    if (firstWord(a, QStringLiteral("copy")))
        return withText(PanelCommand::Copy, a.at(1));
    return plainWord(a.at(0), openFileSet);
}

std::optional<PanelCommand> legacyPanelCommand(PanelKind kind, const QJsonArray &arguments)
{
    // QJsonArray::at() beyond the end yields undefined, so missing arguments are skipped by
    // addStep and panelValueText.
    const QJsonValue first = arguments.at(0);
    const QJsonValue second = arguments.at(1);
    const QJsonValue third = arguments.at(2);
    const QJsonValue fourth = arguments.at(3);
    const bool membership = kind == PanelKind::Membership;

    if (isWord(first, kSetToken)) {
        QList<AccountStep> steps;
        addStep(steps, AccountStep::Token, second);
        // In this form LoginCheck comes right after the token, before the flag and member id, and
        // the flag key is kIfLoginNew for both panels.
        if (membership && panelValueText(second))
            steps.append(AccountStep{AccountStep::LoginCheck, {}});
        addStep(steps, AccountStep::LoginFlag, third);
        addStep(steps, AccountStep::MemberId, fourth);
        return setToken(steps, AccountKeys::kIfLoginNew);
    }
    if (isWord(third, kSetToken)) {
        QList<AccountStep> steps;
        addStep(steps, AccountStep::Token, fourth);
        addStep(steps, AccountStep::LoginFlag, second);
        addStep(steps, AccountStep::MemberId, first);
        return setToken(steps, AccountKeys::kIfLoginNew);
    }
    if (isWord(first, QStringLiteral("vip")))
        return withText(PanelCommand::Vip, second);
    if (isWord(first, QStringLiteral("close"))) {
        // A legacy close without a code closes unconditionally; with a code, only 0 closes.
        if (second.isUndefined() || second.isNull())
            return command(PanelCommand::Close);
        return closeWith(second);
    }
    if (isWord(first, QStringLiteral("download")))
        return download(panelValueText(second).value_or(QString()));
    if (isWord(first, QStringLiteral("copy")))
        return withText(PanelCommand::Copy, second);
    // The open commands: the panel skips them when its owner set no callback.
    return plainWord(first, true);
}

} // namespace qn
