#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace qn {

class AppDelegate;

// What the start-up asks of the site client: the start request and the
// server feature switch. The application delegate and the main window call
// the site only through this, so the site client plugs in its own and tests
// a fake.
class StartServices {
public:
    virtual ~StartServices() = default;

    // Sends the start request and returns at once. The reply handler stores
    // the account values and reports through the delegate (showAlert, the
    // notice sheets on its main window).
    virtual void httpForStart(AppDelegate &delegate) = 0;

    // The server feature switch. Exactly one of the closures runs later, on
    // the main thread: success with the reply data, failure with the error.
    virtual void showFunctionWithSuccess(std::function<void(const QByteArray &data)> success,
                                         std::function<void(const QString &error)> failure) = 0;
};

// Temporary placeholder until the site client's start services land: it
// sends nothing and never answers.
class PlaceholderStartServices : public StartServices {
public:
    void httpForStart(AppDelegate &) override {}
    void showFunctionWithSuccess(std::function<void(const QByteArray &)>, std::function<void(const QString &)>) override {}
};

std::shared_ptr<StartServices> defaultStartServices();

// The integer value of a reply text as the site's clients read it: blanks,
// an optional sign, then decimal digits up to the first other character;
// 0 when there is no number.
long long integerValueOfText(const QString &text);

} // namespace qn
