#pragma once

#include "HttpTool.h"
#include "SiteReplies.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace qn {

class AppDelegate;

// What the start-up asks of the site: the start request and the server
// feature switch. The application delegate and the main window call the
// site only through this, so tests can hold replies back or answer them in
// any order.
class StartServices {
public:
    virtual ~StartServices() = default;

    // Sends the start request and returns at once. The reply handler stores
    // the account values and reports through the delegate's presenter
    // (alerts, the notice sheets on its main window).
    virtual void httpForStart(AppDelegate &delegate) = 0;

    // The server feature switch. Exactly one of the closures runs later, on
    // the main thread: success with the reply data, failure with the error.
    virtual void showFunctionWithSuccess(std::function<void(const QByteArray &data)> success,
                                         std::function<void(const HttpError &error)> failure) = 0;
};

// The site's own services: the launch start request of the site client,
// and PrivilegeManager's switch.
class SiteStartServices : public StartServices {
public:
    void httpForStart(AppDelegate &delegate) override;
    void showFunctionWithSuccess(std::function<void(const QByteArray &)> success,
                                 std::function<void(const HttpError &)> failure) override;
};

std::shared_ptr<StartServices> defaultStartServices();

} // namespace qn
