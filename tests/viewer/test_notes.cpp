// Notes: made from a selection, edited in the note editor, replaced on
// Done, reported to the site in order, and kept as plain text across a
// reopening.
#include "AccountTool.h"
#include "AnnotationApi.h"
#include "AppPaths.h"
#include "FakeSite.h"
#include "MuDocumentController.h"
#include "MuNoteView.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuPostilParserTool.h"
#include "MuTextSelectView.h"
#include "PXMButton.h"
#include "PageGeometry.h"
#include "PostilStoreWriter.h"
#include "ScreenScale.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "postil_report_marker.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using qn::PostilSection;

namespace {

const qn_fx_text kLines[] = {{20, 40, 20, "First line here"}, {20, 80, 20, "Second line here"},
                             {20, 120, 20, "Third line here"}};
const qn_fx_page kText{300, 300, kLines, 3, nullptr, 0};

QVariantMap selectionOf(std::initializer_list<QRectF> rects)
{
    QVariantList list;
    for (const QRectF &r : rects)
        list << r;
    return {{"rects", list}, {"text", "ignored"}};
}

class NotesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::setSharedScreenScale(1.0f);
        qn::MuPostilConfig::defaultConfig().init();
        dir_ = qn::test::freshFolder("notes");
        qn::test::writeScreenInfo(900, 840);
        ASSERT_TRUE(site_.start());
        qn::SiteSettings::setApiBase(site_.baseUrl());
        qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "token");
    }
    void TearDown() override
    {
        // The closed document's writes land and their reports reach the
        // site before it goes.
        const QString key = controller_ ? controller_->key : QString();
        controller_.reset();
        qn::MuPostilParserTool::flushAll();
        if (!key.isEmpty()) {
            EXPECT_TRUE(qn::test::reportsBeforeMarker(api_, key));
        }
        qn::SiteSettings::reset();
        qn::test::settleEngineQueue();
        qn::setSharedScreenScale(4.0f);
    }

    // Opens the local PDF in a shown controller; page 0's view, its
    // overlay made. A site key makes the store one that reports.
    qn::MuPageView *openShown(const QString &pdf, const QString &siteKey = QString())
    {
        qn::MuPageView *page = qn::test::openShownFirstPage(controller_, pdf, "notes");
        if (!siteKey.isEmpty()) {
            controller_->typeString = qn::kDocumentWeb;
            controller_->key = siteKey;
            controller_->loadAnnotationStore();
            EXPECT_TRUE(qn::test::waitForAnnotationStore(controller_.get()));
        }
        if (controller_)
            controller_->refreshNoteListView = [this] { ++refreshes_; };
        return page;
    }

    // The editor while it is shown.
    qn::MuNoteView *editor() const
    {
        qn::MuNoteView *shown = controller_->noteView;
        return shown && shown->isVisible() ? shown : nullptr;
    }
    // Whether that editor went away.
    static bool closed(const QPointer<qn::MuNoteView> &editor)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return editor.isNull();
    }

    // Types into the open editor and presses its confirm button.
    void typeAndConfirm(const QString &text)
    {
        ASSERT_TRUE(editor());
        editor()->detailView->selectAll();
        // Return starts a new line in the text area.
        const QStringList lines = text.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(editor()->detailView, Qt::Key_Return);
            QTest::keyClicks(editor()->detailView, lines[i]);
        }
        QPointer<qn::MuNoteView> shown = editor();
        QTest::mouseClick(shown->enterButton, Qt::LeftButton);
        ASSERT_TRUE(qn::test::waitUntil([&] { return closed(shown); }));
    }

    // The store's file once the writes queued for it are in.
    static QString storeText(const QString &key)
    {
        const QString path = qn::cacheFolder() + "/" + key + "/docSrc.xml.xdm";
        qn::postil::waitForStoreWrites(path);
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QString dir_;
    qn::fakesite::FakeSite site_;
    qn::fakesite::AnnotationApi api_{site_};
    std::unique_ptr<qn::MuDocumentController> controller_;
    int refreshes_ = 0;
};

} // namespace

TEST_F(NotesTest, ANewNoteTypedAndConfirmedIsReplacedAndReportedInOrder)
{
    QDir(qn::cacheFolder() + "/4250").removeRecursively();
    qn::MuPageView *page = openShown(qn::test::writePageViewPdf(dir_ + "/typed.pdf", {kText, kText}), "4250");
    ASSERT_NE(page, nullptr);
    qn::MuTextSelectView *overlay = page->textSelectView();

    // "笔记" from the menu over a selection of the second line.
    qn::test::dragOver(overlay, {30, 75}, {200, 95});
    ASSERT_FALSE(overlay->selectionRects().isEmpty());
    QAction *item = qn::test::menuItem(overlay->menuForEvent({5, 5}), "笔记");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    qn::test::settleEngineQueue();

    // Stored and shown before the editor opens, with the note's values.
    ASSERT_EQ(controller_->underlines[0].size(), 1);
    const PostilSection made = controller_->underlines[0][0];
    EXPECT_EQ(made->sectionName, "notepostil");
    EXPECT_EQ(made->value("postiltext"), "");
    EXPECT_EQ(made->value("color"), "#98F5FF");
    EXPECT_EQ(made->value("opacity"), "0.5");
    EXPECT_EQ(made->value("selectcontent"), "");
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(overlay->postilRects(), controller_->underlines[0]);
    EXPECT_TRUE(storeText("4250").contains("[notepostil]"));
    ASSERT_TRUE(editor());
    EXPECT_TRUE(editor()->isVisible());
    EXPECT_EQ(editor()->detailString(), "");
    EXPECT_EQ(editor()->mainView->geometry(), QRect(editor()->width() / 2 - 200, editor()->height() / 2 - 150, 400, 300));
    EXPECT_EQ(editor()->titleLB->text(), "笔记");

    typeAndConfirm("abc");
    qn::MuPostilParserTool::flush(controller_->manager); // the reports of its writes are sent
    const auto told = qn::test::reportsBeforeMarker(api_, "4250");
    ASSERT_TRUE(told);
    const auto &reports = *told;
    ASSERT_EQ(reports.size(), 3);
    EXPECT_EQ(reports[0].field("do"), "add");
    EXPECT_EQ(reports[0].body.value("postiltext").toString(), "");
    EXPECT_EQ(reports[1].field("do"), "del");
    EXPECT_EQ(reports[1].field("id"), reports[0].field("id"));
    EXPECT_EQ(reports[2].field("do"), "add");
    EXPECT_EQ(reports[2].body.value("postiltext").toString(), "abc");
    EXPECT_NE(reports[2].field("id"), reports[0].field("id"));

    // One block in the store, the page list and the overlay holding the
    // edited note, and the list told once more.
    const QString store = storeText("4250");
    EXPECT_EQ(store.count("[notepostil]"), 1);
    EXPECT_TRUE(store.contains("postiltext = abc"));
    ASSERT_EQ(controller_->underlines[0].size(), 1);
    const PostilSection edited = controller_->underlines[0][0];
    EXPECT_EQ(edited->value("postiltext"), "abc");
    EXPECT_EQ(edited->value("id"), reports[2].field("id"));
    EXPECT_EQ(controller_->manager->sections, QList<PostilSection>{edited});
    EXPECT_EQ(overlay->postilRects(), QList<PostilSection>{edited});
    EXPECT_EQ(refreshes_, 2);
}

TEST_F(NotesTest, DoneWithoutChangeAndCancelKeepTheNote)
{
    QDir(qn::cacheFolder() + "/notes").removeRecursively();
    qn::MuPageView *page = openShown(qn::test::writePageViewPdf(dir_ + "/kept.pdf", {kText, kText}));
    ASSERT_NE(page, nullptr);

    controller_->notePostilSelectRectsAndText(selectionOf({{20, 60, 200, 30}}), page);
    ASSERT_EQ(controller_->underlines[0].size(), 1);
    const PostilSection note = controller_->underlines[0][0];
    const QString id = note->value("id");
    // Done with nothing typed: the same record, its first id.
    QPointer<qn::MuNoteView> first = editor();
    first->enterButtonClicked();
    EXPECT_TRUE(closed(first));
    EXPECT_EQ(controller_->underlines[0], QList<PostilSection>{note});
    EXPECT_EQ(note->value("id"), id);

    // Cancel after typing keeps the empty note.
    EXPECT_FALSE(controller_->postilClickPoint({10, 10}, page)) << "no note there";
    ASSERT_TRUE(controller_->postilClickPoint({25, 65}, page));
    QTest::keyClicks(editor()->detailView, "gone");
    QPointer<qn::MuNoteView> second = editor();
    second->cancelButtonClicked();
    EXPECT_TRUE(closed(second));
    EXPECT_EQ(controller_->underlines[0], QList<PostilSection>{note});
    EXPECT_EQ(note->value("postiltext"), "");

    // A selection of no line makes no note and opens no editor.
    controller_->notePostilSelectRectsAndText(selectionOf({}), page);
    EXPECT_FALSE(editor());
    EXPECT_EQ(controller_->manager->sections.size(), 1);

    // The note deleted while its editor is open: Done adds nothing back.
    controller_->postilClickModel(note, page);
    ASSERT_TRUE(editor());
    QTest::keyClicks(editor()->detailView, "late");
    controller_->deletePostilSelectPoint({25, 65}, page);
    EXPECT_TRUE(controller_->manager->sections.isEmpty());
    typeAndConfirm("later");
    EXPECT_TRUE(controller_->manager->sections.isEmpty());
    EXPECT_TRUE(controller_->underlines[0].isEmpty());
    EXPECT_FALSE(storeText("notes").contains("[notepostil]"));
    // A click on the deleted record opens nothing.
    controller_->postilClickModel(note, page);
    EXPECT_FALSE(editor());
    qn::MuPostilParserTool::flush(controller_->manager); // the reports of its writes are sent
    const auto told = qn::test::reportsBeforeMarker(api_, controller_->key);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->isEmpty()) << "a local document reports nothing";
}

TEST_F(NotesTest, TextsReopenExactlyAsTyped)
{
    QDir(qn::cacheFolder() + "/notes").removeRecursively();
    const QString pdf = qn::test::writePageViewPdf(dir_ + "/reopen.pdf", {kText, kText});
    qn::MuPageView *page = openShown(pdf);
    ASSERT_NE(page, nullptr);
    const QString twoLines = "line one\nline two";
    const QString markup = "<b>b</b>";
    controller_->notePostilSelectRectsAndText(selectionOf({{20, 20, 200, 30}}), page);
    typeAndConfirm(twoLines);
    controller_->notePostilSelectRectsAndText(selectionOf({{20, 100, 200, 30}}), page);
    typeAndConfirm(markup);
    ASSERT_EQ(controller_->underlines[0].size(), 2);
    controller_.reset();
    qn::test::settleEngineQueue();

    page = openShown(pdf);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(controller_->underlines[0].size(), 2);
    const struct {
        QPointF point;
        QString text;
    } cases[] = {{{30, 30}, twoLines}, {{30, 110}, markup}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_TRUE(controller_->postilClickPoint(c.point, page));
        ASSERT_TRUE(editor());
        EXPECT_EQ(editor()->detailString(), c.text);
        EXPECT_EQ(editor()->detailView->document()->toPlainText(), c.text);
        editor()->cancelButtonClicked();
    }
}

TEST_F(NotesTest, TheEditorShowsItsScrollBarForLongText)
{
    QDir(qn::cacheFolder() + "/notes").removeRecursively();
    qn::MuPageView *page = openShown(qn::test::writePageViewPdf(dir_ + "/long.pdf", {kText}));
    ASSERT_NE(page, nullptr);
    controller_->notePostilSelectRectsAndText(selectionOf({{20, 20, 200, 30}}), page);
    ASSERT_TRUE(editor());
    EXPECT_FALSE(editor()->verticalScrollerShown());
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QString("line %1").arg(i);
    editor()->setDetailString(lines.join('\n'));
    EXPECT_TRUE(editor()->verticalScrollerShown());
    editor()->setDetailString("short");
    EXPECT_FALSE(editor()->verticalScrollerShown());
    // Confirming an empty area hands "" and the note's colour.
    QString gotText = "unset", gotColor;
    editor()->enterButtonClick = [&](const QString &t, const QString &c) {
        gotText = t;
        gotColor = c;
    };
    editor()->setDetailString("");
    editor()->enterButtonClicked();
    EXPECT_EQ(gotText, "");
    EXPECT_EQ(gotColor, "#98F5FF");
}

// A note made from the page menu takes the keyboard; the find command
// takes it from the note being edited.
TEST_F(NotesTest, FindEndsTheNoteEditing)
{
    QDir(qn::cacheFolder() + "/notes").removeRecursively();
    qn::MuPageView *page = openShown(qn::test::writePageViewPdf(dir_ + "/find.pdf", {kText}));
    ASSERT_NE(page, nullptr);
    controller_->view()->window()->activateWindow();
    // From the page menu, which ends its selection after the request.
    qn::MuTextSelectView *overlay = page->textSelectView();
    qn::test::dragOver(overlay, {30, 75}, {200, 95});
    QAction *item = qn::test::menuItem(overlay->menuForEvent({5, 5}), "笔记");
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(editor());
    ASSERT_TRUE(qn::test::waitUntil([&] { return editor()->detailView->hasFocus(); }));
    controller_->findClick();
    EXPECT_FALSE(editor()->detailView->hasFocus());
}

// With the note tool, a drag over text makes the note and opens the editor.
TEST_F(NotesTest, TheNoteToolMakesANoteFromADrag)
{
    QDir(qn::cacheFolder() + "/notes").removeRecursively();
    qn::MuPageView *page = openShown(qn::test::writePageViewPdf(dir_ + "/tool.pdf", {kText}));
    ASSERT_NE(page, nullptr);
    qn::MuPostilConfig::defaultConfig().setPostilConfigType(qn::kPostilNote);
    qn::test::dragOver(page->textSelectView(), {30, 75}, {200, 95});
    qn::test::settleEngineQueue();
    ASSERT_EQ(controller_->underlines[0].size(), 1);
    EXPECT_EQ(controller_->underlines[0][0]->sectionName, "notepostil");
    EXPECT_TRUE(editor());
    EXPECT_EQ(qn::MuPostilConfig::defaultConfig().postilConfigType(), unsigned(qn::kPostilNote));
    qn::MuPostilConfig::defaultConfig().setPostilConfigType(0);
}
