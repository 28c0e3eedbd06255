// A page crowded with annotations: where its records are looked for, and
// what a gesture on its overlay repaints (only what it changes, so its
// cost follows what it draws, not how many records the page holds).
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuPostilSectionModel.h"
#include "MuTextSelectView.h"
#include "PostilDrawing.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <random>

using qn::MuPostilSectionModel;
using qn::PostilSection;
namespace postil = qn::postil;

namespace {

const QSizeF kPage(600, 800);

PostilSection record(const QString &type, const QMap<QString, QString> &values)
{
    MuPostilSectionModel::Dictionary dic(values);
    dic.insert(QStringLiteral("type"), type);
    return MuPostilSectionModel::initContentWithDic(dic);
}

// Rectangles, ellipses, pen strokes, notes and highlights spread over the
// page, with a few records that reach far past it or are malformed.
QList<PostilSection> crowd(int count, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> x(-20, kPage.width()), y(-20, kPage.height()), size(0, 60);
    QList<PostilSection> out;
    for (int i = 0; i < count; ++i) {
        const QRectF box(x(gen), y(gen), size(gen), size(gen));
        const QString id = QString::number(5000 + i);
        const QString rect = postil::rectItem(box);
        switch (i % 7) {
        case 0:
            out.append(record("rectpostil", {{"id", id}, {"rect", rect}, {"maxrect", rect}, {"width", "3"}}));
            break;
        case 1:
            out.append(record("circlepostil", {{"id", id}, {"rect", rect}, {"maxrect", rect}}));
            break;
        case 2:
            out.append(record("penpostil", {{"id", id},
                                            {"points", postil::pointItem(box.topLeft()) + " | " +
                                                           postil::pointItem(box.bottomRight())},
                                            {"maxrect", rect},
                                            {"width", "12"}}));
            break;
        case 3:
            out.append(record("notepostil", {{"id", id}, {"rect", rect}, {"maxrect", rect}}));
            break;
        case 4:
            out.append(record("arrowLinePostil", {{"id", id},
                                                  {"points", postil::pointItem(box.topLeft()) + " | " +
                                                                 postil::pointItem(box.bottomRight())},
                                                  {"maxrect", rect}}));
            break;
        case 5:
            // Its maxrect far from its figure, and one over the whole page.
            out.append(record("highlight", {{"id", id},
                                            {"rect", rect},
                                            {"maxrect", postil::rectItem(i % 2 ? box.translated(300, 0)
                                                                                : QRectF(-50, -50, 900, 1000))}}));
            break;
        default:
            out.append(record("nosuchkind", {{"id", id}, {"rect", rect}, {"maxrect", rect}}));
            break;
        }
    }
    return out;
}

// The positions a look at every record finds: drawn area or first maxrect
// meeting the area.
QList<qsizetype> byWalkingAll(const QList<PostilSection> &sections, const QRectF &area)
{
    QList<qsizetype> out;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        if (!qn::postil::isKnownKind(sections[i]->sectionName))
            continue;
        QRectF a = postil::drawnArea(*sections[i]);
        const QRectF hit = postil::firstMaxRect(*sections[i]).normalized();
        if (!hit.isNull())
            a |= hit;
        if (a.isNull())
            continue;
        const bool meets = area.width() <= 0 || area.height() <= 0
                               ? a.left() <= area.left() && area.left() <= a.right() && a.top() <= area.top() &&
                                     area.top() <= a.bottom()
                               : a.intersects(area);
        if (meets)
            out.append(i);
    }
    return out;
}

// Every painted part of a widget, in its own pixels.
struct PaintLog : QObject {
    QRegion painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

qint64 areaOf(const QRegion &region)
{
    qint64 area = 0;
    for (const QRect &r : region)
        area += qint64(r.width()) * r.height();
    return area;
}

} // namespace

// The index finds what a look at every record finds, for areas over the
// page, at its edges, past it and of no size, after a rebuild and after
// records appended one by one.
TEST(PageIndex, FindsWhatAWalkOverEveryRecordFinds)
{
    const QList<PostilSection> sections = crowd(700, 3);
    postil::PageIndex rebuilt;
    rebuilt.rebuild(sections, kPage);
    postil::PageIndex grown;
    grown.rebuild({}, kPage);
    for (const PostilSection &s : sections)
        grown.append(s);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> x(-100, 700), y(-100, 900), size(0, 120);
    QList<QRectF> areas{QRectF(0, 0, 600, 800), QRectF(-500, -500, 100, 100), QRectF(590, 790, 40, 40),
                        QRectF(300, 400, 0, 0), QRectF(0, 0, 0, 0), QRectF(599.5, 10, 0, 0)};
    for (int i = 0; i < 300; ++i)
        areas.append(QRectF(x(gen), y(gen), size(gen), i % 3 ? size(gen) : 0));
    for (const QRectF &area : areas) {
        SCOPED_TRACE(postil::rectItem(area).toStdString());
        const QList<qsizetype> expected = byWalkingAll(sections, area);
        EXPECT_EQ(rebuilt.near(area), expected);
        EXPECT_EQ(grown.near(area), expected);
    }
}

// What a press, a pen stroke, a drag with a shape tool, a record added by
// the tool and a record handed over in the page's list repaint on a page
// of 5,000 records: only around what changed. A press that changes
// nothing repaints nothing.
TEST(AnnotationGestures, AGestureRepaintsOnlyWhatItChanges)
{
    QWidget window;
    window.resize(int(kPage.width()), int(kPage.height()));
    auto *overlay = new qn::MuTextSelectView(nullptr, kPage, &window);
    overlay->setGeometry(window.rect());
    QList<PostilSection> sections = crowd(5000, 5);
    overlay->updateTextSelectViewWithRects(sections);
    window.show();
    settle();
    PaintLog log;
    overlay->installEventFilter(&log);
    const qint64 whole = qint64(overlay->width()) * overlay->height();
    qn::MuPostilConfig &config = qn::MuPostilConfig::defaultConfig();
    const unsigned toolBefore = config.postilConfigType();
    const auto send = [&](QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, overlay->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &event);
        settle();
    };

    // A plain click where nothing is selected changes nothing.
    config.setPostilConfigType(qn::kPostilNone);
    send(QEvent::MouseButtonPress, {300, 300});
    send(QEvent::MouseButtonRelease, {300, 300});
    EXPECT_TRUE(log.painted.isEmpty()) << areaOf(log.painted);

    // A pen stroke: each step repaints around its segment.
    config.setPostilConfigType(qn::kPostilPen);
    config.setStrokesWidthStr("2.0");
    send(QEvent::MouseButtonPress, {100, 100});
    for (int i = 1; i <= 10; ++i) {
        log.painted = QRegion();
        send(QEvent::MouseMove, {100.0 + 10 * i, 100.0 + 4 * i});
        EXPECT_FALSE(log.painted.isEmpty());
        EXPECT_TRUE(QRect(80, 70, 70 + 10 * i, 70 + 4 * i).contains(log.painted.boundingRect()))
            << i << " " << log.painted.boundingRect().x() << "," << log.painted.boundingRect().y() << " "
            << log.painted.boundingRect().width() << "x" << log.painted.boundingRect().height();
    }
    log.painted = QRegion();
    send(QEvent::MouseButtonRelease, {200, 140});
    EXPECT_TRUE(overlay->strokes().isEmpty());
    EXPECT_LT(areaOf(log.painted), whole / 20);

    // A rectangle dragged out: old and new previews, no more.
    config.setPostilConfigType(qn::kPostilRectangle);
    send(QEvent::MouseButtonPress, {400, 500});
    send(QEvent::MouseMove, {420, 520});
    log.painted = QRegion();
    send(QEvent::MouseMove, {450, 540});
    EXPECT_TRUE(QRect(380, 480, 90, 80).contains(log.painted.boundingRect()));
    send(QEvent::MouseButtonRelease, {450, 540});

    // A record added, as the tools add theirs, and a list with one more.
    config.setPostilConfigType(qn::kPostilNone);
    log.painted = QRegion();
    const PostilSection added = record("rectpostil", {{"id", "1"}, {"rect", "50 600 30 20"}, {"maxrect", "50 600 30 20"}});
    overlay->updateTextSelectViewWithSectionModel(added);
    settle();
    EXPECT_TRUE(QRect(30, 580, 70, 60).contains(log.painted.boundingRect()));
    sections.append(added);
    sections.append(record("circlepostil", {{"id", "2"}, {"rect", "500 50 20 20"}, {"maxrect", "500 50 20 20"}}));
    log.painted = QRegion();
    overlay->updateTextSelectViewWithRects(sections);
    settle();
    EXPECT_TRUE(QRect(480, 30, 60, 60).contains(log.painted.boundingRect()));
    // A record removed from the middle: its place only.
    const QRectF gone = postil::drawnArea(*sections[2000]);
    sections.removeAt(2000);
    log.painted = QRegion();
    overlay->updateTextSelectViewWithRects(sections);
    settle();
    EXPECT_TRUE(gone.toAlignedRect().adjusted(-3, -3, 3, 3).contains(log.painted.boundingRect()));
    // And the hit test sees the list as it is now.
    EXPECT_TRUE(overlay->isContainsPoint({60, 610}));
    config.setPostilConfigType(toolBefore);
}
