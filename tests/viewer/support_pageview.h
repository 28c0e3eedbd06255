#pragma once

#include "fixture_documents.h"
#include "pdf_fixture.h"

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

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

} // namespace qn::test
