/*
 * Gives the process one shared annotation tool state, made on first use, and resets its current
 * tool and every tool's style to the defaults.
 */
#include "MuPostilConfig.h"

namespace qn {

MuPostilConfig &MuPostilConfig::defaultConfig()
{
    static MuPostilConfig *config = new MuPostilConfig; // lives for the process
    return *config;
}

// Called by the constructor and again to reset the state; it also clears the current tool.
void MuPostilConfig::init()
{
    // No tool selected; colours are "#RRGGBB" strings, and widths and opacities are decimal
    // strings.
    postilConfigType_ = kPostilNone;
    strokesColorStr_ = QStringLiteral("#FF6630");
    strokesWidthStr_ = QStringLiteral("1.0");
    strokesOpacityStr_ = QStringLiteral("1.0");
    shapeLineColorStr_ = QStringLiteral("#FF6630");
    shapeLineWidthStr_ = QStringLiteral("1.0");
    shapeLineOpacityStr_ = QStringLiteral("1.0");
    normalColorStr_ = QStringLiteral("#FF6565");
    normalOpacityStr_ = QStringLiteral("1.0");
    underlineColorStr_ = QStringLiteral("#FF6565");
    underlineOpacityStr_ = QStringLiteral("1.0");
    highlightColorStr_ = QStringLiteral("#FFFF60");
    // Highlight and note are the only styles below full opacity.
    highlightOpacityStr_ = QStringLiteral("0.5");
    wavylineColorStr_ = QStringLiteral("#FF6565");
    wavylineOpacityStr_ = QStringLiteral("1.0");
    deletelineColorStr_ = QStringLiteral("#FF6565");
    deletelineOpacityStr_ = QStringLiteral("1.0");
    noteColorStr_ = QStringLiteral("#98F5FF");
    noteOpacityStr_ = QStringLiteral("0.5");
}

} // namespace qn
