/*
 * Reads, models and draws the home screen's history grid. setRows resets the model with one empty
 * thumbnail slot per row, then starts a single pool task that reads each row's FirstImage.png in
 * row order and posts every image it gets to the main thread. There a generation counter drops
 * images that belong to an older setRows. data serves titles and those images. The delegate picks
 * one of its three layouts by hover and selection state and passes it to paintGridItem, which
 * paints the content rectangle, the thumbnail frame, the title and the ring, in that order.
 */
#include "HistoryGrid.h"

#include "MainThread.h"
#include "OwnFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <cmath>

namespace qn {

int historyTitleInset(double viewWidth)
{
    // A negative width counts as 0 and fractions are dropped. Example: 1000.7 becomes 1000; 1000 %
    // 193 = 35; 35 / 2 = 17; plus 120 gives 137.
    const auto width = static_cast<qint64>(std::floor(std::max(viewWidth, 0.0)));
    return static_cast<int>((width % kGridItemWidth) / 2 + 120);
}

QString historyItemTitle(const HistoryFileModel &row)
{
    // A row without a stored name gets an empty title.
    return row.fileName.value_or(QString());
}

QString historyThumbnailPath(const HistoryFileModel &row)
{
    // A missing or empty folder gives an empty path, which readThumbnail turns into a null image.
    const QString folder = row.fileCachePath.value_or(QString());
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/FirstImage.png");
}

QImage readThumbnail(const QString &path, const QSize &box)
{
    if (path.isEmpty() || box.isEmpty())
        return {};
    // The reader's own file: a link in its place is not followed (the
    // opening that writes the thumbnail sets it aside).
    QFile file;
    // Any outcome but Opened, or a file over the byte limit, stops here, before the reader touches
    // the data.
    if (openOwnFileNoLink(file, path) != OwnFileOpen::Opened || file.size() > kMaxThumbnailBytes)
        return {};
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    // Only the header's declared size is read here. The pixel product is taken in qint64 so a huge
    // width times height cannot overflow int.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxThumbnailPixels)
        return {};
    // Example with box 306 x 400 (twice the frame): a 1000 x 2000 image fits as 200 x 400. The
    // size never drops below 1 x 1. The scaled size is set only when it shrinks the image, so
    // small images are read at their own size and not enlarged.
    const QSize scaled = size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (scaled.width() < size.width() || scaled.height() < size.height())
        reader.setScaledSize(scaled);
    QImage image = reader.read();
    return image.isNull() ? QImage() : image;
}

GridItemLayout GridItemLayout::stock()
{
    GridItemLayout layout;
    layout.backgroundColor = Qt::white;
    layout.selectionRingColor = QColor::fromRgbF(0.346f, 0.531f, 0.792f);
    layout.selectionRingLineWidth = 3.0;
    layout.contentInset = 20;
    layout.cornerRadius = 5;
    layout.titleFont = QFont(QStringLiteral("Helvetica"));
    layout.titleFont.setPixelSize(12);
    layout.titleColor = QColor::fromRgbF(0.196f, 0.2f, 0.2f);
    layout.titleShadowColor = QColor::fromRgbF(1, 1, 1, 0.8f);
    layout.titleShadowOffset = QPointF(0, 1);
    return layout;
}

void paintGridItem(QPainter &painter, const QRect &bounds, const GridItemLayout &layout, const QImage &thumbnail,
                   const QString &title, bool selected)
{
    // The save/restore pair keeps the translation and render hints from reaching the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(bounds.topLeft());
    const int inset = layout.contentInset;
    // These are item-local coordinates. With the stock inset of 20, a 193 x 270 cell gives a
    // content rectangle of (20, 20, 153, 230).
    const QRectF content = QRectF(0, 0, bounds.width(), bounds.height()).adjusted(inset, inset, -inset, -inset);
    QPainterPath rounded;
    rounded.addRoundedRect(content, layout.cornerRadius, layout.cornerRadius);
    painter.fillPath(rounded, layout.backgroundColor);

    if (layout.showsImage) {
        // The thumbnail's frame: white, rounded, a hairline border; the
        // image fits inside it, centred.
        const QRectF frame(kThumbnailFrame);
        QPainterPath framePath;
        framePath.addRoundedRect(frame, 5, 5);
        painter.fillPath(framePath, Qt::white);
        if (!thumbnail.isNull()) {
            // The inner save limits the clip to the image, so the border and the title drawn later
            // are not clipped.
            const QSizeF fitted = QSizeF(thumbnail.size()).scaled(frame.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(), fitted);
            target.moveCenter(frame.center());
            painter.save();
            painter.setClipPath(framePath);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, thumbnail);
            painter.restore();
        }
        // The border is stroked after the image so it stays on top of it.
        painter.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 0.5));
        painter.drawPath(framePath);
    }

    if (layout.showsImage && layout.showsTitle) {
        // The title's top is content.height() in local coordinates: 230 with the stock inset, just
        // below the frame's bottom at 220. It is 3 px in from each side.
        const QRectF titleRect(content.x() + 3, content.height(), content.width() - 6, 20);
        painter.setFont(layout.titleFont);
        const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideMiddle, int(titleRect.width()));
        painter.setPen(layout.titleShadowColor);
        // The shadow is drawn first at its offset and the title over it, both with the same elided
        // text.
        painter.drawText(titleRect.translated(layout.titleShadowOffset), Qt::AlignHCenter | Qt::AlignTop, shown);
        painter.setPen(layout.titleColor);
        painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop, shown);
    }

    if (selected) {
        painter.setPen(QPen(layout.selectionRingColor, layout.selectionRingLineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded);
    }
    painter.restore();
}

void HistoryGridModel::setRows(const QList<HistoryFileModel> &rows)
{
    // The reset leaves every thumbnail null, so data returns null images until each read arrives.
    beginResetModel();
    rows_ = rows;
    thumbnails_ = QList<QImage>(rows_.size());
    endResetModel();

    // Decoding a page-sized image takes milliseconds each: done off the
    // main thread, in order, each shown as it comes. Rows set again
    // meanwhile make the older images stale.
    const quint64 generation = ++generation_;
    QStringList paths;
    for (const HistoryFileModel &row : rows_)
        paths << historyThumbnailPath(row);
    const QObjectGuard guard(this);
    // The task captures the guard, the generation and a copy of the paths. It touches the model
    // only inside the callbacks it posts.
    QThreadPool::globalInstance()->start([guard, generation, paths] {
        for (qsizetype i = 0; i < paths.size(); ++i) {
            QImage image = readThumbnail(paths.at(i), kThumbnailFrame.size() * 2);
            if (image.isNull())
                continue;
            postToMain(guard, [guard, generation, i, image = std::move(image)] {
                auto *self = static_cast<HistoryGridModel *>(guard.get());
                // The count goes up before the staleness check, so stale images are counted too.
                ++self->thumbnailsBack_;
                // An image is stale when setRows has run again since this task began, or its row
                // no longer exists.
                if (self->generation_ != generation || i >= self->thumbnails_.size())
                    return;
                self->thumbnails_[i] = image;
                const QModelIndex at = self->index(int(i));
                emit self->dataChanged(at, at, {Qt::DecorationRole});
            });
        }
    });
}

int HistoryGridModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant HistoryGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return historyItemTitle(rows_.at(index.row()));
    if (role == Qt::DecorationRole)
        return thumbnails_.at(index.row());
    return {};
}

void HistoryGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // Hover wins over selection when choosing the layout, but the ring still follows the selected
    // flag.
    const GridItemLayout &layout = option.state.testFlag(QStyle::State_MouseOver) ? hoverLayout
                                   : selected                                     ? selectionLayout
                                                                                  : defaultLayout;
    paintGridItem(*painter, option.rect, layout, index.data(Qt::DecorationRole).value<QImage>(),
                  index.data(Qt::DisplayRole).toString(), selected);
}

QSize HistoryGridDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {kGridItemWidth, kGridItemHeight};
}

} // namespace qn
