/*
 * Builds the three floating style palettes (colour, pen and shape) on one base widget and turns
 * clicks and slider moves into reports. setupUI lays out the controls by kind at fixed
 * coordinates. setupData fills in the swatch colours and starting values, and only then connects
 * the sliders. Every handler updates the shared fields colorStr, opacityValue and lineWidthValue,
 * then calls the virtual reportChange, which each subclass forwards to its own callback. A left
 * press on the palette's bare background hides the palette and hands the whole gesture to the
 * widget beneath.
 */
#include "MuNotePaletteView.h"

#include "ColorHelpers.h"
#include "MuColorButton.h"
#include "MuColorPanel.h"
#include "NoteArtwork.h"
#include "NoteToolTable.h"
#include "PXMButton.h"
#include "PXMToolButton.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSlider>

namespace qn {
namespace {

// Twelve colours in button order: the first six fill the upper row and the rest the lower. The
// entry at kPaletteSwatch is never painted; that swatch is drawn transparent with the palette
// image.
const char *const kSwatches[] = {"#FC3333", "#FBF937", "#A9D92B", "#23CCFD", "#3366CC", "#BB8CE7",
                                 "#6F359E", "#90A5CF", "#55D588", "#FD9F40", "#DDBB5B", "#FFFFFF"};
// Index of the swatch that opens the shared dialog; it must stay inside kSwatches.
constexpr int kPaletteSwatch = 11;

// setupUI's shape loop reads entries 0 to 3 from this table by index.
const struct {
    const char *caption;
    const char *image;
    const char *selectedImage;
} kShapeButtons[] = {
    {"矩形", "shape_rectangular_normal.png", "shape_rectangular_select.png"},
    {"圆形", "shape_circle_normal.png", "shape_circle_select.png"},
    {"直线", "shape_straightline_normal.png", "shape_straightline_select.png"},
    {"箭头", "shape_arrow_normal.png", "shape_arrow_select.png"},
};

const QColor kLabelColor(0x99, 0x99, 0x99);
constexpr int kLabelFontSize = 13;

QFont labelFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(kLabelFontSize);
    return font;
}

// Measured with the same font that makeLabel sets, so geometry derived from it fits the labels.
QSizeF textSize(const QString &text)
{
    const QFontMetricsF metrics(labelFont());
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

QString percentText(int value)
{
    return QString::number(value) + QLatin1Char('%');
}

QString widthText(double value)
{
    return fixedText(value, 1) + QStringLiteral(" pt");
}

// Keeps the pointer on one widget from a press it was handed until the
// button comes up, as Qt does for a press it delivered itself.
class GestureHold : public QObject {
public:
    // Parented to the target, so it is deleted along with the target if no release ever arrives.
    // The grab routes the rest of the drag to the target even though the press was synthesized.
    explicit GestureHold(QWidget *target) : QObject(target), target_(target)
    {
        target->installEventFilter(this);
        target->grabMouse();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only a release that leaves no button held ends the hold, so with two buttons down the
        // first release keeps the grab.
        if (watched == target_ && event->type() == QEvent::MouseButtonRelease &&
            !static_cast<QMouseEvent *>(event)->buttons()) {
            target_->releaseMouse();
            // deleteLater rather than delete, because this object is still running inside its own
            // filter. Returning false lets every event reach the target unchanged.
            deleteLater();
        }
        return false;
    }

private:
    QWidget *target_;
};

} // namespace

MuNotePaletteView::MuNotePaletteView(Kind kind, const QRect &frame, QWidget *parent) : QWidget(parent), kind_(kind)
{
    setGeometry(frame);
    // setupUI must run first, because setupData writes to the sliders and labels it creates.
    setupUI();
    setupData();
}

MuNotePaletteView::~MuNotePaletteView() = default;

QLabel *MuNotePaletteView::makeLabel(const QString &text, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, this);
    label->setFont(labelFont());
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kLabelColor);
    label->setPalette(palette);
    return label;
}

void MuNotePaletteView::setupUI()
{
    const double W = width();
    const QString title = QStringLiteral("颜色管理");
    const double hT = textSize(title).height();
    titleLB = makeLabel(title, Qt::AlignLeft);
    // Centred vertically on y 20: for a text height of 16 the label spans y 12 to 28. The extra 20
    // of width gives slack beyond the measured text.
    titleLB->setGeometry(QRectF(20, 20 - hT / 2, textSize(title).width() + 20, hT).toAlignedRect());

    // Pinned 10 from the right edge: in a palette 300 wide, the 25×25 close button sits at x 265.
    cancelButton = PXMButton::buttonWithFrame(QRect(int(W) - 35, 8, 25, 25), QStringLiteral("note_close.png"),
                                              QStringLiteral("note_close.png"), QStringLiteral("note_close.png"),
                                              QStringLiteral("note_close.png"), this,
                                              [this](PXMButton *) { cancelButtonClick(); }, this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    if (kind_ == Kind::Shape) {
        for (int i = 0; i < 4; ++i) {
            auto *button = new PXMToolButton(QRect(20 + 60 * i, 50, 40, 60), this);
            button->setNormalImage(noteImage(QLatin1String(kShapeButtons[i].image)),
                                   noteImage(QLatin1String(kShapeButtons[i].selectedImage)));
            button->setToolText(QString::fromUtf8(kShapeButtons[i].caption));
            connect(button, &QPushButton::clicked, this,
                    [this, button] { static_cast<MuNoteShapeView *>(this)->toolButtonsClick(button); });
            toolButtons.append(button);
        }
    }

    // In the shape palette the swatch rows move 70 lower, clearing the 60-tall shape buttons that
    // start at y 50.
    const int row1 = kind_ == Kind::Shape ? 120 : 50;
    const int row2 = kind_ == Kind::Shape ? 155 : 85;
    for (int i = 0; i < 12; ++i) {
        const QColor fill = i == kPaletteSwatch ? QColor(Qt::transparent) : colorWithHexString(QLatin1String(kSwatches[i]));
        // Six per row, 40 apart: swatch 7 lands in column 1 (x 60) on the second row.
        auto *swatch = MuColorButton::buttonWithFrame(QRect(20 + 40 * (i % 6), i <= 5 ? row1 : row2, 25, 25), fill,
                                                      [this](MuColorButton *sender) { colorButtonsClick(sender); },
                                                      this);
        if (i == kPaletteSwatch)
            swatch->setPaletteImage(noteImage(QStringLiteral("icon_palette.png")));
        colorButtons.append(swatch);
    }

    const QString opacityTitle = QStringLiteral("不透明度");
    const QSizeF ot = textSize(opacityTitle);
    // The colour palette puts the title at 140 − hT/2 and the pen palette at 140 + hT/2, one text
    // height lower. The shape palette puts it at 210 − hT/2, below its lower swatch row.
    const double Y = kind_ == Kind::Color ? 140 - hT / 2 : kind_ == Kind::Stroke ? 140 + hT / 2 : 210 - hT / 2;
    opacityTitleLB = makeLabel(opacityTitle, Qt::AlignLeft);
    opacityTitleLB->setGeometry(QRectF(20, Y, ot.width() + 20, ot.height()).toAlignedRect());
    // "100%" is the widest value text. The slider takes the rest of the row less the margins, with
    // the value label at its right.
    const double w1 = textSize(QStringLiteral("100%")).width();
    const double sliderTop = Y + ot.height() + 5;
    opacitySlider = new QSlider(Qt::Horizontal, this);
    opacitySlider->setRange(0, 100);
    // With W 300 and w1 30, the slider spans x 20 to 240 and the value label x 250 to 290.
    opacitySlider->setGeometry(QRectF(20, sliderTop, W - w1 - 50, 20).toRect());
    opacityValueLB = makeLabel(QString(), Qt::AlignRight);
    opacityValueLB->setGeometry(QRectF(W - w1 - 20, sliderTop, w1 + 10, 20).toAlignedRect());

    if (kind_ != Kind::Color) {
        const QString widthTitle = QStringLiteral("线条宽度");
        const QSizeF wt = textSize(widthTitle);
        const double widthTitleTop = sliderTop + 20 + 5;
        lineWidthTitleLB = makeLabel(widthTitle, Qt::AlignLeft);
        lineWidthTitleLB->setGeometry(QRectF(20, widthTitleTop, wt.width() + 20, wt.height()).toAlignedRect());
        const double w2 = textSize(QStringLiteral("1.0 pt")).width();
        const double top = widthTitleTop + wt.height() + 5;
        lineWidthSlider = new QSlider(Qt::Horizontal, this);
        // 100 to 500 steps, which is 1.0 to 5.0 points.
        lineWidthSlider->setRange(1 * kWidthSteps, 5 * kWidthSteps);
        lineWidthSlider->setGeometry(QRectF(20, top, W - w2 - 50, 20).toRect());
        lineWidthValueLB = makeLabel(QString(), Qt::AlignRight);
        lineWidthValueLB->setGeometry(QRectF(W - w2 - 20, top, w2 + 10, 20).toAlignedRect());
    }
}

void MuNotePaletteView::setupData()
{
    for (const char *hex : kSwatches)
        colorHexStrings.append(QLatin1String(hex));
    // Starts with the first swatch's colour, even though no swatch is marked as selected.
    colorStr = colorHexStrings.first();
    opacityValue = 0.5;
    opacitySlider->setValue(50);
    opacityValueLB->setText(percentText(50));
    if (lineWidthSlider) {
        lineWidthValue = 1.0;
        lineWidthSlider->setValue(1 * kWidthSteps);
        lineWidthValueLB->setText(widthText(1.0));
        // Set up after the width slider's initial setValue, so that first value runs no handler.
        connect(lineWidthSlider, &QSlider::valueChanged, this, [this] { lineWidthSliderAction(); });
    }
    // Connected after the initial values, which report nothing.
    connect(opacitySlider, &QSlider::valueChanged, this, [this] { opacitySliderAction(); });
}

void MuNotePaletteView::paintEvent(QPaintEvent *)
{
    // Nothing else paints the background, so the palette fills it white.
    QPainter(this).fillRect(rect(), Qt::white);
}

// The palette floats over the page's top left and would otherwise swallow
// a drag that starts there: it steps aside, and the press, with the rest of
// its gesture, goes to whatever lies beneath.
void MuNotePaletteView::mousePressEvent(QMouseEvent *event)
{
    QWidget *parent = parentWidget();
    if (event->button() != Qt::LeftButton || !parent) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Accepted so the press does not also propagate to the parent. The palette is hidden before
    // the lookup so that childAt cannot return the palette itself.
    event->accept();
    hide();
    const QPointF global = event->globalPosition();
    // childAt finds the deepest visible child at the point; if nothing is there, the parent itself
    // takes the press.
    QWidget *beneath = parent->childAt(parent->mapFromGlobal(global).toPoint());
    if (!beneath)
        beneath = parent;
    // The copy keeps the button, held buttons, modifiers and device; only its local position is
    // recomputed for the target.
    QMouseEvent press(QEvent::MouseButtonPress, beneath->mapFromGlobal(global), global, event->button(),
                      event->buttons(), event->modifiers(), event->pointingDevice());
    // The QPointer notices if handling the press deletes the target; a target that hid itself also
    // gets no hold.
    QPointer<QWidget> target(beneath);
    QCoreApplication::sendEvent(beneath, &press);
    if (target && target->isVisible())
        new GestureHold(target);
}

void MuNotePaletteView::cancelButtonClick()
{
    hide();
}

void MuNotePaletteView::colorButtonsClick(MuColorButton *sender)
{
    const int index = int(colorButtons.indexOf(sender));
    // A sender not in the list is ignored.
    if (index < 0)
        return;
    // Exactly one swatch ends up marked, the palette swatch included.
    for (int i = 0; i < colorButtons.size(); ++i)
        colorButtons[i]->setSelected(i == index);
    // The palette swatch changes no colour by itself. reportChange still sends the current
    // colorStr, and the dialog's colour arrives later through changeColor.
    if (index == kPaletteSwatch)
        openColorPanel();
    else
        colorStr = colorHexStrings.value(index);
    reportChange();
}

void MuNotePaletteView::openColorPanel()
{
    MuColorPanel::orderFront(this, [this](const QColor &color) { changeColor(color); });
}

void MuNotePaletteView::changeColor(const QColor &color)
{
    // A colour of another model (grey, CMYK) is read as RGB.
    const QString hex = hexStringFromColor(color.toRgb());
    colorStr = hex;
    colorHexStrings[kPaletteSwatch] = hex;
    MuColorButton *last = colorButtons.value(kPaletteSwatch);
    // Going through the hex string keeps the swatch's colour identical to colorStr. Clearing the
    // image lets the new colour show; the swatch still opens the dialog when clicked.
    last->setNormalColor(colorWithHexString(hex));
    last->setPaletteImage(QPixmap());
    reportChange();
}

void MuNotePaletteView::opacitySliderAction()
{
    const int value = opacitySlider->value();
    opacityValueLB->setText(percentText(value));
    // A slider value of 35 gives an opacity of 0.35.
    opacityValue = value / 100.0;
    reportChange();
}

void MuNotePaletteView::lineWidthSliderAction()
{
    // The colour palette has no width slider, so a direct call there does nothing.
    if (!lineWidthSlider)
        return;
    // A slider value of 250 gives 2.5 points.
    const double value = double(lineWidthSlider->value()) / kWidthSteps;
    lineWidthValueLB->setText(widthText(value));
    lineWidthValue = value;
    reportChange();
}

MuNoteColorView::MuNoteColorView(const QRect &frame, QWidget *parent) : MuNotePaletteView(Kind::Color, frame, parent) {}

void MuNoteColorView::reportChange()
{
    // An unset callback is skipped; the palette's controls still change.
    if (colorChangeBlock)
        colorChangeBlock(colorStr, opacityValue);
}

MuNoteStrokeView::MuNoteStrokeView(const QRect &frame, QWidget *parent)
    : MuNotePaletteView(Kind::Stroke, frame, parent)
{
}

void MuNoteStrokeView::reportChange()
{
    if (strokeChangeBlock)
        strokeChangeBlock(colorStr, opacityValue, lineWidthValue);
}

MuNoteShapeView::MuNoteShapeView(const QRect &frame, QWidget *parent) : MuNotePaletteView(Kind::Shape, frame, parent) {}

void MuNoteShapeView::reportChange()
{
    if (shapeChangeBlock)
        shapeChangeBlock(colorStr, opacityValue, lineWidthValue);
}

void MuNoteShapeView::toolButtonsClick(PXMToolButton *sender)
{
    // indexOf gives −1 for an unknown sender. That clears every shape button and passes −1 to
    // shapeWordAt.
    const int index = int(toolButtons.indexOf(sender));
    for (int i = 0; i < toolButtons.size(); ++i)
        toolButtons[i]->setSelected(i == index);
    if (modeTypeChangeBlock)
        modeTypeChangeBlock(shapeWordAt(index));
}

void MuNoteShapeView::selectButtonType(const QString &word)
{
    const int index = shapeIndexOfWord(word);
    for (int i = 0; i < toolButtons.size(); ++i)
        toolButtons[i]->setSelected(i == index);
}

QString MuNoteShapeView::buttonType() const
{
    for (int i = 0; i < toolButtons.size(); ++i) {
        if (toolButtons[i]->selected())
            return shapeWordAt(i);
    }
    return shapeWordAt(0);
}

} // namespace qn
