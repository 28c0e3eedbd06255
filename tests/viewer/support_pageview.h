#pragma once

#include "fixture_documents.h"
#include "pdf_fixture.h"

#include <QImage>
#include <QString>

#include <QPointF>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace qn {
class MuDocumentController;
class MuPageView;
class MuTextSelectView;
} // namespace qn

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
// Opens the local document at path (titled name) in a new controller in c,
// shown with a 900 x 840 document area; the view of its first page once
// that page has its overlay, or null.
MuPageView *openShownFirstPage(std::unique_ptr<MuDocumentController> &c, const QString &path, const QString &name);
// Closes the document and opens it again, its first page shown once the
// one annotation stored on it has been handed over and drawn; none when
// that does not happen.
MuPageView *reopenWithOneAnnotation(std::unique_ptr<MuDocumentController> &c, const QString &path,
                                    const QString &name);
// Waits until the controller has its annotation store in (it is read off
// the main thread); false when it does not come.
bool waitForAnnotationStore(const MuDocumentController *c);
// The item of that title in the menu or one of its submenus.
QAction *menuItem(QMenu *menu, const QString &title);

} // namespace qn::test
