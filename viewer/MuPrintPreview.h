#pragma once

#include "MuDocRef.h"

#include <QDialog>
#include <QRectF>
#include <QSizeF>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QPrinter;

namespace qn {

// Where the sheets of a preview lie in its scrolled column, at a zoom
// (device-independent pixels per point): one under the other, each
// `gap` pixels from the next and from the column's ends, centred across the
// view. A value, tested without widgets.
struct SheetColumn {
    static constexpr double kGap = 16;
    QSizeF sheet;    // the paper, in points
    int count = 0;   // sheets
    double zoom = 1; // pixels per point
    double viewWidth = 0;

    double sheetWidth() const { return sheet.width() * zoom; }
    double sheetHeight() const { return sheet.height() * zoom; }
    double height() const { return count * (sheetHeight() + kGap) + kGap; }
    double width() const { return sheetWidth() + 2 * kGap; }
    QRectF sheetRect(int i) const;
    // The sheets (first, last) a band of the column from top to bottom
    // touches; first > last when none.
    std::pair<int, int> sheetsIn(double top, double bottom) const;
    // The sheet a view whose top is at `top` shows first (the one that
    // takes the view's top line, or the next).
    int sheetAt(double top) const;
    // The zooms that fit the sheet's width, or the whole sheet, in a view.
    static double fitWidth(QSizeF sheet, QSizeF view);
    static double fitPage(QSizeF sheet, QSizeF view);
};

// The preview of a print job: a window-modal dialog that shows the
// printer's sheets one under the other, each page as it will be placed on
// its sheet. Only the sheets in sight are drawn, each when it comes into
// sight, at the screen's size (never at the printing size), and a sheet
// that leaves the view gives its image up and stops its drawing: what the
// preview holds does not grow with the page count, and the first sheet
// shows while the others are still to be drawn. Its print button closes
// it and asks for the job to be printed.
class MuPrintPreview : public QDialog {
    Q_OBJECT
public:
    MuPrintPreview(std::shared_ptr<MuDocRef> doc, std::shared_ptr<QPrinter> printer, QWidget *parent = nullptr);
    ~MuPrintPreview() override;

    void setPrintBlock(std::function<void()> print) { print_ = std::move(print); }
    int sheetCount() const;
    // For checks: sheets whose images are held, and images drawn so far.
    int heldSheets() const;
    int drawnSheets() const;
    // The sheet at the top of the view (0-based).
    int currentSheet() const;
    void showSheet(int sheet);

private:
    class Sheets;
    Sheets *sheets_ = nullptr;
    std::function<void()> print_;
};

} // namespace qn
