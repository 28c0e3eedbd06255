#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace qn {

// Which of the two modal panels reads the command: the membership panel
// and the update panel share their words and their order of tests, and
// differ in a few rows.
enum class PanelKind { Membership, Update };

// One account value a "setToken" command stores, in the order the
// command gives them. A login flag is followed by its callback ("1" runs
// loginSuccess, "0" loginExit); LoginCheck is the membership panel's
// refresh of the user configuration after a bare token.
struct AccountStep {
    enum What { Token, LoginFlag, MemberId, LoginCheck };
    What what;
    QString value;
    friend bool operator==(const AccountStep &, const AccountStep &) = default;
};

// A command of a panel's page, with its arguments already picked from
// the array.
struct PanelCommand {
    enum Kind {
        SetToken, Vip, TokenWrong, Close, Download, CancelDownload, Copy,
        StartUpdate, CancelUpdate, OpenLocal, OpenDirectory
    };
    Kind kind;
    // SetToken: the values to store, in order, and the key of the flag.
    QList<AccountStep> steps;
    QString flagKey;
    // Vip: the days; Download: the address; Copy: the text.
    QString text;
};

// The script-message form: the body array [word, arguments…] tested row
// by row, the first matching row deciding. openFileSet: whether the owner
// set the callback that "openLocal" and "openDirectory" need. Nothing
// when no row matches, the body is not an array, or a row's work would be
// nothing (a close code other than 0, a tokenWrong code outside 1–3, a
// download without an address).
std::optional<PanelCommand> panelCommand(PanelKind kind, const QJsonValue &body, bool openFileSet);

// The legacy form "CppCall" with its four positional arguments; missing
// ones (or null, which is how the page's undefined arrives) are absent.
std::optional<PanelCommand> legacyPanelCommand(PanelKind kind, const QJsonArray &arguments);

// The text a page's value is stored as: texts as they are, numbers in
// decimal, flags 1 and 0; null, arrays and objects give nothing.
std::optional<QString> panelValueText(const QJsonValue &value);

} // namespace qn
