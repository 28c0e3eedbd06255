/*
 * Builds the addresses of the web pages the main window opens, maps command words, decides whether
 * a panel may open, and exports the log. Reader page addresses are the configured base joined with
 * a path, plus the percent-encoded application version. copyLogFile streams the log in 64 KiB
 * chunks into a QSaveFile, so the target changes only when the copy is committed.
 */
#include "SitePages.h"

#include "AccountTool.h"
#include "OwnFiles.h"
#include "PageSet.h"
#include "SiteReplies.h"
#include "SiteSettings.h"
#include "WebPanels.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace qn {
namespace {

QString encoded(const QString &text)
{
    // Only unreserved characters survive unescaped, so a version containing "&" or "=" cannot
    // split the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString readerPage(const QString &path)
{
    const QString base = SiteSettings::readerBase();
    // An unset base yields "", which the header treats as a page that cannot be opened.
    if (base.isEmpty())
        return {};
    // Both paths already carry a query, so the version is appended with "&".
    return SiteSettings::join(base, path) + QStringLiteral("&client_version=") + encoded(applicationShortVersion());
}

} // namespace

CommandWord commandWord(const QString &word)
{
    static const struct {
        const char *word;
        CommandWord command;
    } table[] = {
        {"vip", CommandWord::Membership}, {"upd", CommandWord::Update},  {"set", CommandWord::Settings},
        {"fav", CommandWord::Favourites}, {"his", CommandWord::History}, {"box", CommandWord::Drive},
    };
    // Linear, exact and case-sensitive; any word not in the table, "VIP" for instance, gives None.
    for (const auto &row : table) {
        if (word == QLatin1String(row.word))
            return row.command;
    }
    return CommandWord::None;
}

bool mayOpenPanel(const PanelGuard &guard, bool checkPanels)
{
    // An open child window blocks the command whatever checkPanels says.
    if (guard.childWindowShown)
        return false;
    return !(checkPanels && guard.panelShown);
}

QString updatePageAddress()
{
    return VersionPanel::pageAddress(AccountTool::tokenID(), applicationShortVersion(),
                                     AccountTool::accountValue(AccountKeys::kNewVersion));
}

QString readerHomeAddress()
{
    return readerPage(QStringLiteral("/index.php?act=index_home&tag=client&platform=mac_client"));
}

QString readerHelpAddress()
{
    return readerPage(QStringLiteral("/index.php?act=client_help_info&platform=mac_client"));
}

QString manualAddress()
{
    if (SiteSettings::siteBase().isEmpty())
        return {};
    return SiteSettings::join(SiteSettings::siteBase(), QStringLiteral("/p-%1.html").arg(QLatin1String(kManualCode)));
}

QString cloudSearchPage(bool fullSearch)
{
    return pageSetFolder() + QLatin1Char('/') + QLatin1String(kSearchPageName) +
           (fullSearch ? QString() : QStringLiteral("?cc=0"));
}

LogExport copyLogFile(const QString &source, const QString &target)
{
    QFile in;
    // Any outcome other than Opened or Absent counts as a failure.
    switch (openOwnFile(in, source)) {
    case OwnFileOpen::Opened:
        break;
    case OwnFileOpen::Absent:
        return LogExport::NoLog;
    default:
        return LogExport::Failed;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return LogExport::Failed;
    QByteArray chunk;
    // An empty read ends the loop at end of file and also on a read error, which is why the error
    // is checked afterwards.
    while (!(chunk = in.read(1 << 16)).isEmpty()) {
        if (out.write(chunk) != chunk.size()) {
            // Discarding the pending write leaves any existing file at the target untouched.
            out.cancelWriting();
            return LogExport::Failed;
        }
    }
    if (in.error() != QFileDevice::NoError) {
        out.cancelWriting();
        return LogExport::Failed;
    }
    // The commit itself can still fail, for example when the rename does not succeed.
    return out.commit() ? LogExport::Copied : LogExport::Failed;
}

} // namespace qn
