#pragma once

#include "MuDocRef.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>

namespace qn {

// What the document controller's layout asks of a page view. The layout
// keeps page geometry in double-precision document coordinates (a long
// document at a high zoom is far taller than any widget may be), so a page
// view carries its frame in those coordinates and the document view places
// the widget relative to the visible origin.
class MuPageViewBase : public QWidget {
    Q_OBJECT
public:
    // Receives each full-page image the page view makes.
    using BackImageBlock = std::function<void(const QImage &image)>;

    MuPageViewBase(const QRectF &frame, std::shared_ptr<MuDocRef> docRef, int number, BackImageBlock backImage,
                   QWidget *parent = nullptr);
    ~MuPageViewBase() override;

    int number() const { return number_; }
    const std::shared_ptr<MuDocRef> &docRef() const { return docRef_; }
    const BackImageBlock &backImage() const { return backImage_; }

    // The frame in the document view's coordinates. Setting it moves the
    // widget when it lies in a document view.
    QRectF frame() const { return frame_; }
    void setFrame(const QRectF &frame);

    // A queued render that finds cancel set does nothing. Virtual: a page
    // view whose renders run on the engine queue keeps the flag where they
    // can read it.
    virtual bool cancel() const { return cancel_; }
    virtual void setCancel(bool cancel) { cancel_ = cancel; }

    // The whole page fitted into the box (points): used while the document
    // moves, and for online pages once their piece has arrived.
    virtual void loadPageWithSize(const QSizeF &size) = 0;
    // The same box, the visible part of the page view in its own
    // coordinates, and the controller's zoom.
    virtual void reSizeImageWithSize(const QSizeF &size, const QRectF &frame, double scale) = 0;
    // Clears the page's text selection.
    virtual void resetSelectTextFrame() {}
    // Nothing is coming for the page (its pieces could not be fetched): it
    // stays a plain page instead of showing that it loads.
    virtual void showNothingToDraw() {}
    // Takes the page view out of its document view; queued work may still
    // finish against the detached view.
    virtual void removeFromSuperview();

private:
    QRectF frame_;
    std::shared_ptr<MuDocRef> docRef_;
    int number_;
    BackImageBlock backImage_;
    bool cancel_ = false;
};

// Makes the page view of one page for the layout.
using MuPageViewFactory = std::function<MuPageViewBase *(const QRectF &frame, const std::shared_ptr<MuDocRef> &docRef,
                                                         int number, MuPageViewBase::BackImageBlock backImage)>;

// A stand-in page view for checks of the layout: it paints a white page
// with its frame and number, renders nothing, and counts what the layout
// asked of it.
class MuPlaceholderPageView : public MuPageViewBase {
    Q_OBJECT
public:
    using MuPageViewBase::MuPageViewBase;

    void loadPageWithSize(const QSizeF &size) override;
    void reSizeImageWithSize(const QSizeF &size, const QRectF &frame, double scale) override;

    // What was asked, for checks of the layout.
    int wholePageRequests = 0;
    int tileRequests = 0;
    QSizeF lastBox;
    QRectF lastVisiblePart;
    double lastScale = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The factory the layout uses unless a controller is given another.
// It makes MuPageView.
MuPageViewFactory defaultPageViewFactory();
// Makes MuPlaceholderPageView, for checks of the layout.
MuPageViewFactory placeholderPageViewFactory();

} // namespace qn
