#include "WebPanels.h"

#include "AccountTool.h"
#include "NoticeSheet.h"
#include "SiteSettings.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <dlfcn.h>

namespace qn {

QString SitePanel::membershipAddress()
{
    if (!SiteSettings::hasSite())
        return {};
    // The token is site-codec text: its "+", "/" and "=" must reach the
    // site as they are, not as a space or a field separator.
    return SiteSettings::accountApiUrl() + QStringLiteral("?act=vip_open&token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(AccountTool::tokenID())) +
           QStringLiteral("&if_check_remote_login=1");
}

QString VersionPanel::pageAddress(const QString &token, const QString &current, const QString &latest)
{
    if (!SiteSettings::hasSite())
        return {};
    const auto encoded = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    return SiteSettings::accountApiUrl() + QStringLiteral("?act=updateshow&token=%1&current=%2&new=%3")
                                               .arg(encoded(token), encoded(current), encoded(latest));
}

namespace {

using Entry = WebPanelFactory *(*)();

struct Loaded {
    WebPanelFactory *factory = nullptr;
    QString failure; // why the module could not be loaded
};

Loaded load()
{
    // Linked in (the tests): already there.
    if (auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, QN_WEB_PANELS_ENTRY)))
        return {entry(), {}};
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libquillnest-web.so"));
    // Bound at once, so a module that does not fit this binary fails here
    // and not at its first call.
    void *module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return {nullptr, QString::fromLocal8Bit(dlerror())};
    if (auto entry = reinterpret_cast<Entry>(dlsym(module, QN_WEB_PANELS_ENTRY)))
        return {entry(), {}};
    return {nullptr, path + QStringLiteral(": no entry point")};
}

} // namespace

WebPanelFactory *webPanels()
{
    // Tried once: a module that failed stays failed for this run, and each
    // page asked for says so.
    static const Loaded loaded = load();
    if (!loaded.factory) {
        qWarning().noquote() << "web panels:" << loaded.failure;
        showNoticeSheet(QApplication::activeWindow(),
                        QStringLiteral("网页组件无法加载，网页不能显示。\n%1").arg(loaded.failure));
    }
    return loaded.factory;
}

} // namespace qn
