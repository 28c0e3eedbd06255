#pragma once

#include "TextChoiceDialog.h"

#include <QPointer>
#include <QStringList>

#include <optional>

#include <QComboBox>

namespace qn {

// The custom zoom window: the viewer's fixed zoom factors in an editable
// combo box. It only hands the chosen text back; the main window turns a
// text of the list into its factor (zoomRatioForText) and applies it.
class ScaleCustomWindowController : public TextChoiceDialog {
    Q_OBJECT
public:
    explicit ScaleCustomWindowController(QWidget *parent = nullptr);

    // The fourteen entries, "8.33%" to "6400%", in list order.
    static const QStringList &entryTexts();

    // Stores the factor and selects the first entry within its tolerance;
    // with none, the combo box stays as it was.
    void setScale(double scale);
    double scale() const { return scale_; }

    QComboBox *comboBox() const { return comboBox_; }

protected:
    // An entry's text or whatever the user typed.
    QString chosenText() const override { return comboBox_->currentText(); }

private:
    double scale_ = 0;
    QPointer<QComboBox> comboBox_;
};

// The factor of an entry text, compared exactly; any other text has none.
std::optional<double> zoomRatioForText(const QString &text);

} // namespace qn
