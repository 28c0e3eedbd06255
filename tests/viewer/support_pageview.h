#pragma once

#include "fixture_documents.h"
#include "pdf_fixture.h"

#include <QImage>
#include <QString>

#include <QPointF>

#include <functional>
#include <vector>

class QAction;
class QMenu;

namespace qn {
class MuTextSelectView;
}

namespace qn::test {

// Writes a PDF of the given pages on the engine queue; fails the calling
// test on an engine error.
QString writePageViewPdf(const QString &path, const std::vector<qn_fx_page> &pages);

// Waits until every queued engine task has run and the main-thread steps
// they posted have been delivered.
void settleEngineQueue();

// The share of pixels in `area` (image pixels) for which pred holds.
double shareOfPixels(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &pred);
bool isDark(QRgb c);
bool isWhite(QRgb c);

// A drag over a text-selection overlay as the pointer makes it, between
// two page points: press, three moves, release.
void dragOver(MuTextSelectView *overlay, QPointF from, QPointF to);
// The item of that title in the menu or one of its submenus.
QAction *menuItem(QMenu *menu, const QString &title);

} // namespace qn::test
