/*
 * Makes the application's single web profile lazily, on the first call, after the shared graphics
 * context exists.
 */
#include "WebProfile.h"

#include "AppPaths.h"
#include "WebGraphics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWebEngineProfile>

namespace qn {

namespace {

bool &offTheRecord()
{
    static bool value = false;
    return value;
}

} // namespace

// Takes effect only before the first sharedWebProfile call; the profile is made once and never
// re-checked.
void useOffTheRecordWebProfile()
{
    offTheRecord() = true;
}

QWebEngineProfile *sharedWebProfile()
{
    static QWebEngineProfile *profile = [] {
        // The graphics context must exist before the first web engine object, and this profile is
        // that object.
        startWebGraphics();
        QWebEngineProfile *made = nullptr;
        if (offTheRecord()) {
            // Nameless, so nothing is kept on disk.
            made = new QWebEngineProfile(QCoreApplication::instance());
        } else {
            made = new QWebEngineProfile(QStringLiteral("quillnest"), QCoreApplication::instance());
            // The folder sits beside the cache folder, not inside it: "/d/Cache" gives
            // "/d/WebProfile".
            const QString folder = QFileInfo(cacheFolder()).absolutePath() + QStringLiteral("/WebProfile");
            QDir().mkpath(folder);
            made->setPersistentStoragePath(folder);
            made->setCachePath(folder + QStringLiteral("/Cache"));
            made->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        }
        return made;
    }();
    return profile;
}

} // namespace qn
