#pragma once

#include <QList>
#include <QString>

namespace qn {

// One argument of an answer script: a text becomes a JSON string literal,
// so nothing a page or the site sent can end the literal early; a number
// is written locale-free with a fixed count of decimals.
class ScriptArgument {
public:
    ScriptArgument(const QString &text);
    ScriptArgument(const char *text);
    static ScriptArgument number(double value, int decimals);

    const QString &literal() const { return literal_; }

private:
    ScriptArgument() = default;
    QString literal_;
};

// The script that answers a hosted page: "name(a,b,…)". Empty (nothing is
// to be evaluated) when the name is absent or empty, or is not a plain
// script name (identifiers joined by dots), since the name comes from the
// page and is placed before the parentheses unquoted.
QString answerScript(const QString &name, const QList<ScriptArgument> &arguments = {});

// The text as a JSON string literal that is also safe inside an HTML
// script element: quotes, backslashes, control characters, U+2028,
// U+2029 and "</" are escaped.
QString jsonStringLiteral(const QString &text);

} // namespace qn
