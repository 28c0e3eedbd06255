#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace qn {

class MuColorButton;
class PXMButton;
class PXMToolButton;

// The style palettes float over the document: colour (markups and notes),
// pen and shape. They are one design: title, twelve swatches (the last is
// the palette button that opens the shared colour dialog), opacity
// slider; the pen palette adds a line-width slider, the shape palette
// adds four shape buttons above the swatches. A palette keeps only its
// own choice and reports every change with all its current values.
class MuNotePaletteView : public QWidget {
    Q_OBJECT
public:
    ~MuNotePaletteView() override;

    QLabel *titleLB = nullptr;
    QStringList colorHexStrings;
    QString colorStr;
    QList<MuColorButton *> colorButtons;
    QList<PXMToolButton *> toolButtons; // the shape palette's
    QLabel *opacityTitleLB = nullptr;
    QSlider *opacitySlider = nullptr;
    QLabel *opacityValueLB = nullptr;
    PXMButton *cancelButton = nullptr;
    double opacityValue = 0;
    QLabel *lineWidthTitleLB = nullptr;
    QSlider *lineWidthSlider = nullptr; // hundredths of a point
    QLabel *lineWidthValueLB = nullptr;
    double lineWidthValue = 0;

    // The palette's own controls.
    void cancelButtonClick();
    void colorButtonsClick(MuColorButton *sender);
    void openColorPanel();
    void changeColor(const QColor &color);
    void opacitySliderAction();
    void lineWidthSliderAction();

    // The width slider's scale: its whole steps per point.
    static constexpr int kWidthSteps = 100;

protected:
    enum class Kind { Color, Stroke, Shape };
    MuNotePaletteView(Kind kind, const QRect &frame, QWidget *parent);

    // Runs the palette's change callback with its current values.
    virtual void reportChange() = 0;

    void paintEvent(QPaintEvent *event) override;
    // A press beside the palette's controls is meant for the page beneath.
    void mousePressEvent(QMouseEvent *event) override;
    Kind kind() const { return kind_; }

private:
    void setupUI();
    void setupData();
    QLabel *makeLabel(const QString &text, Qt::Alignment alignment);

    Kind kind_;
};

class MuNoteColorView : public MuNotePaletteView {
    Q_OBJECT
public:
    explicit MuNoteColorView(const QRect &frame, QWidget *parent = nullptr);

    std::function<void(const QString &color, double opacity)> colorChangeBlock;

protected:
    void reportChange() override;
};

class MuNoteStrokeView : public MuNotePaletteView {
    Q_OBJECT
public:
    explicit MuNoteStrokeView(const QRect &frame, QWidget *parent = nullptr);

    std::function<void(const QString &color, double opacity, double width)> strokeChangeBlock;

protected:
    void reportChange() override;
};

class MuNoteShapeView : public MuNotePaletteView {
    Q_OBJECT
public:
    explicit MuNoteShapeView(const QRect &frame, QWidget *parent = nullptr);

    std::function<void(const QString &color, double opacity, double width)> shapeChangeBlock;
    std::function<void(const QString &shapeWord)> modeTypeChangeBlock;

    void toolButtonsClick(PXMToolButton *sender);
    // Marks the word's shape button (the rectangle for any other word); no
    // callback runs.
    void selectButtonType(const QString &word);
    // The word of the first selected shape button; the rectangle's when
    // none is.
    QString buttonType() const;

protected:
    void reportChange() override;
};

} // namespace qn
