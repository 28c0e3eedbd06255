#pragma once

#include "PXMButton.h"

#include <QPixmap>
#include <QWidget>

class QLabel;

namespace qn {

// The icon of a tool button: its image fitted into the view, proportions
// kept, scaled up or down.
class MuNoteToolImageView : public QWidget {
    Q_OBJECT
public:
    explicit MuNoteToolImageView(QWidget *parent = nullptr);

    QPixmap image() const { return image_; }
    void setImage(const QPixmap &image);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap image_;
};

// A button of the annotation toolbar: the four looks of the common button
// (normal, hover, pressed, selected) shown as an icon and a caption side
// by side, centred as one group. It toggles its selected flag on a click
// and sends its action one turn of the event loop after the release.
class MuNoteToolButton : public PXMButton {
    Q_OBJECT
public:
    explicit MuNoteToolButton(QWidget *parent = nullptr);
    explicit MuNoteToolButton(const QRect &frame, QWidget *parent = nullptr);

    // A selectable button with its caption and four images by name: the
    // caption grey, blue when hovered, pressed or selected, no background.
    static MuNoteToolButton *buttonWithFrame(const QRect &frame, const QString &title, const QString &normalImage,
                                             const QString &highlightImage, const QString &hoverImage,
                                             const QString &selectedImage, QObject *target, Action action,
                                             QWidget *parent = nullptr);

    QLabel *titleLB = nullptr;
    MuNoteToolImageView *imageView = nullptr;

    // The caption, in the normal caption colour.
    void setTitleValue(const QString &text);
    QString titleValue() const;
    // The caption's colour now.
    QColor captionColor() const;

    void updateButtonApperaceWithState(quint64 state) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupSubviews();
    void layoutGroup();
};

} // namespace qn
