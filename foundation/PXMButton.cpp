/*
 * Implements a self-painting push button whose look is picked by an index 0 to 3 (normal, hover,
 * highlight, selected). Pointer events drive setButtonState or setSelected, which call
 * updateButtonApperaceWithState. That copies the chosen state's radius, border, colours and image
 * into the shown* fields and schedules a repaint; paintEvent draws only from those fields. Images
 * are given as names and loaded on first use. A left click released inside an enabled button posts
 * the action to the target on a later event-loop turn. Factories create the button and then run
 * one of the shared set-up methods.
 */
#include "PXMButton.h"

#include "NamedImages.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace qn {
namespace {

QColor grey(double white)
{
    // Opaque grey; white runs from 0 (black) to 1 (white).
    return QColor::fromRgbF(white, white, white, 1.0);
}

QFont systemFontOfSize(int size)
{
    // Starts from the application font so family and style follow it; only the pixel size is
    // replaced.
    QFont font = QApplication::font();
    font.setPixelSize(size);
    return font;
}

int stateIndex(quint64 state)
{
    // Maps a state to its slot in the per-state arrays; any value above StateSelected gives -1,
    // which the look update treats as a state with no look.
    return state <= PXMButton::StateSelected ? int(state) : -1;
}

// Whether a point in widget coordinates lies inside the button; the far
// edges belong to the neighbour, as with any half-open rectangle.
bool insideButton(const QWidget *w, const QPointF &p)
{
    return p.x() >= 0 && p.y() >= 0 && p.x() < w->width() && p.y() < w->height();
}

QSizeF fittedImageSize(const QSizeF &natural, const QSizeF &area, PXMButton::ImageScaling scaling)
{
    // An empty pixmap or no room gives an empty size, so nothing is drawn.
    if (natural.isEmpty() || area.isEmpty())
        return {};
    switch (scaling) {
    case PXMButton::ImageScaleAxesIndependently:
        return area;
    case PXMButton::ImageScaleNone:
        return natural;
    case PXMButton::ImageScaleProportionallyUpOrDown:
        return natural.scaled(area, Qt::KeepAspectRatio);
    case PXMButton::ImageScaleProportionallyDown:
        break;
    }
    // ProportionallyDown only shrinks: a 20x10 image in a 30x30 area stays 20x10, while a 40x20
    // one becomes 30x15; ProportionallyUpOrDown would also grow the first to 30x15.
    if (natural.width() <= area.width() && natural.height() <= area.height())
        return natural;
    return natural.scaled(area, Qt::KeepAspectRatio);
}

QRectF centredIn(const QRectF &area, const QSizeF &size)
{
    // The result sticks out of area when size is larger, as with ImageScaleNone; paintEvent clips
    // to the bounds.
    return QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                  size.height());
}

} // namespace

PXMButton::PXMButton(QWidget *parent) : QPushButton(parent)
{
    // Fills only the values still unset. The look is applied here only with a parent; otherwise
    // the ParentChange case in event() applies it later.
    commonInitialize();
    // Put into a view at construction: the look follows at once.
    if (parent)
        updateButtonApperaceWithState(buttonState_);
}

PXMButton::PXMButton(const QRect &frame, QWidget *parent) : QPushButton(parent)
{
    // Geometry comes first, so the frame is in place before any look update.
    setGeometry(frame);
    commonInitialize();
    if (parent)
        updateButtonApperaceWithState(buttonState_);
}

PXMButton::~PXMButton() = default;

void PXMButton::commonInitialize()
{
    // A width of 0 counts as unset and becomes 0.5; these borders are drawn only once hasBorder_
    // is set.
    for (double &width : borderWidth_) {
        if (width == 0)
            width = 0.5;
    }
    for (int i = 0; i < 4; ++i) {
        if (!borderColor_[i].isValid())
            borderColor_[i] = grey(i == 0 ? 0.72 : 0.71);
        if (!titleColors_[i].isValid())
            titleColors_[i] = i == 3 ? QApplication::palette().color(QPalette::Text) : grey(0.4);
        if (!backgroundColors_[i].isValid())
            backgroundColors_[i] = i == 0 ? grey(0.77) : i == 3 ? QColor(Qt::transparent) : grey(0.75);
    }
    // Reset even when set before, unlike the colours and widths above.
    imageScaling_ = ImageScaleAxesIndependently;
    initializeUI();
}

void PXMButton::initializeUI()
{
    // The button draws every look itself; keyboard focus would add a
    // second, undrawn state and a way to click without the pointer.
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
    // Does nothing while the title is still empty, so a fresh button paints its text in the
    // palette's ButtonText colour until setTitle or a look update with a title.
    setFontColor(titleColors_[0]);
}

void PXMButton::setTarget(QObject *target)
{
    target_ = target;
}

void PXMButton::setupImageButton(const QRect &frame, const QString &normalImage, const QString &highlightImage,
                                 const QString &hoverImage, const QString &selectedImage, QObject *target,
                                 Action action)
{
    setGeometry(frame);
    // Makes the button a plain push button: a release inside never toggles selection.
    canSelected_ = false;
    imageScaling_ = ImageScaleProportionallyUpOrDown;
    setText(QString());
    // ImageOnly hides the title in paintEvent even if text is set later, and the transparent title
    // and background colours leave only the image visible.
    imagePosition_ = ImageOnly;
    for (int i = 0; i < 4; ++i) {
        titleColors_[i] = QColor(Qt::transparent);
        backgroundColors_[i] = QColor(Qt::transparent);
    }
    // Names go in the order normal, hover, highlight, selected; each pixmap is loaded only when
    // its state is first shown.
    setStateImageNames(normalImage, hoverImage, highlightImage, selectedImage);
    setFont(systemFontOfSize(10));
    target_ = target;
    action_ = std::move(action);
    // Without a parent, the look waits for the ParentChange event.
    if (parentWidget())
        updateButtonApperaceWithState(buttonState_);
}

void PXMButton::setupImageAboveButton(const QRect &frame, const QString &normalImage, const QString &selectedImage,
                                      QObject *target, Action action)
{
    setGeometry(frame);
    canSelected_ = false;
    imageScaling_ = ImageScaleProportionallyUpOrDown;
    setText(QString());
    imagePosition_ = ImageAbove;
    for (int i = 0; i < 4; ++i) {
        titleColors_[i] = QColor(Qt::transparent);
        backgroundColors_[i] = QColor(Qt::transparent);
    }
    // Hover, highlight and selected share one image. With the title empty, paintEvent centres the
    // image in the whole button, not above a title line.
    setStateImageNames(normalImage, selectedImage, selectedImage, selectedImage);
    setFont(systemFontOfSize(10));
    target_ = target;
    action_ = std::move(action);
    if (parentWidget())
        updateButtonApperaceWithState(buttonState_);
}

void PXMButton::setupTitleButton(const QRect &frame, const QString &title, const QColor &normalColor,
                                 const QColor &selectedColor, const QColor &normalBackgroundColor,
                                 const QColor &selectedBackgroundColor, QObject *target, Action action)
{
    setGeometry(frame);
    canSelected_ = false;
    // The selected colours cover hover and highlight too, so the button changes look as soon as
    // the pointer enters.
    titleColors_[0] = normalColor;
    backgroundColors_[0] = normalBackgroundColor;
    for (int i = 1; i < 4; ++i) {
        titleColors_[i] = selectedColor;
        backgroundColors_[i] = selectedBackgroundColor;
    }
    // setTitle paints the text in titleColors_[0], which was just set to normalColor.
    setTitle(title);
    setFont(systemFontOfSize(10));
    target_ = target;
    action_ = std::move(action);
    if (parentWidget())
        updateButtonApperaceWithState(buttonState_);
}

PXMButton *PXMButton::buttonWithFrame(const QRect &frame, const QString &normalImage, const QString &highlightImage,
                                      const QString &hoverImage, const QString &selectedImage, QObject *target,
                                      Action action, QWidget *parent)
{
    // The button is created first and set up after, so its look is applied inside the set-up, once
    // frame, images and colours are in place.
    auto *button = new PXMButton(parent);
    button->setupImageButton(frame, normalImage, highlightImage, hoverImage, selectedImage, target,
                             std::move(action));
    return button;
}

PXMButton *PXMButton::buttonWithFrame(const QRect &frame, const QString &normalImage, const QString &selectedImage,
                                      QObject *target, Action action, QWidget *parent)
{
    auto *button = new PXMButton(parent);
    button->setupImageAboveButton(frame, normalImage, selectedImage, target, std::move(action));
    return button;
}

PXMButton *PXMButton::buttonWithFrame(const QRect &frame, const QString &title, const QColor &normalColor,
                                      const QColor &selectedColor, const QColor &normalBackgroundColor,
                                      const QColor &selectedBackgroundColor, QObject *target, Action action,
                                      QWidget *parent)
{
    auto *button = new PXMButton(parent);
    button->setupTitleButton(frame, title, normalColor, selectedColor, normalBackgroundColor,
                             selectedBackgroundColor, target, std::move(action));
    return button;
}

void PXMButton::updateButtonApperaceWithState(quint64 state)
{
    const int i = stateIndex(state);
    // For an unknown state (i == -1) every value is empty: no radius or border, and invalid
    // colours, so paintEvent draws no background and the title falls back to the palette.
    const double radius = i >= 0 ? cornerRadius_[i] : 0;
    const double width = i >= 0 ? borderWidth_[i] : 0;
    const QColor border = i >= 0 ? borderColor_[i] : QColor();
    const QColor title = i >= 0 ? titleColors_[i] : QColor();
    const QColor background = i >= 0 ? backgroundColors_[i] : QColor();

    // A state without an image of its own keeps the last one shown.
    if (i >= 0 && !stateImage(i).isNull())
        defaultImage_ = images_[i];
    // stateImage has just loaded images_[i] if it was only named, which is why the assignment
    // above reads images_ directly. While defaultImage_ is still null, image_ keeps whatever it
    // held.
    if (!defaultImage_.isNull())
        image_ = defaultImage_;

    // Ignored while the title is empty; an invalid colour makes paintEvent use the palette's
    // ButtonText.
    setFontColor(title);

    // hasBorder_ starts false, so per-state radii and borders show only after setHasBorder(true);
    // until then corners are square too.
    if (hasBorder_) {
        shownRadius_ = radius;
        shownBorderWidth_ = width;
        shownBorderColor_ = border;
    } else {
        shownRadius_ = 0;
        shownBorderWidth_ = 0;
        shownBorderColor_ = QColor(Qt::transparent);
    }
    shownBackground_ = background;
    update();
}

void PXMButton::setButtonState(quint64 state)
{
    // Equal states return before the look update, so per-state values changed for the current
    // state need setSelected, setHasBorder or a direct look update to show.
    if (state == buttonState_)
        return;
    buttonState_ = state;
    // Keeps selected_ in step: any state other than StateSelected clears it.
    selected_ = state == StateSelected;
    updateButtonApperaceWithState(state);
}

void PXMButton::setSelected(bool selected)
{
    // Unlike setButtonState, this always reapplies the look, even when nothing changed;
    // deselecting goes to StateNormal even with the pointer over the button.
    selected_ = selected;
    buttonState_ = selected ? StateSelected : StateNormal;
    updateButtonApperaceWithState(buttonState_);
}

void PXMButton::setCanSelected(bool canSelected)
{
    canSelected_ = canSelected;
    // Only the look is refreshed here; the toggle itself takes effect at the next release.
    updateButtonApperaceWithState(buttonState_);
}

void PXMButton::setHasBorder(bool hasBorder)
{
    hasBorder_ = hasBorder;
    updateButtonApperaceWithState(buttonState_);
}

void PXMButton::setNormalImage(const QPixmap &image)
{
    // image_ shows it at once, but defaultImage_ keeps the old image until a look update in state
    // 0, so a later state without an image of its own can bring the old one back.
    setStateImage(0, image);
    image_ = image;
    update();
}

QPixmap PXMButton::stateImage(int i) const
{
    // The name is cleared after its one lookup, whatever that returned, so each name is looked up
    // at most once and a null result stays null.
    if (!imageNames_[i].isEmpty()) {
        images_[i] = namedImage(imageNames_[i]);
        imageNames_[i].clear();
    }
    return images_[i];
}

void PXMButton::setStateImage(int i, const QPixmap &image)
{
    // Dropping the pending name stops a later stateImage from replacing this pixmap with the named
    // one.
    imageNames_[i].clear();
    images_[i] = image;
}

void PXMButton::setStateImageNames(const QString &normal, const QString &hover, const QString &highlight,
                                   const QString &selected)
{
    const QString names[4] = {normal, hover, highlight, selected};
    for (int i = 0; i < 4; ++i) {
        // Old pixmaps are dropped so the new names are read on next use; nothing is loaded here.
        images_[i] = QPixmap();
        imageNames_[i] = names[i];
    }
}

void PXMButton::setImageScaling(ImageScaling scaling)
{
    imageScaling_ = scaling;
    update();
}

void PXMButton::setImagePosition(ImagePosition position)
{
    imagePosition_ = position;
    update();
}

void PXMButton::setTitle(const QString &title)
{
    // A new title starts plain, without the colour of the old one.
    setText(title);
    titleColor_ = QColor();
    setFontColor(titleColors_[0]);
    update();
}

void PXMButton::setFontColor(const QColor &color)
{
    // With an empty title the colour is not even stored, so a colour set before the text is lost;
    // setTitle sets the text first for this reason.
    if (text().isEmpty())
        return;
    // Skipping an equal colour avoids a needless repaint.
    if (titleColor_ == color)
        return;
    titleColor_ = color;
    update();
}

bool PXMButton::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        // Constructors and set-ups skip the look update while unparented; this applies it once the
        // button is placed in a view, and again on each reparenting.
        updateButtonApperaceWithState(buttonState_);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        // A disabled button still notes the click and lets nothing through;
        // the base class would drop it before our handlers see it.
        if (!isEnabled()) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Other mouse buttons go to the base class unchanged.
            if (mouse->button() != Qt::LeftButton)
                return QPushButton::event(event);
            // Keeps mouseUp() current for left presses and releases even while disabled; no state
            // change and no action follow.
            mouseUp_ = event->type() == QEvent::MouseButtonRelease;
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return QPushButton::event(event);
}

void PXMButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    // The radius is capped at half the shorter side: a 40x20 button with radius 15 gets 10.
    const double maxRadius = std::min(bounds.width(), bounds.height()) / 2;
    const double radius = std::clamp(shownRadius_, 0.0, std::max(0.0, maxRadius));

    if (shownBackground_.isValid() && shownBackground_.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(bounds, radius, radius);
        p.fillPath(path, shownBackground_);
    }

    // Image and title.
    const QString title = text();
    const bool showTitle = !title.isEmpty() && imagePosition_ != ImageOnly;
    const bool showImage = !image_.isNull() && imagePosition_ != NoImage;
    const QFontMetricsF fm(font());
    const QSizeF titleSize = showTitle ? QSizeF(fm.horizontalAdvance(title), fm.height()) : QSizeF(0, 0);
    // Natural size in device-independent pixels: a 64x64 pixmap at ratio 2 counts as 32x32.
    const QSizeF natural = QSizeF(image_.size()) / image_.devicePixelRatio();
    constexpr double gap = 2;
    QRectF imageRect;
    QRectF titleRect = bounds;
    if (showImage) {
        // With no title shown, or an overlapping one, the image is centred in the whole button and
        // any title is drawn over it in the full bounds.
        if (!showTitle || imagePosition_ == ImageOnly || imagePosition_ == ImageOverlaps) {
            imageRect = centredIn(bounds, fittedImageSize(natural, bounds.size(), imageScaling_));
        } else if (imagePosition_ == ImageAbove || imagePosition_ == ImageBelow) {
            const double th = titleSize.height();
            // Example: a button 60 high with a 14-high title leaves a 44-high area at the top;
            // ImageAbove puts the title at 46 to 60, ImageBelow moves the area to 16 and the title
            // to 0 to 14.
            QRectF area = bounds.adjusted(0, 0, 0, -(th + gap));
            if (imagePosition_ == ImageBelow)
                area.moveTop(bounds.top() + th + gap);
            imageRect = centredIn(area, fittedImageSize(natural, area.size(), imageScaling_));
            const double top = imagePosition_ == ImageAbove ? area.bottom() + gap : bounds.top();
            titleRect = QRectF(bounds.left(), top, bounds.width(), th);
        } else { // beside the title
            // ImageLeft and ImageRight land here: the image may use the width that the title and
            // gap leave free.
            const QSizeF room(std::max(0.0, bounds.width() - titleSize.width() - gap), bounds.height());
            QSizeF size = fittedImageSize(natural, room, imageScaling_);
            if (imageScaling_ == ImageScaleAxesIndependently)
                size = QSizeF(std::min(natural.width(), room.width()), bounds.height());
            const double total = size.width() + gap + titleSize.width();
            // Image, gap and title are centred as one group: 100 wide with a 20-wide image and a
            // 40-wide title gives total 62 and left 19; ImageLeft puts the image at 19 and the
            // title at 41, ImageRight the title at 19 and the image at 61.
            const double left = bounds.center().x() - total / 2;
            const bool imageFirst = imagePosition_ == ImageLeft;
            const double imageX = imageFirst ? left : left + titleSize.width() + gap;
            const double titleX = imageFirst ? left + size.width() + gap : left;
            imageRect = QRectF(imageX, bounds.center().y() - size.height() / 2, size.width(), size.height());
            titleRect = QRectF(titleX, bounds.top(), titleSize.width(), bounds.height());
        }
        if (!imageRect.isEmpty()) {
            p.save();
            // Clipping keeps an oversized image, as with ImageScaleNone, inside the button.
            p.setClipRect(bounds);
            p.drawPixmap(imageRect, image_, QRectF(image_.rect()));
            p.restore();
        }
    }
    if (showTitle) {
        // An invalid title colour, as on a fresh or stateless button, falls back to the palette.
        p.setPen(titleColor_.isValid() ? titleColor_ : palette().color(QPalette::ButtonText));
        p.setFont(font());
        p.drawText(titleRect, Qt::AlignCenter, title);
    }

    // The border lies inside the bounds, over the content, following the
    // corner radius.
    if (shownBorderWidth_ > 0 && shownBorderColor_.isValid() && shownBorderColor_.alpha() > 0) {
        // The width is capped at half the shorter side, but never below 0.5: a 10x10 button with
        // width 8 draws 5.
        const double w = std::min(shownBorderWidth_, std::max(0.5, maxRadius));
        // Insetting by half the width keeps the whole stroke inside the bounds, and shrinking the
        // radius by the same amount makes its outer edge follow the background's curve.
        const QRectF r = bounds.adjusted(w / 2, w / 2, -w / 2, -w / 2);
        const double inner = std::max(0.0, radius - w / 2);
        p.setPen(QPen(shownBorderColor_, w));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, inner, inner);
    }
}

void PXMButton::mouseEntered()
{
    hover_ = true;
    // A selected button keeps its selected look while the pointer passes over it.
    if (!selected_)
        setButtonState(StateHover);
}

void PXMButton::mouseExited()
{
    hover_ = false;
    if (!selected_)
        setButtonState(StateNormal);
}

void PXMButton::enterEvent(QEnterEvent *event)
{
    mouseEntered();
    event->accept();
}

void PXMButton::leaveEvent(QEvent *event)
{
    mouseExited();
    event->accept();
}

void PXMButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // An ignored press propagates to the parent widget.
        event->ignore();
        return;
    }
    // Marks a left drag in progress for mouseMoveEvent.
    mouseUp_ = false;
    // A selected toggle keeps its look while pressed.
    if (isEnabled() && !selected_)
        setButtonState(StateHighlight);
    event->accept();
}

void PXMButton::mouseMoveEvent(QMouseEvent *event)
{
    // The pressed button holds the pointer grab, so leaving and coming back
    // arrive as moves rather than as leave and enter events.
    if (!mouseUp_ && (event->buttons() & Qt::LeftButton)) {
        const bool inside = insideButton(this, event->position());
        if (inside && !hover_)
            mouseEntered();
        else if (!inside && hover_)
            mouseExited();
    }
    event->accept();
}

void PXMButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // Set before the enabled check, so a drag ends even if the button was disabled mid-press.
    mouseUp_ = true;
    if (!isEnabled())
        return;
    // Where the release happened decides, not where the press did: the
    // grab keeps delivering to us after the pointer left.
    hover_ = insideButton(this, event->position());
    // A toggle flips only on a release inside; a release outside leaves a selected toggle selected
    // and returns anything else to normal. A plain button also returns to normal with the pointer
    // still inside, until the next enter.
    if (canSelected_ && hover_)
        setSelected(!selected_);
    else if (!selected_)
        setButtonState(StateNormal);
    // Only a release inside sends the action.
    if (hover_ && isEnabled())
        sendAction();
}

void PXMButton::sendAction()
{
    if (!target_ || !action_)
        return;
    // Runs on a later turn of the event loop, after this event is handled;
    // it is dropped if the button or the target is gone by then.
    QPointer<QObject> target = target_;
    // Copies are taken so that changing the target or action before the call runs does not change
    // what runs.
    Action action = action_;
    // With this as context, the call is dropped if the button is destroyed first.
    QTimer::singleShot(0, this, [this, target, action] {
        if (target)
            action(this);
    });
}

PXMTabCloseButton::PXMTabCloseButton(QWidget *parent) : PXMButton(parent)
{
    setupUI();
}

PXMTabCloseButton::PXMTabCloseButton(const QRect &frame, QWidget *parent) : PXMButton(frame, parent)
{
    setupUI();
}

void PXMTabCloseButton::setupUI()
{
    // Its creators set the look; it starts with the defaults of every button.
}

PXMTabCloseButton *PXMTabCloseButton::buttonWithFrame(const QRect &frame, const QString &normalImage,
                                                      const QString &highlightImage, const QString &hoverImage,
                                                      const QString &selectedImage, QObject *target, Action action,
                                                      QWidget *parent)
{
    // Same set-up as PXMButton's factory, but the object created is a PXMTabCloseButton.
    auto *button = new PXMTabCloseButton(parent);
    button->setupImageButton(frame, normalImage, highlightImage, hoverImage, selectedImage, target,
                             std::move(action));
    return button;
}

PXMTabCloseButton *PXMTabCloseButton::buttonWithFrame(const QRect &frame, const QString &normalImage,
                                                      const QString &selectedImage, QObject *target, Action action,
                                                      QWidget *parent)
{
    auto *button = new PXMTabCloseButton(parent);
    button->setupImageAboveButton(frame, normalImage, selectedImage, target, std::move(action));
    return button;
}

} // namespace qn
