#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>

#include <functional>

namespace qn {

// A round colour swatch of the style palettes: a disc of its colour inset
// by 2, a ring of the same colour along its edge while selected, and an
// optional image (the palette button's) over the disc.
class MuColorButton : public QPushButton {
    Q_OBJECT
public:
    using Action = std::function<void(MuColorButton *sender)>;

    explicit MuColorButton(QWidget *parent = nullptr);

    static MuColorButton *buttonWithFrame(const QRect &frame, const QColor &normalColor, Action action,
                                          QWidget *parent = nullptr);

    QColor normalColor() const { return normalColor_; }
    void setNormalColor(const QColor &color);
    QPixmap paletteImage() const { return paletteImage_; }
    void setPaletteImage(const QPixmap &image);
    bool selected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor normalColor_;
    QPixmap paletteImage_;
    bool selected_ = false;
    Action action_;
};

} // namespace qn
