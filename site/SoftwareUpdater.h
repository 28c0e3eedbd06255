#pragma once

#include <QUrl>

namespace qn {

// What "check for updates" does here: the site's update page opens in the
// user's browser. Nothing is downloaded or run by the application.
class SoftwareUpdater {
public:
    SoftwareUpdater() = delete;

    // The update page with the running and the latest known version. The
    // login token stays out: the address goes to another program and its
    // history.
    static QUrl updatePageUrl();
    // Opens the update page; false when the desktop could not open it.
    static bool checkForUpdates();
};

} // namespace qn
