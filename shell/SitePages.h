#pragma once

#include <QString>

namespace qn {

// The short words the header, the home screen and hosted pages send the
// main window; compared exactly.
enum class CommandWord { Membership, Update, Settings, Favourites, History, Drive, None };
CommandWord commandWord(const QString &word);

// What stands in the way of a command that lays a web panel over the
// window: a child window of the main window (a dialog), or a panel already
// laid over it.
struct PanelGuard {
    bool childWindowShown = false;
    bool panelShown = false;
};
// True when the command may go on; checkPanels says whether a shown panel
// stops it too.
bool mayOpenPanel(const PanelGuard &guard, bool checkPanels);

// The pages the main window opens. Every value put into an address is
// percent-encoded. Each is "" when the host it needs is not set.
// The update panel's page: token, our version, the latest version known.
QString updatePageAddress();
// The reader web site's home and help pages, with our version.
QString readerHomeAddress();
QString readerHelpAddress();
// The user manual's document page on the site.
QString manualAddress();
// Our own cloud-document search page; without the full search the page is
// asked for its limited form ("?cc=0").
QString cloudSearchPage(bool fullSearch);

inline constexpr const char *kManualCode = "2901698127658";
inline constexpr const char *kReaderHomeTitle = "Selvo阅读器-官网";
inline constexpr const char *kReaderHelpTitle = "Selvo阅读器-帮助";

// The diagnostic log's export.
inline constexpr const char *kLogExportName = "日志.log";
inline constexpr const char *kLogExportMessage = "选择路径去保存日志文件";
inline constexpr const char *kNoLogNotice = "还没有日志可以导出。";
inline constexpr const char *kLogExportFailedNotice = "日志导出失败，请换一个位置再试。";

enum class LogExport { Copied, NoLog, Failed };
// Copies the log to target byte for byte. A file already at target is
// replaced only once the whole copy is written, so a failure leaves it as
// it was.
LogExport copyLogFile(const QString &source, const QString &target);

} // namespace qn
