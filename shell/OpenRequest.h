#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace qn {

// Where one open request goes: an online document by its site code, a
// local file by its path, or nowhere.
// A link that names no usable document is NoDocument: it opens nothing
// and says so.
struct OpenRoute {
    enum Kind { Nothing, Pid, FilePath, NoDocument };
    Kind kind = Nothing;
    QString value;
    bool operator==(const OpenRoute &) const = default;
};

// Routes an open request the way the application delegate receives it:
// a list of paths, a list of URLs or one path. Only the first item counts.
// A "pelkin://" link carries the site codec's text of a document address;
// it yields a site code of ASCII digits or NoDocument, never a local path.
// Links belong in the path list as text: a URL object folds the case of
// what it takes for a host, and the codec text is case-sensitive.
OpenRoute routeOpenRequest(const std::optional<QStringList> &paths, const std::optional<QList<QUrl>> &urls,
                           const std::optional<QString> &filename);

// The text between the last "p-" before the first ".html" and that
// ".html"; absent when there is none.
std::optional<QString> codeBetweenPAndHtml(const QString &address);

// Decodes the part of a link after "pelkin://"; absent when it does not
// decode to text.
std::optional<QString> decodeLinkPayload(const QString &payload);

} // namespace qn
