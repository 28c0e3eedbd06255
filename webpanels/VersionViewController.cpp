/*
 * The update panel: a SitePanelController built with PanelKind::Update.
 */
#include "VersionViewController.h"

namespace qn {

VersionViewController::VersionViewController(QObject *parent) : SitePanelController(PanelKind::Update, parent) {}

} // namespace qn
