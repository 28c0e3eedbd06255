#pragma once

#include <QString>

namespace qn {

class Defaults;

// Remembers the files the user picked, under their exact path text in the
// user defaults, with the same calls a sandboxed build needs to reopen them.
// There is no sandbox here: saving succeeds for an existing path, and
// starting access succeeds where a bookmark was saved. Main thread only.
class PXMScopedBookMark {
public:
    static PXMScopedBookMark *defaultShareBookmark();
    // A layer over another defaults store (tests).
    explicit PXMScopedBookMark(Defaults &defaults);

    bool saveOpenFileToBookmarkWithFilePath(const QString &path);
    bool bookmarkStartAccessingSecurityScopedResourceWithFilePath(const QString &path);
    bool bookmarkStopAccessingSecurityScopedResourceWithFilePath(const QString &path);
    bool removeFileBookmarkInfoWithFilePath(const QString &path);

private:
    bool resolves(const QString &path) const;

    Defaults &defaults_;
};

} // namespace qn
