// The toolbar overflow: which groups stay in the row, which separators
// show, and that groups with nothing to show take no place.
#include "ToolbarOverflow.h"

#include <QHash>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A bar of 30-wide controls at x = 10, 50, 90, …, each group's separator
// just after it.
struct Bar {
    QWidget bar;
    QHash<const QWidget *, QRectF> frames;
    std::unique_ptr<qn::ToolbarOverflow> overflow;

    explicit Bar(int width)
    {
        bar.resize(width, 40);
        qn::ToolbarOverflowMetrics metrics;
        metrics.edge = 10;
        metrics.step = 10;
        metrics.rowHeight = 40;
        metrics.button = QRectF(0, 5, 20, 30);
        overflow = std::make_unique<qn::ToolbarOverflow>(&bar, metrics, Qt::white, Qt::black,
                                                         [this](const QWidget *w) { return frames.value(w); });
    }
    QWidget *control(int slot)
    {
        auto *w = new QWidget(&bar);
        frames.insert(w, QRectF(10 + 40 * slot, 5, 30, 30));
        return w;
    }
    QWidget *separator(int slot)
    {
        auto *w = new QWidget(&bar);
        frames.insert(w, QRectF(44 + 40 * slot, 5, 1, 30));
        return w;
    }
};

} // namespace

TEST(ToolbarOverflow, SeparatorsShowOnlyBetweenShownGroupsInTheRow)
{
    const struct {
        const char *name;
        int width;
        bool middleHidden;
        // Whether the first, middle and third separators show.
        bool first, middle, third;
        bool overflowing;
    } cases[] = {
        {"all fit", 400, false, true, true, true, false},
        {"all fit, middle group hidden", 400, true, true, false, true, false},
        // The row holds the first two groups: the second's separator would
        // stand before the overflow button.
        {"last groups overflow", 120, false, true, false, false, true},
        // Only the first group fits now, its separator before the button.
        {"last groups overflow, middle hidden", 120, true, false, false, false, true},
    };
    for (const auto &c : cases) {
        Bar b(c.width);
        QWidget *a = b.control(0), *m = b.control(1), *z = b.control(2), *y = b.control(3);
        QWidget *sepA = b.separator(0), *sepM = b.separator(1), *sepZ = b.separator(2);
        m->setVisible(!c.middleHidden);
        std::vector<qn::ToolbarGroup> row = {{{a}, sepA}, {{m}, sepM}, {{z}, sepZ}, {{y}}};
        // A group with no controls at all (nothing built for it) is allowed.
        row.insert(row.begin() + 2, qn::ToolbarGroup{});
        b.overflow->arrange(row);
        EXPECT_EQ(!sepA->isHidden(), c.first) << c.name;
        EXPECT_EQ(!sepM->isHidden(), c.middle) << c.name;
        EXPECT_EQ(!sepZ->isHidden(), c.third) << c.name;
        EXPECT_EQ(!b.overflow->button()->isHidden(), c.overflowing) << c.name;
        EXPECT_FALSE(b.overflow->holds(m) && c.middleHidden) << c.name << ": a hidden group went to the panel";
    }
}

TEST(ToolbarOverflow, AGroupShowsWhileAnyOfItsControlsDoes)
{
    // The group's first control is hidden, its label is not: the group still
    // takes its place, and goes to the panel whole when it does not fit.
    Bar b(80);
    QWidget *a = b.control(0), *field = b.control(1), *label = b.control(2), *z = b.control(3);
    QWidget *sep = b.separator(2);
    field->hide();
    b.overflow->arrange({{{a}}, {{field, label}, sep}, {{z}}});
    EXPECT_TRUE(b.overflow->holds(label));
    EXPECT_TRUE(b.overflow->holds(field));
    EXPECT_TRUE(b.overflow->holds(z));
    EXPECT_FALSE(b.overflow->holds(a));
    EXPECT_TRUE(sep->isHidden());
    EXPECT_TRUE(field->isHidden()) << "moving a control changed whether it shows";
}
