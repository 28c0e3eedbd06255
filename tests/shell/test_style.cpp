/*
 * Checks that DeferredIconStyle wrapped around a fusion style hands out icons that match a
 * separate plain fusion instance: the same null state, actual sizes and pixels at 8, 16 and 32,
 * also through a copy of the icon. The second test installs the wrapper application-wide and
 * checks that a menu bar's extension button draws the base style's horizontal extension icon.
 */
#include "DeferredIconStyle.h"

#include <QApplication>
#include <QMenuBar>
#include <QStyleFactory>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

// The overflow icons come from the base style, made when first asked for
// pixels; every other icon is the base style's as it was.
TEST(DeferredIconStyle, IconsAreTheBaseStylesWhenDrawn)
{
    auto *style = new qn::DeferredIconStyle(QStyleFactory::create(QStringLiteral("fusion")));
    // A separate fusion instance, so each comparison is against a style the wrapper never touched.
    std::unique_ptr<QStyle> reference(QStyleFactory::create(QStringLiteral("fusion")));
    const QStyle::StandardPixmap cases[] = {QStyle::SP_ToolBarHorizontalExtensionButton,
                                            QStyle::SP_ToolBarVerticalExtensionButton, QStyle::SP_DialogOkButton,
                                            QStyle::SP_ArrowDown};
    for (const QStyle::StandardPixmap which : cases) {
        const QIcon icon = style->standardIcon(which);
        const QIcon expected = reference->standardIcon(which);
        EXPECT_EQ(icon.isNull(), expected.isNull()) << which;
        // Several sizes, because an icon made only when first asked for pixels must still give the
        // right image at every size.
        for (const int side : {8, 16, 32}) {
            EXPECT_EQ(icon.actualSize(QSize(side, side)), expected.actualSize(QSize(side, side))) << which;
            EXPECT_EQ(icon.pixmap(side).toImage(), expected.pixmap(side).toImage()) << which << " " << side;
        }
        // A copy draws the same.
        const QIcon copy = icon;
        EXPECT_EQ(copy.pixmap(16).toImage(), expected.pixmap(16).toImage()) << which;
    }
    // The wrapper is created by hand and deleted here; the reference is released by its
    // unique_ptr.
    delete style;
}

TEST(DeferredIconStyle, AMenuBarsOverflowButtonShowsTheBaseStylesIcon)
{
    struct RestoreStyle {
        QString name = QApplication::style()->name();
        // Restoring by name in a destructor puts the previous style back even when an ASSERT below
        // ends the test early.
        ~RestoreStyle() { QApplication::setStyle(name); }
    } restore;
    QApplication::setStyle(new qn::DeferredIconStyle(QStyleFactory::create(QStringLiteral("fusion"))));
    std::unique_ptr<QStyle> reference(QStyleFactory::create(QStringLiteral("fusion")));
    QMenuBar bar;
    // The menu bar's first tool-button child is taken as its overflow button; the test stops if
    // the bar has none.
    const auto *extension = bar.findChild<QToolButton *>();
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->icon().pixmap(16).toImage(),
              reference->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16).toImage());
}
