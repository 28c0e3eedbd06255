// PXMButton: the state machine driven by pointer events, the deferred and
// guarded action, images kept across states, and the painted look.
#include "NamedImages.h"
#include "PXMButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using qn::PXMButton;

namespace {

// Delivers posted events and runs the event loop three times in a row, so events posted while
// earlier ones were handled, such as a button's deferred action, are delivered before the test
// checks.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Sends an enter event straight to the widget, with the window and global positions derived from
// the local point p; no window-system event is made, so only this widget sees it.
void enter(QWidget *w, QPoint p)
{
    QEnterEvent e(p, w->mapTo(w->window(), p), w->mapToGlobal(p));
    QApplication::sendEvent(w, &e);
}

// A bare Leave event sent straight to the widget; it carries no position.
void leave(QWidget *w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Each call makes a new solid 8 by 8 pixmap with its own cacheKey, which is what the image checks
// compare.
QPixmap swatch(QColor c)
{
    QPixmap p(8, 8);
    p.fill(c);
    return p;
}

// The two release steps share one handler and differ only in whether the release point is inside
// or outside the button.
enum class Op { Enter, Leave, Press, DragOut, DragIn, ReleaseIn, ReleaseOut };

// One pointer action and the buttonState expected once it and any drained work are done.
struct Step {
    Op op;
    quint64 state; // the button's state after the step
};

// Button setup (canSelected, startSelected, enabled), the steps to replay, and what must hold
// after a final drain: how many times the action ran and selected().
struct SequenceCase {
    const char *name;
    bool canSelected;
    bool startSelected;
    bool enabled;
    std::vector<Step> steps;
    int actions;
    bool selectedAtEnd;
};

class ButtonSequence : public ::testing::TestWithParam<SequenceCase> {};

// Replays a case on a 60 by 30 button at (10,10) in a 200 by 100 host; the action counts calls and
// records its sender, and the state is checked after every step.
TEST_P(ButtonSequence, StatesAndActions)
{
    const SequenceCase &c = GetParam();
    QWidget host;
    host.resize(200, 100);
    QObject target;
    int actions = 0;
    PXMButton *sender = nullptr;
    // The host owns the button and deletes it when the test ends.
    auto *button = new PXMButton(QRect(10, 10, 60, 30), &host);
    // A live target is needed for the action to run; the deferred-action test shows that with no
    // target nothing is sent.
    button->setTarget(&target);
    button->setAction([&](PXMButton *b) {
        ++actions;
        sender = b;
    });
    button->setCanSelected(c.canSelected);
    // Only applied when true; cases that start selected expect state 3 from the first Enter
    // onward.
    if (c.startSelected)
        button->setSelected(true);
    button->setEnabled(c.enabled);

    // Both points are in button coordinates: (30,15) is the centre of the 60 by 30 button, and
    // (150,60) lies past its width and height.
    const QPoint inside(30, 15), outside(150, 60);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        const int before = actions;
        switch (s.op) {
        case Op::Enter:
            enter(button, inside);
            break;
        case Op::Leave:
            leave(button);
            break;
        case Op::Press:
            QTest::mousePress(button, Qt::LeftButton, {}, inside);
            // mouseUp is false right after a press and true after either kind of release, even
            // outside the button.
            EXPECT_FALSE(button->mouseUp());
            break;
        case Op::DragOut:
            QTest::mouseMove(button, outside);
            break;
        case Op::DragIn:
            QTest::mouseMove(button, inside);
            break;
        case Op::ReleaseIn:
        case Op::ReleaseOut:
            QTest::mouseRelease(button, Qt::LeftButton, {}, s.op == Op::ReleaseIn ? inside : outside);
            EXPECT_TRUE(button->mouseUp());
            // Never from inside the handler: only on a later turn.
            EXPECT_EQ(actions, before);
            // Drained before the state check, so the expected state is the one after the posted
            // action has run; in ToggleOn the release inside ends at 3, the selected state.
            drain();
            break;
        }
        // Worked trace for ToggleOnThenOff: Enter 1, Press 2, ReleaseIn 3 (selected); Press keeps
        // 3, ReleaseIn drops to 0 although the pointer is still inside, and Leave keeps 0.
        EXPECT_EQ(button->buttonState(), s.state);
    }
    // A last drain catches any action still posted before the totals are compared.
    drain();
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(button->selected(), c.selectedAtEnd);
    // The sender is only checked when an action ran, since it stays null otherwise.
    if (c.actions > 0) {
        EXPECT_EQ(sender, button);
    }
}

using O = Op;
// The name lambda turns each case's name into the test name, so names must be unique and valid
// identifiers. In the disabled case only Enter and Leave move the state (1, then 0), and press and
// release neither change it nor run the action.
INSTANTIATE_TEST_SUITE_P(
    PXMButton, ButtonSequence,
    ::testing::Values(
        SequenceCase{"ToggleOn", true, false, true, {{O::Enter, 1}, {O::Press, 2}, {O::ReleaseIn, 3}}, 1, true},
        SequenceCase{"ToggleOnThenOffLeavesNormalWhileInside",
                     true,
                     false,
                     true,
                     {{O::Enter, 1}, {O::Press, 2}, {O::ReleaseIn, 3}, {O::Press, 3}, {O::ReleaseIn, 0}, {O::Leave, 0}},
                     2,
                     false},
        SequenceCase{"PlainClickReturnsToNormalUntilNextEnter",
                     false,
                     false,
                     true,
                     {{O::Enter, 1}, {O::Press, 2}, {O::ReleaseIn, 0}, {O::Leave, 0}, {O::Enter, 1}},
                     1,
                     false},
        SequenceCase{"ReleasedOutsideWithoutMoves",
                     true,
                     false,
                     true,
                     {{O::Enter, 1}, {O::Press, 2}, {O::ReleaseOut, 0}},
                     0,
                     false},
        SequenceCase{"DraggedOutAndReleasedOutside",
                     true,
                     false,
                     true,
                     {{O::Enter, 1}, {O::Press, 2}, {O::DragOut, 0}, {O::ReleaseOut, 0}},
                     0,
                     false},
        SequenceCase{"DraggedOutAndBackIn",
                     false,
                     false,
                     true,
                     {{O::Enter, 1}, {O::Press, 2}, {O::DragOut, 0}, {O::DragIn, 1}, {O::ReleaseIn, 0}},
                     1,
                     false},
        SequenceCase{"SelectedIgnoresEnterExitAndPress",
                     true,
                     true,
                     true,
                     {{O::Enter, 3}, {O::Leave, 3}, {O::Enter, 3}, {O::Press, 3}, {O::ReleaseIn, 0}},
                     1,
                     false},
        SequenceCase{"SelectedReleasedOutsideStaysSelected",
                     true,
                     true,
                     true,
                     {{O::Enter, 3}, {O::Press, 3}, {O::DragOut, 3}, {O::ReleaseOut, 3}},
                     0,
                     true},
        SequenceCase{"SelectedWithoutToggleStillSends",
                     false,
                     true,
                     true,
                     {{O::Enter, 3}, {O::Press, 3}, {O::ReleaseIn, 3}},
                     1,
                     true},
        SequenceCase{"DisabledFollowsOnlyEnterAndExit",
                     true,
                     false,
                     false,
                     {{O::Enter, 1}, {O::Press, 1}, {O::ReleaseIn, 1}, {O::Leave, 0}},
                     0,
                     false}),
    [](const ::testing::TestParamInfo<SequenceCase> &info) { return std::string(info.param.name); });

// Clicks inside and hands the action to the event loop.
void clickInside(PXMButton *button)
{
    // No drain here: the action is still queued when this returns, which lets the caller delete
    // the button or target before it runs.
    enter(button, QPoint(5, 5));
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
}

// Four cases share one counter: button deleted, target deleted, no target, and a control in which
// both live and the action runs once.
TEST(PXMButton, DeferredActionIsDroppedWhenButtonOrTargetIsGone)
{
    int actions = 0;
    auto counter = [&](PXMButton *) { ++actions; };

    {   // the button goes before its action runs
        QObject target;
        // No parent, so the button can be deleted by hand between the click and the drain.
        auto *button = new PXMButton(QRect(0, 0, 40, 20));
        button->setTarget(&target);
        button->setAction(counter);
        clickInside(button);
        delete button;
        drain();
        EXPECT_EQ(actions, 0);
    }
    {   // the target goes
        auto target = std::make_unique<QObject>();
        PXMButton button(QRect(0, 0, 40, 20));
        button.setTarget(target.get());
        button.setAction(counter);
        clickInside(&button);
        // The target is destroyed after the click has queued the action but before the loop runs
        // it.
        target.reset();
        drain();
        EXPECT_EQ(actions, 0);
    }
    {   // no target at all: nothing is sent
        PXMButton button(QRect(0, 0, 40, 20));
        button.setAction(counter);
        clickInside(&button);
        drain();
        EXPECT_EQ(actions, 0);
    }
    {   // and the control: with both alive it runs once
        QObject target;
        PXMButton button(QRect(0, 0, 40, 20));
        button.setTarget(&target);
        button.setAction(counter);
        clickInside(&button);
        drain();
        EXPECT_EQ(actions, 1);
    }
}

// Trace: state 0 shows normal, Enter shows hover, Press to 2 keeps hover because no highlight
// image is set, release returns to normal, and selecting keeps normal because no selected image is
// set.
TEST(PXMButton, StateWithoutImageKeepsTheLastImageShown)
{
    QWidget host;
    auto *button = new PXMButton(QRect(0, 0, 40, 20), &host);
    const QPixmap normal = swatch(Qt::red), hover = swatch(Qt::green);
    // With toggling off, a release inside returns the state to 0 instead of selecting.
    button->setCanSelected(false);
    button->setNormalImage(normal);
    button->setHoverImage(hover);
    EXPECT_EQ(button->image().cacheKey(), normal.cacheKey());

    enter(button, QPoint(5, 5));
    EXPECT_EQ(button->image().cacheKey(), hover.cacheKey());
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(button->buttonState(), 2u);
    EXPECT_EQ(button->image().cacheKey(), hover.cacheKey()); // no highlight image
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(button->image().cacheKey(), normal.cacheKey());
    button->setSelected(true); // no selected image either
    EXPECT_EQ(button->image().cacheKey(), normal.cacheKey());
}

// The factory's button has canSelected false; its title uses the normal colour at state 0 and the
// selected colour at states 1, 2 and 3.
TEST(PXMButton, TitleColourFollowsStateAndSetTitleUsesNormalColour)
{
    const QColor normal(Qt::darkBlue), selected(Qt::darkRed);
    // The unique_ptr owns the button, since the parent argument is nullptr.
    std::unique_ptr<PXMButton> button(PXMButton::buttonWithFrame(QRect(0, 0, 60, 20), QStringLiteral("Go"), normal,
                                                                 selected, Qt::white, Qt::black, nullptr, {}));
    EXPECT_FALSE(button->canSelected());
    EXPECT_EQ(button->titleColor(), normal);
    for (quint64 s : {1u, 2u, 0u, 3u}) {
        button->setButtonState(s);
        EXPECT_EQ(button->titleColor(), s == 0 ? normal : selected) << "state " << s;
    }
    // setButtonState(3) alone leaves the button selected.
    EXPECT_TRUE(button->selected());
    // setTitle resets the title colour to the normal one although the state is still 3; only the
    // next state change restores the selected colour.
    button->setTitle(QStringLiteral("Again"));
    EXPECT_EQ(button->titleColor(), normal);
    button->setButtonState(1);
    EXPECT_EQ(button->titleColor(), selected);
}

// Background and border colour expected for one state; the array below is indexed by state 0 to 3.
struct Look {
    QColor background;
    QColor border;
};

TEST(PXMButton, RenderedStatesShowTheirBackgroundAndBorder)
{
    QWidget host;
    host.resize(200, 100);
    auto *button = new PXMButton(QRect(0, 0, 60, 30), &host);
    const Look looks[4] = {{QColor(200, 10, 10), QColor(10, 10, 200)},
                           {QColor(10, 200, 10), QColor(200, 200, 10)},
                           {QColor(10, 200, 200), QColor(200, 10, 200)},
                           {QColor(90, 90, 90), QColor(250, 130, 0)}};
    button->setBackgroundNormalColor(looks[0].background);
    button->setBackgroundHoverColor(looks[1].background);
    button->setBackgroundHighlightColor(looks[2].background);
    button->setBackgroundSelectedColor(looks[3].background);
    button->setBorderNormalColor(looks[0].border);
    button->setBorderHoverColor(looks[1].border);
    button->setBorderHighlightColor(looks[2].border);
    button->setBorderSelectedColor(looks[3].border);
    // All four widths are 3, so a pixel one in from any edge lies inside the border.
    button->setBorderNormalWidth(3);
    button->setBorderHoverWidth(3);
    button->setBorderHighlightWidth(3);
    button->setBorderSelectedWidth(3);
    button->setHasBorder(true);

    for (quint64 s = 0; s < 4; ++s) {
        SCOPED_TRACE(testing::Message() << "state " << s);
        // State 3 is reached through setSelected rather than setButtonState.
        if (s == 3)
            button->setSelected(true);
        else
            button->setButtonState(s);
        // The centre (30,15) must show the background; the edge probes x 1 and 58 of a 60 wide
        // button and y 1 and 28 of a 30 high one sit inside the 3 pixel border.
        const QImage img = button->grab().toImage();
        EXPECT_EQ(img.pixelColor(30, 15).rgb(), looks[s].background.rgb());
        for (QPoint edge : {QPoint(1, 15), QPoint(58, 15), QPoint(30, 1), QPoint(30, 28)})
            EXPECT_EQ(img.pixelColor(edge).rgb(), looks[s].border.rgb()) << edge.x() << "," << edge.y();
    }

    // Without a border the background reaches the edges, whatever was set.
    button->setHasBorder(false);
    // The state is still selected, so the pixel at x 1, inside the former border, now shows the
    // selected background.
    const QImage flat = button->grab().toImage();
    EXPECT_EQ(flat.pixelColor(1, 15).rgb(), looks[3].background.rgb());

    // A corner radius cuts the corners off the background.
    button->setSelected(false);
    // Deselecting brings back state 0; with radius 12 the corner pixel is neither the normal
    // background nor the border colour, while the centre stays the background.
    button->setCornerNormalRadius(12);
    button->setHasBorder(true);
    const QImage rounded = button->grab().toImage();
    EXPECT_NE(rounded.pixelColor(0, 0), looks[0].background);
    EXPECT_NE(rounded.pixelColor(0, 0), looks[0].border);
    EXPECT_EQ(rounded.pixelColor(30, 15).rgb(), looks[0].background.rgb());
}

// Parented after construction; the checks fix the defaults: state 0, no border, toggling on and a
// grey background that reaches the left edge.
TEST(PXMButton, NewButtonPlacedInAViewShowsTheNormalDefaults)
{
    QWidget host;
    auto *button = new PXMButton(QRect(0, 0, 40, 20));
    button->setParent(&host);
    EXPECT_EQ(button->buttonState(), 0u);
    EXPECT_FALSE(button->hasBorder());
    EXPECT_TRUE(button->canSelected());
    const QImage img = button->grab().toImage();
    // Compared as rgb so rounding from the float components matches on both sides.
    const QColor grey77 = QColor::fromRgbF(0.77, 0.77, 0.77);
    EXPECT_EQ(img.pixelColor(20, 10).rgb(), grey77.rgb());
    EXPECT_EQ(img.pixelColor(0, 10).rgb(), grey77.rgb()); // no border drawn
    button->setTitle(QStringLiteral("x"));
    EXPECT_EQ(button->titleColor(), QColor::fromRgbF(0.4, 0.4, 0.4));
    EXPECT_DOUBLE_EQ(button->borderNormalWidth(), 0.5);
    EXPECT_EQ(button->borderNormalColor(), QColor::fromRgbF(0.72, 0.72, 0.72));
    EXPECT_EQ(button->borderHoverColor(), QColor::fromRgbF(0.71, 0.71, 0.71));
}

// The two-name close-button factory reuses the hover image as highlight and selected image, places
// images above, turns toggling off and uses a transparent background.
TEST(PXMButton, FactoriesLookUpImagesByNameAndMakeTheirOwnClass)
{
    const QString close = QStringLiteral("icon_close.png"), closeHi = QStringLiteral("icon_close_highlight.png");
    std::unique_ptr<qn::PXMTabCloseButton> two(
        qn::PXMTabCloseButton::buttonWithFrame(QRect(0, 0, 20, 20), close, closeHi, nullptr, {}));
    ASSERT_FALSE(two->normalImage().isNull());
    ASSERT_FALSE(two->hoverImage().isNull());
    EXPECT_EQ(two->imagePosition(), PXMButton::ImageAbove);
    EXPECT_FALSE(two->canSelected());
    EXPECT_EQ(two->hoverImage().cacheKey(), two->highlightImage().cacheKey());
    EXPECT_EQ(two->hoverImage().cacheKey(), two->selectedImage().cacheKey());
    EXPECT_EQ(two->backgroundNormalColor(), QColor(Qt::transparent));

    // A missing name gives no image for that state, and the state keeps
    // the last image shown.
    std::unique_ptr<PXMButton> four(PXMButton::buttonWithFrame(QRect(0, 0, 20, 20), close, QStringLiteral("no_such.png"),
                                                               closeHi, QString(), nullptr, {}));
    // The four-name factory places images with ImageOnly; the unknown second name leaves the
    // highlight image null.
    EXPECT_EQ(four->imagePosition(), PXMButton::ImageOnly);
    EXPECT_TRUE(four->highlightImage().isNull());
    four->setButtonState(1);
    four->setButtonState(2);
    // State 1 then 2 keeps the hover image, since state 2 has none of its own.
    EXPECT_EQ(four->image().cacheKey(), four->hoverImage().cacheKey());

    // An image set for a state before the state was first shown is the one
    // it shows: the image named at creation is not read over it.
    std::unique_ptr<PXMButton> set(PXMButton::buttonWithFrame(QRect(0, 0, 20, 20), close, closeHi, nullptr, {}));
    // An image set on the selected state before that state is first shown must be the one it
    // shows.
    QPixmap own(4, 4);
    own.fill(Qt::red);
    set->setSelectedImage(own);
    set->setButtonState(PXMButton::StateSelected);
    EXPECT_EQ(set->image().cacheKey(), own.cacheKey());
    EXPECT_EQ(set->selectedImage().cacheKey(), own.cacheKey());
    // namedImage hands out pixmaps sharing a cacheKey for the same name, so the hover image is
    // still the one named at creation.
    EXPECT_EQ(set->hoverImage().cacheKey(), qn::namedImage(closeHi).cacheKey());
}

} // namespace
