// A shown window whose native window is made anew when a GPU-composited
// child first joins it keeps its state and frame on the new native window.
#include "NativeWindowRemake.h"
#include "TestEnv.h"

#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

struct StateCase {
    const char *name;
    Qt::WindowStates state;
};

class NativeRemake : public ::testing::TestWithParam<StateCase> {};

// The window shown in the case's state, its native window made anew; what
// the new native window was given.
TEST_P(NativeRemake, NewNativeWindowHasTheWidgetsStateAndFrame)
{
    QWidget window;
    qn::keepStateAcrossNativeRemake(&window);
    window.setGeometry(140, 120, 500, 360);
    window.setWindowState(GetParam().state);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 180000));
    const WId before = window.winId();
    const QRect frame = window.geometry();
    const QRect normal = window.normalGeometry();
    ASSERT_EQ(window.windowHandle()->windowStates(), GetParam().state);

    qn::test::remakeNativeWindow(&window);
    ASSERT_NE(window.winId(), before);
    // The new native window takes the state and frame as its events come.
    qn::test::waitUntil([&] {
        return window.windowHandle()->windowStates() == GetParam().state &&
               window.windowHandle()->geometry() == frame && window.geometry() == frame;
    });

    EXPECT_EQ(window.windowHandle()->windowStates(), GetParam().state);
    EXPECT_EQ(window.windowState(), GetParam().state);
    EXPECT_EQ(window.windowHandle()->geometry(), frame);
    EXPECT_EQ(window.geometry(), frame);
    EXPECT_EQ(window.normalGeometry(), normal);
}

INSTANTIATE_TEST_SUITE_P(States, NativeRemake,
                         ::testing::Values(StateCase{"Normal", Qt::WindowNoState},
                                           StateCase{"Maximized", Qt::WindowMaximized},
                                           StateCase{"FullScreen", Qt::WindowFullScreen},
                                           StateCase{"MaximizedThenFullScreen",
                                                     Qt::WindowMaximized | Qt::WindowFullScreen}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
