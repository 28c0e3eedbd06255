/*
 * Offers an editable combo box of fixed zoom percentages inside a text-choice dialog and
 * preselects the entry whose ratio matches the current scale. Labels become ratios through
 * zoomRatioForText, which accepts only labels that zoomPresetForLabel reads as ratio presets.
 */
#include "ScaleCustomWindowController.h"

#include "PageLayout.h"


#include <cmath>

namespace qn {

const QStringList &ScaleCustomWindowController::entryTexts()
{
    static const QStringList texts = {
        QStringLiteral("8.33%"), QStringLiteral("12.5%"), QStringLiteral("25%"),   QStringLiteral("50%"),
        QStringLiteral("75%"),   QStringLiteral("100%"),  QStringLiteral("125%"),  QStringLiteral("150%"),
        QStringLiteral("200%"),  QStringLiteral("400%"),  QStringLiteral("800%"),  QStringLiteral("1600%"),
        QStringLiteral("3200%"), QStringLiteral("6400%"),
    };
    return texts;
}

// Any other label, or one whose preset is not a ratio, gives nullopt.
std::optional<double> zoomRatioForText(const QString &text)
{
    const std::optional<ZoomPreset> preset = zoomPresetForLabel(text);
    if (!preset || preset->kind != ZoomPreset::Ratio)
        return std::nullopt;
    return preset->ratio;
}

ScaleCustomWindowController::ScaleCustomWindowController(QWidget *parent)
    : TextChoiceDialog(QStringLiteral("自定义缩放"), parent)
{
    comboBox_ = new QComboBox(this);
    comboBox_->setEditable(true);
    comboBox_->addItems(entryTexts());
    // Starts with no entry chosen, so the box stays empty until setScale finds a match.
    comboBox_->setCurrentIndex(-1);
    setInput(comboBox_);
}

void ScaleCustomWindowController::setScale(double scale)
{
    scale_ = scale;
    const QStringList &texts = entryTexts();
    for (int i = 0; i < texts.size(); ++i) {
        // Dereferenced unchecked, so every entry text has to parse as a ratio preset.
        const double factor = *zoomRatioForText(texts.at(i));
        // The first entry is a single-precision value, so it gets more room.
        const double tolerance = i == 0 ? 1e-6 : 1e-7;
        // When nothing matches, such as a scale of 0.3, the index is left unchanged.
        if (std::fabs(scale - factor) < tolerance) {
            comboBox_->setCurrentIndex(i);
            return;
        }
    }
}

} // namespace qn
