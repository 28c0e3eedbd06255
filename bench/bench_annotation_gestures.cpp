// Main-thread time of the gestures on a page's overlay as its annotations
// grow, beside the same gestures on the same page without annotations.
//
//   bench_annotation_gestures [--records N] [--runs N]
//
// A letter page at zoom 2 (1224 x 1584 pixels, offscreen) holds N records
// (default 10,000): rectangles, ellipses and pen strokes of five points
// spread over the page. Each figure is the time from the first event of a
// gesture until the overlay has painted what it asked for:
//  - click: a press and a release away from any record, no tool;
//  - stroke: a press, ten moves and a release with the pen, each event
//    followed by the paint it asked for;
//  - addition: one record more handed to the overlay, then its paint.
// The reference is the same gesture on the page with no record: what a
// gesture costs past its own drawing is the difference.
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuPostilSectionModel.h"
#include "MuTextSelectView.h"
#include "PostilDrawing.h"
#include "bench_figures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {

const QSizeF kPage(612, 792);
constexpr double kZoom = 2.0;

qn::PostilSection record(int i, std::mt19937 &gen)
{
    std::uniform_real_distribution<double> x(20, kPage.width() - 60), y(20, kPage.height() - 60), size(4, 40);
    const double left = x(gen), top = y(gen), w = size(gen), h = size(gen);
    qn::MuPostilSectionModel::Dictionary dic;
    dic.insert(QStringLiteral("id"), QString::number(1000000 + i));
    dic.insert(QStringLiteral("page"), QStringLiteral("1"));
    const QString box = qn::postil::rectItem(QRectF(left, top, w, h));
    dic.insert(QStringLiteral("maxrect"), box);
    switch (i % 3) {
    case 0:
        dic.insert(QStringLiteral("type"), QStringLiteral("rectpostil"));
        dic.insert(QStringLiteral("rect"), box);
        break;
    case 1:
        dic.insert(QStringLiteral("type"), QStringLiteral("circlepostil"));
        dic.insert(QStringLiteral("rect"), box);
        break;
    default: {
        dic.insert(QStringLiteral("type"), QStringLiteral("penpostil"));
        QStringList points;
        for (int p = 0; p < 5; ++p)
            points.append(qn::postil::pointItem(QPointF(left + w * p / 4, top + h * ((p % 2) ? 1 : 0))));
        dic.insert(QStringLiteral("points"), points.join(QStringLiteral(" | ")));
        break;
    }
    }
    return qn::MuPostilSectionModel::initContentWithDic(dic);
}

// Runs the events posted so far, paints included.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void send(QWidget *to, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, to->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
    settle();
}

struct Page {
    QWidget window;
    qn::MuTextSelectView *overlay;
    QList<qn::PostilSection> sections;
    int next = 0;

    explicit Page(int records)
    {
        window.resize(int(kPage.width() * kZoom), int(kPage.height() * kZoom));
        overlay = new qn::MuTextSelectView(nullptr, kPage, &window);
        overlay->setGeometry(window.rect());
        std::mt19937 gen(7);
        for (int i = 0; i < records; ++i)
            sections.append(record(i, gen));
        next = records;
        overlay->updateTextSelectViewWithRects(sections);
        window.show();
        settle();
    }
    double click()
    {
        qn::MuPostilConfig::defaultConfig().setPostilConfigType(qn::kPostilNone);
        return bench::timed([&] {
            send(overlay, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
            send(overlay, QEvent::MouseButtonRelease, QPointF(5, 5), Qt::NoButton);
        });
    }
    double stroke()
    {
        qn::MuPostilConfig::defaultConfig().setPostilConfigType(qn::kPostilPen);
        const double seconds = bench::timed([&] {
            send(overlay, QEvent::MouseButtonPress, QPointF(400, 400), Qt::LeftButton);
            for (int i = 1; i <= 10; ++i)
                send(overlay, QEvent::MouseMove, QPointF(400 + 12 * i, 400 + 5 * i), Qt::LeftButton);
            send(overlay, QEvent::MouseButtonRelease, QPointF(520, 450), Qt::NoButton);
        });
        qn::MuPostilConfig::defaultConfig().setPostilConfigType(qn::kPostilNone);
        return seconds;
    }
    double addition()
    {
        std::mt19937 gen(next);
        sections.append(record(next++, gen));
        return bench::timed([&] {
            overlay->updateTextSelectViewWithRects(sections);
            settle();
        });
    }
};

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    int records = 10000, runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--records") && i + 1 < argc)
            records = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    Page full(records);
    Page empty(0);
    std::printf("gestures on a page's overlay, %d records against none, 1224 x 1584 pixels, offscreen, "
                "%d interleaved runs; each until its paint is done:\n",
                records, runs);
    bench::printHeader("main-thread time");
    bench::printRow("click, no tool", bench::interleave(runs, [&] { return full.click(); },
                                                        [&] { return empty.click(); }));
    bench::printRow("pen stroke, 12 events", bench::interleave(runs, [&] { return full.stroke(); },
                                                               [&] { return empty.stroke(); }));
    bench::printRow("one record added", bench::interleave(runs, [&] { return full.addition(); },
                                                          [&] { return empty.addition(); }));
    return 0;
}
