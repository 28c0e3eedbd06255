#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <functional>

namespace qn {

// The common button. It paints itself from four appearance states
// (0 normal, 1 hover, 2 highlight, 3 selected), each with its own title
// colour, background, border colour and width, corner radius and image,
// follows the pointer itself, and sends its action after the click that
// ended inside it has been handled. It can act as a toggle that stays
// selected. The mouse handling is its own: a click reports through the
// target and action only, never through the push button's clicked().
class PXMButton : public QPushButton {
    Q_OBJECT

public:
    // The action gets the button that sent it; an action that needs no
    // sender simply ignores the argument.
    using Action = std::function<void(PXMButton *sender)>;

    enum State : quint64 { StateNormal = 0, StateHover = 1, StateHighlight = 2, StateSelected = 3 };

    // How the image is fitted into its place (the values the factories use).
    enum ImageScaling {
        ImageScaleProportionallyDown = 0,
        ImageScaleAxesIndependently = 1,
        ImageScaleNone = 2,
        ImageScaleProportionallyUpOrDown = 3,
    };
    // Where the image sits beside the title.
    enum ImagePosition {
        NoImage = 0,
        ImageOnly = 1,
        ImageLeft = 2,
        ImageRight = 3,
        ImageBelow = 4,
        ImageAbove = 5,
        ImageOverlaps = 6,
    };

    explicit PXMButton(QWidget *parent = nullptr);
    explicit PXMButton(const QRect &frame, QWidget *parent = nullptr);
    ~PXMButton() override;

    // An image-only button that never stays selected, on a clear
    // background, with the four images looked up by name.
    static PXMButton *buttonWithFrame(const QRect &frame, const QString &normalImage, const QString &highlightImage,
                                      const QString &hoverImage, const QString &selectedImage, QObject *target,
                                      Action action, QWidget *parent = nullptr);
    // As above with the image above the (empty) title; the selected,
    // highlight and hover images all come from the second name.
    static PXMButton *buttonWithFrame(const QRect &frame, const QString &normalImage, const QString &selectedImage,
                                      QObject *target, Action action, QWidget *parent = nullptr);
    // A title button: state 0 in the normal colours, states 1 to 3 in the
    // selected ones.
    static PXMButton *buttonWithFrame(const QRect &frame, const QString &title, const QColor &normalColor,
                                      const QColor &selectedColor, const QColor &normalBackgroundColor,
                                      const QColor &selectedBackgroundColor, QObject *target, Action action,
                                      QWidget *parent = nullptr);

    // Target and action. Nothing is sent without a target, nor once the
    // target is gone.
    QObject *target() const { return target_.data(); }
    void setTarget(QObject *target);
    const Action &action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }

    // Look and state. Subclasses that show the look in views of their own
    // follow it by overriding the update.
    virtual void updateButtonApperaceWithState(quint64 state);
    quint64 buttonState() const { return buttonState_; }
    void setButtonState(quint64 state);
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    bool canSelected() const { return canSelected_; }
    void setCanSelected(bool canSelected);
    bool hasBorder() const { return hasBorder_; }
    void setHasBorder(bool hasBorder);
    bool canClick() const { return canClick_; }
    void setCanClick(bool canClick) { canClick_ = canClick; }
    bool hover() const { return hover_; }
    bool mouseUp() const { return mouseUp_; }

    QString title() const { return text(); }
    // Sets the title and colours it with normalColor, whatever the state.
    void setTitle(const QString &title);
    // Recolours the whole title; nothing happens to an empty title.
    void setFontColor(const QColor &color);
    // The colour the title is painted in now (invalid: the palette's).
    QColor titleColor() const { return titleColor_; }

    // The image shown now, and the one kept for states without their own.
    QPixmap image() const { return image_; }
    QPixmap defaultImage() const { return defaultImage_; }
    void setDefaultImage(const QPixmap &image) { defaultImage_ = image; }

    ImageScaling imageScaling() const { return imageScaling_; }
    void setImageScaling(ImageScaling scaling);
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position);

    // Per-state values. A setter only stores, except setNormalImage, which
    // also shows the image at once; the rest shows at the next look update.
    double cornerNormalRadius() const { return cornerRadius_[0]; }
    double cornerHoverRadius() const { return cornerRadius_[1]; }
    double cornerHighlightRadius() const { return cornerRadius_[2]; }
    double cornerSelectedRadius() const { return cornerRadius_[3]; }
    void setCornerNormalRadius(double v) { cornerRadius_[0] = v; }
    void setCornerHoverRadius(double v) { cornerRadius_[1] = v; }
    void setCornerHighlightRadius(double v) { cornerRadius_[2] = v; }
    void setCornerSelectedRadius(double v) { cornerRadius_[3] = v; }

    double borderNormalWidth() const { return borderWidth_[0]; }
    double borderHoverWidth() const { return borderWidth_[1]; }
    double borderHighlightWidth() const { return borderWidth_[2]; }
    double borderSelectedWidth() const { return borderWidth_[3]; }
    void setBorderNormalWidth(double v) { borderWidth_[0] = v; }
    void setBorderHoverWidth(double v) { borderWidth_[1] = v; }
    void setBorderHighlightWidth(double v) { borderWidth_[2] = v; }
    void setBorderSelectedWidth(double v) { borderWidth_[3] = v; }

    QColor borderNormalColor() const { return borderColor_[0]; }
    QColor borderHoverColor() const { return borderColor_[1]; }
    QColor borderHighlightColor() const { return borderColor_[2]; }
    QColor borderSelectedColor() const { return borderColor_[3]; }
    void setBorderNormalColor(const QColor &c) { borderColor_[0] = c; }
    void setBorderHoverColor(const QColor &c) { borderColor_[1] = c; }
    void setBorderHighlightColor(const QColor &c) { borderColor_[2] = c; }
    void setBorderSelectedColor(const QColor &c) { borderColor_[3] = c; }

    QColor normalColor() const { return titleColors_[0]; }
    QColor hoverColor() const { return titleColors_[1]; }
    QColor highlightColor() const { return titleColors_[2]; }
    QColor selectedColor() const { return titleColors_[3]; }
    void setNormalColor(const QColor &c) { titleColors_[0] = c; }
    void setHoverColor(const QColor &c) { titleColors_[1] = c; }
    void setHighlightColor(const QColor &c) { titleColors_[2] = c; }
    void setSelectedColor(const QColor &c) { titleColors_[3] = c; }

    QColor backgroundNormalColor() const { return backgroundColors_[0]; }
    QColor backgroundHoverColor() const { return backgroundColors_[1]; }
    QColor backgroundHighlightColor() const { return backgroundColors_[2]; }
    QColor backgroundSelectedColor() const { return backgroundColors_[3]; }
    void setBackgroundNormalColor(const QColor &c) { backgroundColors_[0] = c; }
    void setBackgroundHoverColor(const QColor &c) { backgroundColors_[1] = c; }
    void setBackgroundHighlightColor(const QColor &c) { backgroundColors_[2] = c; }
    void setBackgroundSelectedColor(const QColor &c) { backgroundColors_[3] = c; }

    QPixmap normalImage() const { return stateImage(0); }
    QPixmap hoverImage() const { return stateImage(1); }
    QPixmap highlightImage() const { return stateImage(2); }
    QPixmap selectedImage() const { return stateImage(3); }
    void setNormalImage(const QPixmap &image);
    void setHoverImage(const QPixmap &image) { setStateImage(1, image); }
    void setHighlightImage(const QPixmap &image) { setStateImage(2, image); }
    void setSelectedImage(const QPixmap &image) { setStateImage(3, image); }

protected:
    // The set-up shared by every constructor: the default look of each
    // state. A value already set is kept; a width of 0 counts as unset.
    void commonInitialize();
    void initializeUI();

    // The factories' set-up, shared with subclasses so that their own
    // factories make buttons of their own class.
    void setupImageButton(const QRect &frame, const QString &normalImage, const QString &highlightImage,
                          const QString &hoverImage, const QString &selectedImage, QObject *target, Action action);
    void setupImageAboveButton(const QRect &frame, const QString &normalImage, const QString &selectedImage,
                               QObject *target, Action action);
    void setupTitleButton(const QRect &frame, const QString &title, const QColor &normalColor,
                          const QColor &selectedColor, const QColor &normalBackgroundColor,
                          const QColor &selectedBackgroundColor, QObject *target, Action action);

    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void mouseEntered();
    void mouseExited();
    void sendAction();

    bool canSelected_ = true;
    bool hasBorder_ = false;
    bool canClick_ = true;
    bool selected_ = false;
    bool hover_ = false;
    bool mouseUp_ = true;
    quint64 buttonState_ = StateNormal;

    double cornerRadius_[4] = {0, 0, 0, 0};
    double borderWidth_[4] = {0, 0, 0, 0};
    QColor borderColor_[4];
    QColor titleColors_[4];
    // A state's image is read from its name the first time it is needed:
    // most states' images are never shown, or not before the first frame.
    QPixmap stateImage(int i) const;
    void setStateImage(int i, const QPixmap &image);
    void setStateImageNames(const QString &normal, const QString &hover, const QString &highlight,
                            const QString &selected);
    mutable QPixmap images_[4];
    mutable QString imageNames_[4];
    QColor backgroundColors_[4];
    QPixmap defaultImage_;

    // What the last look update applied: painted until the next one.
    double shownRadius_ = 0;
    double shownBorderWidth_ = 0;
    QColor shownBorderColor_;
    QColor shownBackground_;
    QColor titleColor_;
    QPixmap image_;

    ImageScaling imageScaling_ = ImageScaleAxesIndependently;
    ImagePosition imagePosition_ = ImageLeft;

    QPointer<QObject> target_;
    Action action_;
};

// The close button of tab items and collection rows: a PXMButton whose
// creators give it its look.
class PXMTabCloseButton : public PXMButton {
    Q_OBJECT

public:
    explicit PXMTabCloseButton(QWidget *parent = nullptr);
    explicit PXMTabCloseButton(const QRect &frame, QWidget *parent = nullptr);

    static PXMTabCloseButton *buttonWithFrame(const QRect &frame, const QString &normalImage,
                                              const QString &highlightImage, const QString &hoverImage,
                                              const QString &selectedImage, QObject *target, Action action,
                                              QWidget *parent = nullptr);
    static PXMTabCloseButton *buttonWithFrame(const QRect &frame, const QString &normalImage,
                                              const QString &selectedImage, QObject *target, Action action,
                                              QWidget *parent = nullptr);

private:
    void setupUI();
};

} // namespace qn
