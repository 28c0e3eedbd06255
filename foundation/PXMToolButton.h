#pragma once

#include <QPixmap>
#include <QPushButton>

class QLabel;

namespace qn {

// A tool button of the annotation palettes: a 30 by 30 image at the top
// and a caption below it. Clicks are the push button's own (clicked());
// the normal and selected looks switch only through setSelected.
class PXMToolButton : public QPushButton {
    Q_OBJECT

public:
    explicit PXMToolButton(QWidget *parent = nullptr);
    explicit PXMToolButton(const QRect &frame, QWidget *parent = nullptr);

    QLabel *toolImageView() const { return toolImageView_; }
    QLabel *toolTextField() const { return toolTextField_; }

    QPixmap normalImage() const { return normalImage_; }
    QPixmap selectImage() const { return selectImage_; }
    // Stores both images and shows the normal one.
    void setNormalImage(const QPixmap &normalImage, const QPixmap &selectImage);

    QString toolText() const { return toolText_; }
    void setToolText(const QString &text);

    bool selected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void commonInitialize();
    void layoutSubviews();
    void showImage(const QPixmap &image);
    void setCaptionColor(const QColor &color);

    QPixmap normalImage_;
    QPixmap selectImage_;
    QLabel *toolImageView_ = nullptr;
    QLabel *toolTextField_ = nullptr;
    QString toolText_;
    bool selected_ = false;
};

} // namespace qn
