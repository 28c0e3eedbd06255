#pragma once

#include "MuPostilSectionModel.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>

#include <functional>

namespace qn {

// A borderless image button on a clear background: it shows its normal
// image, or its selected one while selected, centred and unscaled (scaled
// down proportionally when too large), clipped to its corner radius. A
// click sends its action to its target while the target lives.
class MuStrokeButton : public QAbstractButton {
    Q_OBJECT

public:
    using Action = std::function<void(MuStrokeButton *sender)>;

    // The corner radius starts at half the frame's width: a round button.
    static MuStrokeButton *buttonWithFrame(const QRect &frame, const QPixmap &normalImage, const QPixmap &selectedImage,
                                           QObject *target, Action action, QWidget *parent = nullptr);

    QPixmap normalImage() const { return normalImage_; }
    QPixmap hoverImage() const { return hoverImage_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    // The image shown now.
    QPixmap shownImage() const { return selected_ ? hoverImage_ : normalImage_; }

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    explicit MuStrokeButton(QWidget *parent);

    QPixmap normalImage_;
    QPixmap hoverImage_;
    bool selected_ = false;
    double cornerRadius_ = 0;
    QPointer<QObject> target_;
    Action action_;
};

// A note's icon on the page and the note it opens.
struct MuNoteButtonModel {
    PostilSection sectionModel;
    QPointer<MuStrokeButton> strokeButton;
};

} // namespace qn
