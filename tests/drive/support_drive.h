/*
 * Records, in order, each answer the drive client gives to the page, the picker or an alert as a
 * Call, so tests compare the recorded list with Calls built by the page, picker and alert helpers;
 * gtest prints mismatches through PrintTo.
 */
#pragma once

// Helpers of the drive's tests: a sink that records each call.
#include "SelvoDiskClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QList>
#include <QString>
#include <QStringList>

#include <ostream>

namespace {

struct Call {
    enum Target { Page, Picker, Alert };
    Target target;
    QString function;
    QStringList arguments;

    bool operator==(const Call &) const = default;
};

inline void PrintTo(const Call &c, std::ostream *os)
{
    // Indexed by Target, so its order must follow the enum's.
    static const char *names[] = {"page", "picker", "alert"};
    *os << names[c.target] << ' ' << c.function.toStdString() << '(' << c.arguments.join("', '").toStdString()
        << ')';
}

inline Call page(const QString &f, const QStringList &args) { return {Call::Page, f, args}; }
inline Call picker(const QString &f, const QStringList &args) { return {Call::Picker, f, args}; }
inline Call alert(const QString &text) { return {Call::Alert, {}, {text}}; }

class RecordingSink : public qn::SelvoDiskAnswerSink {
public:
    void answerPage(const QString &function, const QStringList &arguments) override
    {
        calls.append(page(function, arguments));
    }
    void answerPicker(const QString &function, const QStringList &arguments) override
    {
        calls.append(picker(function, arguments));
    }
    // The qualifier reaches the free helper, which this member of the same name hides.
    void alert(const QString &text) override { calls.append(::alert(text)); }

    QList<Call> calls;
};

inline QJsonObject jsonObject(const QString &text)
{
    // Text that does not parse as a JSON object gives an empty object.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace
