/*
 * Paints the panel that stands in for a refused page and words the notice of pages skipped past a
 * bound. Both functions are stateless and do not depend on each other.
 */
#include "RefusedPages.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace qn {

void drawRefusedPagePanel(QPainter &painter, const QRectF &area, const QString &notice, bool filled)
{
    if (area.isEmpty())
        return;
    // save and restore keep the font and pen set below from reaching the caller's painter.
    painter.save();
    if (filled)
        painter.fillRect(area, QColor(0xE8, 0xE8, 0xE8));
    if (!notice.isEmpty()) {
        // Measured at a reference size, then scaled to fit.
        constexpr qreal kReference = 100;
        QFont font = painter.font();
        font.setPixelSize(int(kReference));
        // The floor of 1 keeps a notice that measures no width from dividing by zero.
        const qreal width = std::max<qreal>(QFontMetricsF(font).horizontalAdvance(notice), 1);
        // Example: a notice 400 px wide at 100 px, in an area 200 by 300, gives 100·180/400 = 45.
        // That is under the height cap of 150, so the text is drawn at 45 px. Below 1 px, no text
        // is drawn.
        const qreal size = std::min(kReference * area.width() * 0.9 / width, area.height() * 0.5);
        if (size >= 1) {
            font.setPixelSize(std::max(1, int(size)));
            painter.setFont(font);
            painter.setPen(QColor(0x66, 0x66, 0x66));
            painter.drawText(area, Qt::AlignCenter, notice);
        }
    }
    painter.restore();
}

QString skippedPagesNotice(const std::vector<int> &pages, const QString &what)
{
    if (pages.empty())
        return {};
    constexpr size_t kNamed = 10;
    QStringList named;
    for (size_t i = 0; i < pages.size() && i < kNamed; ++i)
        named.append(QString::number(pages[i] + 1));
    QString list = named.join(QStringLiteral("、"));
    // The number after 等 counts all the pages, not only those left unnamed: twelve pages name 1 to
    // 10, then 12.
    if (pages.size() > kNamed)
        list += QStringLiteral(" 等 %1").arg(pages.size());
    return QStringLiteral("第 %1 页超过上限，未%2。").arg(list, what);
}

} // namespace qn
