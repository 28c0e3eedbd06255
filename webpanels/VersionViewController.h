#pragma once

#include "SitePanelController.h"

namespace qn {

// The update panel: the site's update page in the modal panel frame. It
// acts like the membership panel except where PanelKind::Update says
// otherwise: no log-in check, downloads used as given, no bookmark, and
// no final setPercent(100.00).
class VersionViewController : public SitePanelController {
    Q_OBJECT

public:
    explicit VersionViewController(QObject *parent = nullptr);

    // After a download: open the file (true) or show its folder (false).
    std::function<void(const QString &path, bool isLocal)> openpdf;

    // Stores the address only; the view's set-up loads it.
    void setUrl(const QString &address) { urlStr = address; }

    const std::optional<QString> &pdfurl() const { return lastFile_; }
    const std::optional<QString> &FinderUrl() const { return lastFolder_; }

    // "…?act=updateshow&token=…&current=…&new=…" on the account path; ""
    // without a site.
    static QString pageAddress(const QString &token, const QString &current, const QString &latest);

protected:
    const std::function<void(const QString &, bool)> &openFileBlock() const override { return openpdf; }
};

} // namespace qn
