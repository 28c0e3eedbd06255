#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <vector>

namespace qn {

// The search matches of one page, laid over its page view as translucent
// rectangles. It holds rectangles in page units and maps them onto its
// bounds with the page's PageGeometry, as the renderer fits the page, so a
// view twice as large draws each rectangle twice as large.
class MuHitView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxHits = 500;

    // At most kMaxHits of rects (page units) are kept.
    MuHitView(const std::vector<QRectF> &rects, QWidget *parent = nullptr);

    QSizeF pageSize() const { return pageSize_; }
    void setPageSize(QSizeF size);
    int hitCount() const { return int(hitRects_.size()); }
    const std::vector<QRectF> &hitRects() const { return hitRects_; }
    QColor color() const { return color_; }
    // The rectangles as drawn, in the view's own coordinates.
    std::vector<QRectF> drawnRects() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSizeF pageSize_{100, 100};
    std::vector<QRectF> hitRects_;
    QColor color_;
};

} // namespace qn
