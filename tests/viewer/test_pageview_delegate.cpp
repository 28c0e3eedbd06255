/*
 * Checks that a page view passes each delegate message on to the controller set on it, only when
 * that controller answers the message. RecordingDelegate overrides every delegate method to log
 * what arrived, and everyMessage builds a sender for each message that calls sendToDelegate the
 * way an overlay would. The first test turns on all messages and checks each log entry. The second
 * checks which messages get through when few or none are answered, with the base delegate, and
 * with no delegate at all. Each test gets a fresh one-page document and view from the fixture, and
 * the fixture releases them after the test.
 */
#include "MuDocRef.h"
#include "MuPageView.h"
#include "TestEnv.h"
#include "support_pageview.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using qn::MuPageView;
using qn::MuPageViewDelegate;
using Message = MuPageViewDelegate::Message;

namespace {

// A controller stand-in that answers a chosen set of messages and records
// what reached it, with the page view each one named.
class RecordingDelegate : public MuPageViewDelegate {
public:
    // Looked up by answers(); a message missing from this set is expected never to reach any
    // override below.
    std::set<Message> answered;
    // received, pageViews and arguments are filled together by note(), so the same index in each
    // describes one delivered message.
    std::vector<Message> received;
    std::vector<MuPageView *> pageViews;
    QVariantList arguments;
    // Returned by postilClickPoint, so a test can tell the delegate's own answer apart from the
    // page view's default of false.
    bool clickAnswer = true;

    bool answers(Message m) const override { return answered.count(m) != 0; }

    // Every override ends here, so each delivered message adds exactly one entry to each of the
    // three logs; a message with no payload logs an empty QVariant.
    void note(Message m, MuPageView *v, QVariant arg = {})
    {
        received.push_back(m);
        pageViews.push_back(v);
        arguments.push_back(arg);
    }

    void firstPagePageView(MuPageView *v) override { note(Message::firstPagePageView, v); }
    void lastPagePageView(MuPageView *v) override { note(Message::lastPagePageView, v); }
    void printPDFPageView(MuPageView *v) override { note(Message::printPDFPageView, v); }
    void saveFilePageView(MuPageView *v) override { note(Message::saveFilePageView, v); }
    void copySelectString(const QString &s, MuPageView *v) override { note(Message::copySelectString, v, s); }
    // The SectionModel is not logged; only the rect is kept as the argument to compare.
    void pasteSelectModel(const SectionModel &, const QRectF &r, MuPageView *v) override
    {
        note(Message::pasteSelectModel, v, r);
    }
    void hightLightSelectRectsAndText(const QVariantMap &m, MuPageView *v) override
    {
        note(Message::hightLightSelectRectsAndText, v, m);
    }
    void underlineSelectRectsAndText(const QVariantMap &m, MuPageView *v) override
    {
        note(Message::underlineSelectRectsAndText, v, m);
    }
    void deletelineSelectRectsAndText(const QVariantMap &m, MuPageView *v) override
    {
        note(Message::deletelineSelectRectsAndText, v, m);
    }
    void wavylineSelectRectsAndText(const QVariantMap &m, MuPageView *v) override
    {
        note(Message::wavylineSelectRectsAndText, v, m);
    }
    void deletePostilSelectRectsAndText(const QVariantMap &m, MuPageView *v) override
    {
        note(Message::deletePostilSelectRectsAndText, v, m);
    }
    void deletePostilSelectPoint(const QPointF &p, MuPageView *v) override
    {
        note(Message::deletePostilSelectPoint, v, p);
    }
    void notePostilSelectRectsAndText(const QVariantMap &m, MuPageView *v) override
    {
        note(Message::notePostilSelectRectsAndText, v, m);
    }
    bool postilClickPoint(const QPointF &p, MuPageView *v) override
    {
        note(Message::postilClickPoint, v, p);
        // Whatever is returned here is what sendToDelegate is expected to hand back for
        // postilClickPoint.
        return clickAnswer;
    }
    void postilClickModel(const SectionModel &, MuPageView *v) override { note(Message::postilClickModel, v); }
    void showPDFInfoPageView(MuPageView *v) override { note(Message::showPDFInfoPageView, v); }
    void collectionPageView(MuPageView *v) override { note(Message::collectionPageView, v); }
    void showCollectionItemPageView(MuPageView *v) override { note(Message::showCollectionItemPageView, v); }
    // The two edit-menu overrides take no page view, so they log nullptr; their Send entries set
    // namesPageView to false to expect this.
    void showEditMenu() override { note(Message::showEditMenu, nullptr); }
    void hiddenEditMenu() override { note(Message::hiddenEditMenu, nullptr); }
    void entryWritingModelPageView(MuPageView *v) override { note(Message::entryWritingModelPageView, v); }
    void exitWritingModelPageView(MuPageView *v) override { note(Message::exitWritingModelPageView, v); }
    void entryRectangularModelPageView(MuPageView *v) override { note(Message::entryRectangularModelPageView, v); }
    void exitRectangularModelPageView(MuPageView *v) override { note(Message::exitRectangularModelPageView, v); }
    void rectangularPostilDrawingRect(const QRectF &r, MuPageView *v) override
    {
        note(Message::rectangularPostilDrawingRect, v, r);
    }
    void entryCircleModelPageView(MuPageView *v) override { note(Message::entryCircleModelPageView, v); }
    void exitCircleModelPageView(MuPageView *v) override { note(Message::exitCircleModelPageView, v); }
    void circlepostilDrawingRect(const QRectF &r, MuPageView *v) override
    {
        note(Message::circlepostilDrawingRect, v, r);
    }
    void entryStraightLineModelPageView(MuPageView *v) override { note(Message::entryStraightLineModelPageView, v); }
    void exitStraightLineModelPageView(MuPageView *v) override { note(Message::exitStraightLineModelPageView, v); }
    void straightLinePostilDrawingPoints(const QList<QPointF> &p, MuPageView *v) override
    {
        // Wrapped with QVariant::fromValue so the logged value compares equal to the argument
        // stored in the matching Send entry, which is built the same way.
        note(Message::straightLinePostilDrawingPoints, v, QVariant::fromValue(p));
    }
    void entryArrowLineModelPageView(MuPageView *v) override { note(Message::entryArrowLineModelPageView, v); }
    void exitArrowLineModelPageView(MuPageView *v) override { note(Message::exitArrowLineModelPageView, v); }
    void arrowLinePostilDrawingPoints(const QList<QPointF> &p, MuPageView *v) override
    {
        note(Message::arrowLinePostilDrawingPoints, v, QVariant::fromValue(p));
    }
    void changePostilWithSelectModel(const SectionModel &, const QRectF &r, MuPageView *v) override
    {
        note(Message::changePostilWithSelectModel, v, r);
    }
    void strokePostilDrawingPoints(const QList<QPointF> &p, MuPageView *v) override
    {
        note(Message::strokePostilDrawingPoints, v, QVariant::fromValue(p));
    }
    // The width is logged as a QVariant holding int32_t, matching QVariant(int32_t(3)) in
    // everyMessage.
    void strokePostilChangeWidth(int32_t w, MuPageView *v) override { note(Message::strokePostilChangeWidth, v, w); }
    void strokePostilChangeColor(const QString &c, MuPageView *v) override
    {
        note(Message::strokePostilChangeColor, v, c);
    }
};

// One row of the test table: the message, a call that sends it, the argument the delegate should
// log, and whether it should log the view.
struct Send {
    Message message;
    std::function<void(MuPageView *)> send; // as an overlay sends it: no page view
    QVariant argument;
    // False only for showEditMenu and hiddenEditMenu, whose overrides log nullptr.
    bool namesPageView = true;
};

// Builds one Send per message in declaration order; the lambdas capture the sample values by copy,
// so the table stays valid after this function returns.
std::vector<Send> everyMessage()
{
    // A sample selection with one rect and some text, used by every rects-and-text message.
    const QVariantMap sel{{"rects", QVariantList{QRectF(1, 2, 3, 4)}}, {"text", "words"}};
    const QRectF rect(5, 6, 7, 8);
    const QPointF point(9, 10);
    const QList<QPointF> points{QPointF(1, 1), QPointF(2, 3)};
    // A default SectionModel is enough because the recorder never logs the model.
    const auto model = MuPageViewDelegate::SectionModel();
    using D = MuPageViewDelegate;
    // The message, and how an overlay sends it through the page view.
#define QN_SEND(name, ...)                                                                                             \
    Message::name, [=](MuPageView *v) { v->sendToDelegate(Message::name, &D::name __VA_OPT__(, ) __VA_ARGS__); }
    // Each entry's third value is what the recorder should log; for example,
    // strokePostilChangeWidth sends 3 and expects QVariant(int32_t(3)).
    return {
        {QN_SEND(firstPagePageView), {}},
        {QN_SEND(lastPagePageView), {}},
        {QN_SEND(printPDFPageView), {}},
        {QN_SEND(saveFilePageView), {}},
        {QN_SEND(copySelectString, "copied"), QString("copied")},
        {QN_SEND(pasteSelectModel, model, rect), rect},
        {QN_SEND(hightLightSelectRectsAndText, sel), sel},
        {QN_SEND(underlineSelectRectsAndText, sel), sel},
        {QN_SEND(deletelineSelectRectsAndText, sel), sel},
        {QN_SEND(wavylineSelectRectsAndText, sel), sel},
        {QN_SEND(deletePostilSelectRectsAndText, sel), sel},
        {QN_SEND(deletePostilSelectPoint, point), point},
        {QN_SEND(notePostilSelectRectsAndText, sel), sel},
        {QN_SEND(postilClickPoint, point), point},
        {QN_SEND(postilClickModel, model), {}},
        {QN_SEND(showPDFInfoPageView), {}},
        {QN_SEND(collectionPageView), {}},
        {QN_SEND(showCollectionItemPageView), {}},
        {QN_SEND(showEditMenu), {}, false},
        {QN_SEND(hiddenEditMenu), {}, false},
        {QN_SEND(entryWritingModelPageView), {}},
        {QN_SEND(exitWritingModelPageView), {}},
        {QN_SEND(entryRectangularModelPageView), {}},
        {QN_SEND(exitRectangularModelPageView), {}},
        {QN_SEND(rectangularPostilDrawingRect, rect), rect},
        {QN_SEND(entryCircleModelPageView), {}},
        {QN_SEND(exitCircleModelPageView), {}},
        {QN_SEND(circlepostilDrawingRect, rect), rect},
        {QN_SEND(entryStraightLineModelPageView), {}},
        {QN_SEND(exitStraightLineModelPageView), {}},
        {QN_SEND(straightLinePostilDrawingPoints, points), QVariant::fromValue(points)},
        {QN_SEND(entryArrowLineModelPageView), {}},
        {QN_SEND(exitArrowLineModelPageView), {}},
        {QN_SEND(arrowLinePostilDrawingPoints, points), QVariant::fromValue(points)},
        {QN_SEND(changePostilWithSelectModel, model, rect), rect},
        {QN_SEND(strokePostilDrawingPoints, points), QVariant::fromValue(points)},
        {QN_SEND(strokePostilChangeWidth, 3), QVariant(int32_t(3))},
        {QN_SEND(strokePostilChangeColor, "#FF6630"), QString("#FF6630")},
    };
#undef QN_SEND
}

class PageViewDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writes a single 100 by 100 page with no content into a new folder, so each test opens
        // its own file.
        const QString path =
            qn::test::writePageViewPdf(qn::test::freshFolder("relay") + "/one.pdf", {qn_fx_page{100, 100, nullptr, 0, nullptr, 0}});
        doc_ = qn::MuDocRef::initWithFilename(path);
        // A failed open ends SetUp here, and the test body does not run.
        ASSERT_TRUE(doc_);
        view_ = std::make_unique<MuPageView>(QRect(0, 0, 100, 100), doc_, 0, nullptr);
    }
    void TearDown() override
    {
        // The view is destroyed before the engine queue is settled, and doc_ is still held at that
        // point.
        view_.reset();
        qn::test::settleEngineQueue();
    }

    std::shared_ptr<qn::MuDocRef> doc_;
    std::unique_ptr<MuPageView> view_;
};

} // namespace

TEST_F(PageViewDelegateTest, EveryMessageReachesTheControllerNamingThePageView)
{
    const std::vector<Send> sends = everyMessage();
    // Fails if a message is added to the delegate without a row in everyMessage, so the loop below
    // covers every message.
    ASSERT_EQ(int(sends.size()), MuPageViewDelegate::kMessageCount);
    RecordingDelegate controller;
    for (const Send &s : sends)
        controller.answered.insert(s.message);
    view_->setDelegate(&controller);
    EXPECT_EQ(view_->delegate(), &controller);
    for (const Send &s : sends) {
        // Tags any failure with the message's number so the broken row can be found.
        SCOPED_TRACE(int(s.message));
        // Comparing against the size before the send checks that one send produces exactly one
        // delivery, not zero and not two.
        const size_t before = controller.received.size();
        s.send(view_.get());
        ASSERT_EQ(controller.received.size(), before + 1);
        EXPECT_EQ(controller.received.back(), s.message);
        // Expects the view that sent the message, or nullptr for the two edit-menu messages.
        EXPECT_EQ(controller.pageViews.back(), s.namesPageView ? view_.get() : nullptr);
        EXPECT_EQ(controller.arguments.back(), s.argument);
    }
}

// Messages the controller does not answer are not sent; a click on a point
// is then answered NO, as it is without any delegate.
TEST_F(PageViewDelegateTest, UnansweredMessagesAreNotSent)
{
    RecordingDelegate controller;
    // Of all the messages, only these two should get through the whole table below.
    controller.answered = {Message::copySelectString, Message::showEditMenu};
    view_->setDelegate(&controller);
    for (const Send &s : everyMessage())
        s.send(view_.get());
    // Exactly two entries, in table order, show that the other messages were dropped before any
    // override ran.
    ASSERT_EQ(controller.received.size(), 2u);
    EXPECT_EQ(controller.received[0], Message::copySelectString);
    EXPECT_EQ(controller.received[1], Message::showEditMenu);

    // postilClickPoint is not answered yet, so the send returns false without calling the
    // override.
    EXPECT_FALSE(view_->sendToDelegate(Message::postilClickPoint, &MuPageViewDelegate::postilClickPoint, QPointF(1, 1)));
    controller.answered.insert(Message::postilClickPoint);
    // Now answered, so the result is clickAnswer, which is still true.
    EXPECT_TRUE(view_->sendToDelegate(Message::postilClickPoint, &MuPageViewDelegate::postilClickPoint, QPointF(1, 1)));
    controller.clickAnswer = false;
    // Still answered, but the override returns false and sendToDelegate passes that on.
    EXPECT_FALSE(view_->sendToDelegate(Message::postilClickPoint, &MuPageViewDelegate::postilClickPoint, QPointF(1, 1)));

    // The base delegate answers nothing.
    MuPageViewDelegate silent;
    // Casts each index below kMessageCount to a Message and expects the base class to answer none
    // of them.
    for (int m = 0; m < MuPageViewDelegate::kMessageCount; ++m)
        EXPECT_FALSE(silent.answers(Message(m)));
    view_->setDelegate(&silent);
    // With a delegate that answers nothing, the click result is false, the same as in the
    // unanswered case above.
    EXPECT_FALSE(view_->sendToDelegate(Message::postilClickPoint, &MuPageViewDelegate::postilClickPoint, QPointF(1, 1)));
    // With no delegate set, every send in the table is expected to complete with no delegate to
    // call, and the click still returns false.
    view_->setDelegate(nullptr);
    for (const Send &s : everyMessage())
        s.send(view_.get());
    EXPECT_FALSE(view_->sendToDelegate(Message::postilClickPoint, &MuPageViewDelegate::postilClickPoint, QPointF(1, 1)));
}
