/*
 * Declares the requests a page view and its overlays can make of the document controller: one
 * enumerator per request, each paired with a virtual of the same name. Sends go through
 * MuPageView::sendToDelegate, which checks answers(message) first and, when the caller passes one
 * argument fewer than the member takes, appends the sending page view as the last argument.
 */
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

namespace qn {

class MuPageView;
class MuPostilSectionModel;

// What a page and its overlays ask of the document controller. Every
// message is optional: a sender first asks answers(message) and sends only
// when the receiver answers it. The default implementations answer nothing
// and do nothing, so a receiver overrides each message it handles together
// with answers().
//
// Markup dictionaries carry "rects" (a list of QRectF in page units) and
// "text" (the selected text). Points and rectangles are in page units.
class MuPageViewDelegate {
public:
    // Each enumerator names the virtual of the same name below, and a sender passes both together;
    // keep the two lists matched when adding a message.
    enum class Message {
        firstPagePageView,
        lastPagePageView,
        printPDFPageView,
        saveFilePageView,
        copySelectString,
        pasteSelectModel,
        hightLightSelectRectsAndText,
        underlineSelectRectsAndText,
        deletelineSelectRectsAndText,
        wavylineSelectRectsAndText,
        deletePostilSelectRectsAndText,
        deletePostilSelectPoint,
        notePostilSelectRectsAndText,
        postilClickPoint,
        postilClickModel,
        showPDFInfoPageView,
        collectionPageView,
        showCollectionItemPageView,
        showEditMenu,
        hiddenEditMenu,
        entryWritingModelPageView,
        exitWritingModelPageView,
        entryRectangularModelPageView,
        exitRectangularModelPageView,
        rectangularPostilDrawingRect,
        entryCircleModelPageView,
        exitCircleModelPageView,
        circlepostilDrawingRect,
        entryStraightLineModelPageView,
        exitStraightLineModelPageView,
        straightLinePostilDrawingPoints,
        entryArrowLineModelPageView,
        exitArrowLineModelPageView,
        arrowLinePostilDrawingPoints,
        changePostilWithSelectModel,
        strokePostilDrawingPoints,
        strokePostilChangeWidth,
        strokePostilChangeColor,
    };
    // Counts the messages by assuming strokePostilChangeColor is the last enumerator and that
    // numbering starts at 0 with no gaps: 37 + 1 = 38. A message added after it must move this
    // expression.
    static constexpr int kMessageCount = static_cast<int>(Message::strokePostilChangeColor) + 1;

    using SectionModel = std::shared_ptr<MuPostilSectionModel>;

    // Virtual so that deleting a receiver through this interface runs the receiver's own
    // destructor.
    virtual ~MuPageViewDelegate() = default;

    // Whether this receiver handles the message.
    virtual bool answers(Message) const { return false; }

    // Most messages end with the page view the request came from, and sendToDelegate fills that
    // argument in itself.
    virtual void firstPagePageView(MuPageView *) {}
    virtual void lastPagePageView(MuPageView *) {}
    virtual void printPDFPageView(MuPageView *) {}
    virtual void saveFilePageView(MuPageView *) {}
    virtual void copySelectString(const QString &, MuPageView *) {}
    // Carries an annotation section model together with a rectangle in page units.
    virtual void pasteSelectModel(const SectionModel &, const QRectF &, MuPageView *) {}
    // Markup messages take a dictionary holding "rects" and "text", as described above the class.
    virtual void hightLightSelectRectsAndText(const QVariantMap &, MuPageView *) {}
    virtual void underlineSelectRectsAndText(const QVariantMap &, MuPageView *) {}
    virtual void deletelineSelectRectsAndText(const QVariantMap &, MuPageView *) {}
    virtual void wavylineSelectRectsAndText(const QVariantMap &, MuPageView *) {}
    virtual void deletePostilSelectRectsAndText(const QVariantMap &, MuPageView *) {}
    // Takes a single point in page units rather than a markup dictionary.
    virtual void deletePostilSelectPoint(const QPointF &, MuPageView *) {}
    virtual void notePostilSelectRectsAndText(const QVariantMap &, MuPageView *) {}
    // The only message that returns a result; when it goes unanswered, sendToDelegate yields the
    // bool default, false, which matches this body.
    virtual bool postilClickPoint(const QPointF &, MuPageView *) { return false; }
    virtual void postilClickModel(const SectionModel &, MuPageView *) {}
    virtual void showPDFInfoPageView(MuPageView *) {}
    virtual void collectionPageView(MuPageView *) {}
    virtual void showCollectionItemPageView(MuPageView *) {}
    // These two take no page view, so the parameter and argument counts are both zero and
    // sendToDelegate passes nothing extra.
    virtual void showEditMenu() {}
    virtual void hiddenEditMenu() {}
    virtual void entryWritingModelPageView(MuPageView *) {}
    virtual void exitWritingModelPageView(MuPageView *) {}
    virtual void entryRectangularModelPageView(MuPageView *) {}
    virtual void exitRectangularModelPageView(MuPageView *) {}
    // The drawing messages pair entry/exit calls with the shape's geometry in page units: a
    // rectangle for rectangles and circles, a list of points for lines, arrows and strokes.
    virtual void rectangularPostilDrawingRect(const QRectF &, MuPageView *) {}
    virtual void entryCircleModelPageView(MuPageView *) {}
    virtual void exitCircleModelPageView(MuPageView *) {}
    virtual void circlepostilDrawingRect(const QRectF &, MuPageView *) {}
    virtual void entryStraightLineModelPageView(MuPageView *) {}
    virtual void exitStraightLineModelPageView(MuPageView *) {}
    virtual void straightLinePostilDrawingPoints(const QList<QPointF> &, MuPageView *) {}
    virtual void entryArrowLineModelPageView(MuPageView *) {}
    virtual void exitArrowLineModelPageView(MuPageView *) {}
    virtual void arrowLinePostilDrawingPoints(const QList<QPointF> &, MuPageView *) {}
    virtual void changePostilWithSelectModel(const SectionModel &, const QRectF &, MuPageView *) {}
    virtual void strokePostilDrawingPoints(const QList<QPointF> &, MuPageView *) {}
    // The stroke width is a fixed-width 32-bit integer.
    virtual void strokePostilChangeWidth(int32_t, MuPageView *) {}
    virtual void strokePostilChangeColor(const QString &, MuPageView *) {}
};

} // namespace qn
