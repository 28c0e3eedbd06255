#pragma once

#include "FileModels.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

class QPainter;

namespace qn {

// The home screen's reading-history grid: the values it is drawn from, its
// model over the history rows and the delegate that draws one item.

// Every grid cell is this size; the thumbnail frame sits at (20, 20).
inline constexpr int kGridItemWidth = 193;
inline constexpr int kGridItemHeight = 270;
inline const QRect kThumbnailFrame(20, 20, 153, 200);

// The title above the grid lines up with the centred grid: the leftover
// width beside whole cells, halved, plus 120.
int historyTitleInset(double viewWidth);

// A row shows its stored fileName as it is: a local row's name is stored
// without its extension, and a site title keeps its dots and slashes.
QString historyItemTitle(const HistoryFileModel &row);
// "FirstImage.png" in the row's document folder; empty without a folder.
QString historyThumbnailPath(const HistoryFileModel &row);

// Reads a thumbnail scaled to fit box. The file is outside input: one that
// is missing, unreadable, larger than kMaxThumbnailBytes or declares more
// than kMaxThumbnailPixels gives a null image (the cell keeps its empty
// frame), and the size is checked before anything is decoded.
inline constexpr qint64 kMaxThumbnailBytes = 32 * 1024 * 1024;
inline constexpr qint64 kMaxThumbnailPixels = 64 * 1024 * 1024;
QImage readThumbnail(const QString &path, const QSize &box);

// How an item draws itself: the grid's record of drawing settings.
struct GridItemLayout {
    QColor backgroundColor;
    QColor selectionRingColor;
    double selectionRingLineWidth = 0;
    int contentInset = 0;
    double cornerRadius = 0;
    bool showsImage = true;
    bool showsTitle = true;
    QFont titleFont;
    QColor titleColor;
    QColor titleShadowColor;
    QPointF titleShadowOffset; // screen units, y downward

    // The grid's stock layout; the home screen uses it with a clear
    // background.
    static GridItemLayout stock();
};

// Draws one item into bounds (193 x 270): the rounded content rectangle,
// the thumbnail in its white bordered frame, the title below it and, when
// selected, the selection ring.
void paintGridItem(QPainter &painter, const QRect &bounds, const GridItemLayout &layout, const QImage &thumbnail,
                   const QString &title, bool selected);

// The grid's data: the rows it shows, each with its title and thumbnail
// read once when the rows are set.
class HistoryGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(const QList<HistoryFileModel> &rows);
    const QList<HistoryFileModel> &rows() const { return rows_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    // DisplayRole: the title; DecorationRole: the thumbnail (QImage), read
    // on a worker after the rows are set: null until it has arrived.
    QVariant data(const QModelIndex &index, int role) const override;
    // Thumbnails that have come back from the worker so far, stale ones
    // included: for checks that wait until a read was handled.
    int thumbnailsBackForTesting() const { return thumbnailsBack_; }

private:
    QList<HistoryFileModel> rows_;
    QList<QImage> thumbnails_;
    quint64 generation_ = 0;
    int thumbnailsBack_ = 0;
};

// Draws the grid's items. Hovered items use hoverLayout, else selected ones
// selectionLayout, else defaultLayout.
class HistoryGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    GridItemLayout defaultLayout = GridItemLayout::stock();
    GridItemLayout hoverLayout = GridItemLayout::stock();
    GridItemLayout selectionLayout = GridItemLayout::stock();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace qn
