#pragma once

#include "SitePanelController.h"

namespace qn {

// The update panel: the site's update page in the modal panel frame. It
// acts like the membership panel except where PanelKind::Update says
// otherwise: no log-in check, downloads used as given, no bookmark, and
// no final setPercent(100.00).
class VersionViewController : public SitePanelController, public VersionPanel {
    Q_OBJECT

public:
    explicit VersionViewController(QObject *parent = nullptr);

    const std::optional<QString> &pdfurl() const override { return lastFile_; }
    const std::optional<QString> &FinderUrl() const override { return lastFolder_; }

protected:
    const std::function<void(const QString &, bool)> &openFileBlock() const override { return openpdf; }
};

} // namespace qn
