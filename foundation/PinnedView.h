#pragma once

class QWidget;

namespace qn {

// Lays view over the whole of host and keeps it there as host resizes, the
// way a panel is pinned to all four edges of a window's content. The view
// is shown and raised above host's other children. Taking the view out of
// host (a new parent, or none) ends the pinning.
void pinToAllEdges(QWidget *view, QWidget *host);

// The view lies in host, pinned or otherwise.
bool isLaidOver(const QWidget *view, const QWidget *host);

} // namespace qn
