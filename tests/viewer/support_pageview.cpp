/*
 * Helpers for page-view tests. They write a PDF fixture, settle queued engine work together with
 * Qt's posted events, measure pixel shares in rendered images, drive a pointer drag over a
 * selection overlay, and open a controller while waiting for its first page and annotation store.
 * reopenWithOneAnnotation destroys the old controller and settles before opening the same file
 * again.
 */
#include "support_pageview.h"

#include "EngineGlobals.h"
#include "MuDocumentController.h"
#include "MuPageView.h"
#include "MuTextSelectView.h"
#include "PageGeometry.h"
#include "TestEnv.h"
#include "support_viewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <future>

namespace qn::test {

QString writePageViewPdf(const QString &path, const std::vector<qn_fx_page> &pages)
{
    return writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_pdf(ctx, file, pages.data(), int(pages.size()), nullptr, 0, err, errlen);
    });
}

void settleEngineQueue()
{
    // Twice: a completion may queue engine work (a drop) that posts again.
    for (int i = 0; i < 2; ++i) {
        drainEngineWork();
        QCoreApplication::processEvents();
        // Deferred deletes are sent explicitly, since processEvents alone does not deliver them; a
        // destroyed object's drop then reaches the next drain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    drainEngineWork();
    QCoreApplication::processEvents();
}

double shareOfPixels(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &pred)
{
    const QRect r = area.intersected(image.rect());
    // An area wholly outside the image gives 0 instead of dividing by zero. E.g. 25 matches in a
    // 10 x 10 area give 0.25.
    if (r.isEmpty())
        return 0;
    int hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            hits += pred(image.pixel(x, y)) ? 1 : 0;
    return double(hits) / (double(r.width()) * r.height());
}

bool isDark(QRgb c)
{
    // Each channel must be below 100; white needs all three at exactly 255, so anti-aliased edges
    // count as neither.
    return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100;
}

bool isWhite(QRgb c)
{
    return qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) == 255;
}

void dragOver(MuTextSelectView *overlay, QPointF from, QPointF to)
{
    const PageGeometry geometry(overlay->pageSize(), QSizeF(overlay->size()));
    const QPointF a = geometry.toWidget(from), b = geometry.toWidget(to);
    auto send = [overlay](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, overlay->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &event);
    };
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    // A move at the press point comes before the motion, then the midpoint, then the end.
    send(QEvent::MouseMove, a, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

MuPageView *openShownFirstPage(std::unique_ptr<MuDocumentController> &c, const QString &path, const QString &name)
{
    c.reset(MuDocumentController::initWithType_filename_path(QStringLiteral("local"), name, path, nullptr));
    showWithArea(c.get(), 900, 840);
    MuPageView *page = nullptr;
    // Only page 0's view with its overlay counts; page stays null when the wait gives up, and the
    // store is then not waited for.
    waitUntil([&] {
        for (MuPageViewBase *v : c->pageViews())
            if (auto *p = dynamic_cast<MuPageView *>(v); p && p->number() == 0 && p->textSelectView())
                page = p;
        return page != nullptr;
    });
    if (page && !waitForAnnotationStore(c.get()))
        return nullptr;
    return page;
}

bool waitForAnnotationStore(const MuDocumentController *c)
{
    return waitUntil([c] { return c->manager != nullptr; });
}

MuPageView *reopenWithOneAnnotation(std::unique_ptr<MuDocumentController> &c, const QString &path,
                                    const QString &name)
{
    // The old controller goes and its engine work settles before the same file is opened again.
    c.reset();
    settleEngineQueue();
    MuPageView *page = openShownFirstPage(c, path, name);
    if (!page || !waitUntil([&] { return page->textSelectView()->postilRects().size() == 1; }))
        return nullptr;
    settleEngineQueue();
    return page;
}

QAction *menuItem(QMenu *menu, const QString &title)
{
    // Depth-first in menu order: a submenu is searched before the actions after it, and the first
    // match wins.
    for (QAction *a : menu->actions()) {
        if (a->text() == title)
            return a;
        if (a->menu())
            if (QAction *inner = menuItem(a->menu(), title))
                return inner;
    }
    return nullptr;
}

} // namespace qn::test
