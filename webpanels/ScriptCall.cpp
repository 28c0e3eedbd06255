/*
 * Builds the text of a script call that answers a hosted page. Each argument is turned into its
 * literal when it is made: text becomes an escaped JSON string, and a number becomes C-locale
 * fixed-point text. answerScript then joins the literals after a name that must be identifiers
 * joined by dots. A name that fails that check yields an empty script, which callers take as
 * nothing to run.
 */
#include "ScriptCall.h"

#include <QLocale>

namespace qn {

namespace {

bool isNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
}

bool isNamePart(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9');
}

// atStart is set at the beginning and after every dot, so "a.b" passes, while "", ".a", "a." and
// "a..b" fail: each has a dot, or the end of the name, where a name start is expected.
bool isScriptName(const QString &name)
{
    bool atStart = true;
    for (const QChar c : name) {
        if (atStart) {
            if (!isNameStart(c))
                return false;
            atStart = false;
        } else if (c == u'.') {
            atStart = true;
        } else if (!isNamePart(c)) {
            return false;
        }
    }
    return !atStart;
}

} // namespace

ScriptArgument::ScriptArgument(const QString &text) : literal_(jsonStringLiteral(text)) {}

ScriptArgument::ScriptArgument(const char *text) : ScriptArgument(QString::fromUtf8(text)) {}

ScriptArgument ScriptArgument::number(double value, int decimals)
{
    ScriptArgument argument;
    // Not a number or infinite would be a name in script, not a value.
    if (value != value || value > 1e300 || value < -1e300)
        value = 0;
    argument.literal_ = QLocale::c().toString(value, 'f', decimals);
    return argument;
}

QString jsonStringLiteral(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'/':
            // "</script>" must not close an enclosing script element.
            if (i > 0 && text.at(i - 1) == u'<')
                out += QLatin1String("\\/");
            else
                out += c;
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

QString answerScript(const QString &name, const QList<ScriptArgument> &arguments)
{
    if (!isScriptName(name))
        return {};
    QString script = name + u'(';
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            script += u',';
        script += arguments.at(i).literal();
    }
    script += u')';
    return script;
}

} // namespace qn
