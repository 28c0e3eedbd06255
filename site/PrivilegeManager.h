#pragma once

#include "HttpTool.h"

#include <QByteArray>

#include <functional>

namespace qn {

// The server feature switch that decides whether the membership and
// cloud-drive entries show.
class PrivilegeManager {
public:
    PrivilegeManager() = delete;

    // Asks the site. Any reply that arrives switches the entries on: success
    // gets the bytes "1" whatever the reply holds. A failed request calls
    // failure with the error. Both run on the main thread, exactly once.
    static void showFunctionWithSuccess(std::function<void(const QByteArray &data)> success,
                                        std::function<void(const HttpError &error)> failure);
};

} // namespace qn
