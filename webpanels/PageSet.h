#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace qn {

// The page set shipped with the application ("SelvoDisk.bundle": our
// search page, the drive's pages and the picker), installed beside the
// binary. Tests point it elsewhere.
QString pageSetFolder();
// An empty path goes back to the folder beside the binary.
void setPageSetFolder(const QString &path);

inline constexpr const char *kPageSetName = "SelvoDisk.bundle";
inline constexpr const char *kSearchPageName = "search_vexto.html";

// The file address of a page of the set, with an optional query.
QUrl pageSetFileUrl(const QString &pageName, const QString &query = {});

// A file address that lies inside the page set (links resolved).
bool isPageSetFile(const QUrl &url);

// What a web-page tab loads for its stored address: our own search page
// for any address naming "SelvoDisk.bundle/search_vexto.html" (with
// "?cc=0" kept when the address has it; the folder written in the address
// is never used), else the address itself when it is an absolute http or
// https address. Anything else loads nothing.
std::optional<QUrl> webTabAddress(const QString &address);

} // namespace qn
