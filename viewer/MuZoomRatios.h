// The percentage texts of the zoom list with their scales. The fit modes
// and the "-" placeholder are not in it: callers handle those apart.
#pragma once

#include <QHash>
#include <QString>

namespace qn {

const QHash<QString, double> &zoomRatioTexts();

} // namespace qn
