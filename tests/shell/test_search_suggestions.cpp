// The header bar and the site search suggestions against the fake site,
// and the main window's keys, pressed as a user would.
#include "DocBase64.h"
#include "FakeSite.h"
#include "GoToPageWindowController.h"
#include "HeadView.h"
#include "MainWindowController.h"
#include "MuDocumentController.h"
#include "OpenChecks.h"
#include "PXMButton.h"
#include "PXMSearchFieldView.h"
#include "PXMTabView.h"
#include "SearchApi.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "support_site_replies.h"
#include "VipViewController.h"
#include "support_opening.h"
#include "support_shell.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using qn::fakesite::Reply;
using qn::fakesite::SearchApi;
namespace t = qn::test;

namespace {

// Search requests are counted and recorded under this path, so every hit count and request check
// below reads it.
const QString kSearchPath = QString::fromLatin1(qn::fakesite::kSearchPath);

// A main window whose openers record what reaches them: a document link
// ends in openDocumentWithPid as the real window's does; any other
// address stops at setupDocWebViewUrl.
class SearchWindow : public qn::MainWindowController {
public:
    using MainWindowController::MainWindowController;
    // Each open is appended in order, so a second open of the same thing shows up as an extra
    // entry in the exact-list checks.
    QStringList addresses, pids;
    void setupDocWebViewUrl(const QString &address) override
    {
        addresses << address;
        // Only document links go on to the base class, which ends in openDocumentWithPid; a
        // tag-search address such as /dtag/… is recorded and opens nothing.
        if (qn::isDocumentLink(address))
            MainWindowController::setupDocWebViewUrl(address);
    }
    // Records the pid alone, so no document is fetched or opened.
    void openDocumentWithPid(const QString &pid, DoneBlock) override { pids << pid; }
};

class SearchSuggestions : public ::testing::Test {
protected:
    void SetUp() override
    {
        t::setLaunchedBefore(true);
        t::removeScreenInfo();
        ASSERT_TRUE(site.start());
        qn::SiteSettings::setSiteBase(site.baseUrl());
        qn::SiteSettings::setApiBase(site.baseUrl());
        // Twelve documents "abacus 1" to "abacus 12": odd i is PDF, even i docx, i×10 pages,
        // p_code 1000+i. For i = 2 that gives "abacus 2", docx, 20 pages, code 1002.
        for (int i = 1; i <= 12; ++i)
            api.addDocument({QStringLiteral("abacus %1").arg(i), i % 2 ? "PDF" : "docx", QString::number(i * 10),
                             QString::number(1000 + i)});
        // The window is built after both site addresses are set.
        w = std::make_unique<SearchWindow>(std::make_shared<t::FakeStartServices>());
        w->showWindow();
        w->window()->resize(1000, 700);
    }
    void TearDown() override
    {
        // A notice left showing is a top-level window that would outlive the main window and be
        // counted by notices() in the next test.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(top))
                box->close();
        w.reset();
        t::flushDeletes();
        // Replies still on their way land here, not in the next test.
        EXPECT_TRUE(t::waitForRequestsAnswered());
        qn::SiteSettings::reset();
    }

    QLineEdit *field() { return w->headView->searchField(); }
    // Types text into the field key by key, each time waiting until the
    // site has the request the key sent.
    void type(const QString &text)
    {
        // As a keyboard of any language sends it: the character as text.
        for (QChar c : text)
            asking([&] { QTest::sendKeyEvent(QTest::Click, field(), Qt::Key_unknown, QString(c), Qt::NoModifier); });
    }
    void backspace()
    {
        asking([&] { QTest::keyClick(field(), Qt::Key_Backspace); });
    }
    void asking(const std::function<void()> &press)
    {
        // The hit count is taken before the key, and the wait is for it to rise, so each key's
        // request has reached the site before the next key is sent.
        const int before = site.hitCount(kSearchPath);
        press();
        ASSERT_TRUE(t::waitUntil([&] { return site.hitCount(kSearchPath) > before; }));
    }
    QStringList rowNames()
    {
        // These come from the window's searchArr; tableTexts() reads the shown table, and the
        // first test checks that both agree.
        QStringList names;
        for (const qn::SearchListMode &row : w->searchArr)
            names << row.name;
        return names;
    }
    QStringList tableTexts()
    {
        QStringList texts;
        for (int i = 0; i < w->SearchTable->rowCount(); ++i)
            texts << w->SearchTable->item(i, 0)->text();
        return texts;
    }
    bool waitForRows(const QString &text, qsizetype count)
    {
        // Row 0 is always the typed text, so the first row tells which text the rows answer, and
        // the count tells that the documents arrived.
        return t::waitUntil([&] { return w->searchArr.size() == count && w->searchArr.first().name == text; });
    }
    bool waitForFirstRow(const QString &text)
    {
        return t::waitUntil([&] { return !w->searchArr.isEmpty() && w->searchArr.first().name == text; });
    }
    // A highlighted row has background #aaaaaa and every other row white.
    QColor rowColour(int row) { return w->SearchTable->item(row, 0)->background().color(); }
    QList<QMessageBox *> notices()
    {
        // Only visible boxes count, so a closed notice is not seen again.
        QList<QMessageBox *> boxes;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible())
                boxes << box;
        return boxes;
    }

    qn::fakesite::FakeSite site;
    // api takes site by reference, and members are built in declaration order, so site must stay
    // declared before api.
    SearchApi api{site};
    std::unique_ptr<SearchWindow> w;
};

} // namespace

TEST_F(SearchSuggestions, TypingAsksForEachTextAndArrowsReturnOpenOneDocument)
{
    type("ab");
    const QList<qn::fakesite::Request> sent = site.requests(kSearchPath);
    // Two keys give two POST requests, and each carries the whole field text: "a", then "ab".
    ASSERT_EQ(sent.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].method, "POST");
        EXPECT_EQ(sent[i].values("q"), QStringList{i == 0 ? "a" : "ab"});
        EXPECT_EQ(sent[i].value("client"), "1");
    }
    // All twelve documents match "ab", yet there are ten rows: the typed text and nine documents,
    // so row i (from 1) is abacus i, and row 9 has code 1009.
    ASSERT_TRUE(waitForRows("ab", 10));
    EXPECT_TRUE(w->SearchView->isVisible());
    EXPECT_TRUE(w->headView->isSearching);
    EXPECT_EQ(tableTexts(), rowNames());
    // A row's text is the title plus its page count: "abacus 1" with 10 pages shows "abacus 1
    // (10页)".
    EXPECT_EQ(tableTexts().mid(0, 3), (QStringList{"ab", "abacus 1 (10页)", "abacus 2 (20页)"}));
    // Upper-case "PDF" gives the PDF icon; "docx" falls to the unknown icon.
    EXPECT_EQ(w->searchArr.at(1).imagename, "doc_action_pdf.png");
    EXPECT_EQ(w->searchArr.at(2).imagename, "doc_action_unknown.png");
    EXPECT_EQ(w->searchArr.at(9).p_code, "1009");
    EXPECT_EQ(w->SearchTable->rowHeight(0), 25);
    EXPECT_EQ(w->SearchTable->item(1, 0)->foreground().color(), QColor("#333333"));

    QTest::keyClick(field(), Qt::Key_Down);
    EXPECT_EQ(w->searchRowIndex, 1u);
    EXPECT_EQ(rowColour(1), QColor(0xaa, 0xaa, 0xaa));
    QTest::keyClick(field(), Qt::Key_Down);
    EXPECT_EQ(w->searchRowIndex, 2u);
    // Moving down repaints the row just left in white, so at most one row is highlighted.
    EXPECT_EQ(rowColour(1), QColor(Qt::white));
    EXPECT_EQ(rowColour(2), QColor(0xaa, 0xaa, 0xaa));
    QTest::keyClick(field(), Qt::Key_Return);
    // Row 2 is abacus 2 (code 1002): its page address goes to the opener, and the base class turns
    // it into pid 1002.
    EXPECT_EQ(w->addresses, QStringList{site.baseUrl() + "/p-1002.html"});
    EXPECT_EQ(w->pids, QStringList{"1002"});
    EXPECT_FALSE(w->SearchView->isVisible());
    EXPECT_FALSE(w->headView->isSearching);
    // The field keeps the typed text, not the chosen row's title.
    EXPECT_EQ(field()->text(), "ab");
    // The field kept no Return of its own for later.
    ASSERT_TRUE(t::waitForRequestsAnswered());
    // After the pending replies, there is still only one address, so the Return was not also
    // handled later as the field's own Return.
    EXPECT_EQ(w->addresses.size(), 1);
}

TEST_F(SearchSuggestions, ArrowsStayWithinTheRowsAndLeftRightMoveTheFieldOnce)
{
    type("abacus 1");
    // "abacus 1" matches abacus 1, 10, 11 and 12, so there are five rows with the typed text.
    ASSERT_TRUE(waitForRows("abacus 1", 5));
    // abacus 1, 10, 11, 12 after the typed text.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(field(), Qt::Key_Down);
    // Six Downs over five rows stop at the last index, 4; six Ups stop at 0.
    EXPECT_EQ(w->searchRowIndex, 4u);
    EXPECT_EQ(rowColour(4), QColor(0xaa, 0xaa, 0xaa));
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(field(), Qt::Key_Up);
    EXPECT_EQ(w->searchRowIndex, 0u);
    EXPECT_EQ(rowColour(0), QColor(0xaa, 0xaa, 0xaa));
    EXPECT_EQ(rowColour(4), QColor(Qt::white));

    EXPECT_EQ(field()->cursorPosition(), 8);
    QTest::keyClick(field(), Qt::Key_Left);
    QTest::keyClick(field(), Qt::Key_Left);
    // Left twice from the end moves 8 → 6, and Right moves to 7: each arrow moves the cursor
    // exactly once.
    EXPECT_EQ(field()->cursorPosition(), 6);
    QTest::keyClick(field(), Qt::Key_Right);
    EXPECT_EQ(field()->cursorPosition(), 7);
    // Backspace edits the field itself.
    QTest::keyClick(field(), Qt::Key_Backspace);
    // With the cursor at 7, Backspace removes the space at index 6, so "abacus 1" becomes
    // "abacus1" and the cursor returns to 6.
    EXPECT_EQ(field()->text(), "abacus1");

    // Not searching: the arrows do nothing at all.
    w->headView->isSearching = false;
    QTest::keyClick(field(), Qt::Key_Left);
    QTest::keyClick(field(), Qt::Key_Down);
    // Were the Left applied, the cursor would be at 5; it stays at 6.
    EXPECT_EQ(field()->cursorPosition(), 6);
    EXPECT_EQ(w->searchRowIndex, 0u);
}

TEST_F(SearchSuggestions, ReturnOnTheTypedTextOpensItOnceAndAnEmptyFieldNothing)
{
    QTest::keyClick(field(), Qt::Key_Return);
    // With an empty field, Return opens nothing.
    EXPECT_TRUE(w->addresses.isEmpty());
    type("河 x");
    ASSERT_TRUE(waitForFirstRow("河 x"));
    // Row 0 highlighted: the field's own Return opens the tag search.
    QTest::keyClick(field(), Qt::Key_Return);
    // The tag address is the site base, then /dtag/, then the typed text percent-encoded, space as
    // %20.
    EXPECT_EQ(w->addresses, QStringList{site.baseUrl() + "/dtag/%E6%B2%B3%20x"});
    EXPECT_FALSE(w->SearchView->isVisible());
    EXPECT_FALSE(w->headView->isSearching);

    // Clicking a row opens it; the first row opens its text by the
    // window's rule, so a typed link is searched for.
    w->addresses.clear();
    const QString link = "pelkin://" + qn::DocBase64::base64StringFromText(site.baseUrl() + "/p-1003.html");
    field()->clear();
    // Only the first character goes through type(), which waits for one request; the rest are
    // typed at once, and the wait is for the row of the full link, since replies to older texts
    // are dropped.
    type(link.left(1));
    QTest::keyClicks(field(), link.mid(1));
    ASSERT_TRUE(waitForFirstRow(link));
    w->SearchTable->selectRow(0);
    // Row 0 opens its text as a tag search even when that text is a link, so the link lands
    // unencoded after /dtag/.
    EXPECT_EQ(w->addresses, QStringList{site.baseUrl() + "/dtag/" + link});
    // Typed and confirmed in the field it opens the document it names.
    w->addresses.clear();
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Return);
    // Return in the field decodes the pelkin link to its page address, which the base class opens
    // as pid 1003.
    EXPECT_EQ(w->addresses, QStringList{site.baseUrl() + "/p-1003.html"});
    EXPECT_EQ(w->pids, QStringList{"1003"});
}

TEST_F(SearchSuggestions, FaultyRepliesLeaveTheTypedTextOrTheRowsAsTheyWere)
{
    type("ab");
    ASSERT_TRUE(waitForRows("ab", 10));
    // A well-formed body sent with status 500, so the case shows the status alone makes the reply
    // be ignored.
    const QByteArray stale = R"([{"title":"stale","docformat":"pdf","pagecount":"1","p_code":"9"}])";
    const struct {
        const char *name;
        Reply reply;
        QStringList rows; // empty: the rows stay as they were
    } cases[] = {
        {"not JSON", Reply::text("<html>busy</html>"), {"abc"}},
        {"a JSON object", Reply::json({{"result", 0}, {"data", "x"}}), {"abc"}},
        {"an empty array", Reply::text("[]"), {"abc"}},
        {"a 500", Reply::withStatus(500, stale), {}},
        {"a dropped connection", Reply::dropped(), {}},
    };
    // Each case types "c" to make "abc", checks the rows, then backspaces to "ab" and waits for
    // the ten rows, so every case starts from the same list.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = rowNames();
        site.script(kSearchPath, c.reply);
        type("c");
        if (c.rows.isEmpty()) {
            // When nothing should change, there is no row change to wait for, so the wait is for
            // the reply to be handled.
            ASSERT_TRUE(t::waitForRequestsAnswered()); // the faulty reply handled
            EXPECT_EQ(rowNames(), before);
        } else {
            // An unusable body still replaces the list, leaving only the typed text "abc".
            EXPECT_TRUE(t::waitUntil([&] { return rowNames() == c.rows; })) << rowNames().join('|').toStdString();
        }
        EXPECT_TRUE(w->SearchView->isVisible());
        // The backspace's own request for "ab" must get the ordinary answer, which waitForRows
        // checks.
        backspace();
        ASSERT_TRUE(waitForRows("ab", 10));
    }

}

TEST_F(SearchSuggestions, ALateReplyToAnOlderTextIsDropped)
{
    // The reply to "a" comes after the reply to "ab".
    site.script(kSearchPath, Reply::text(R"([{"title":"stale","p_code":"9"}])").after(600));
    type("ab");
    EXPECT_TRUE(waitForRows("ab", 10));
    // The late reply must have been handled before the rows are checked, or the check would prove
    // nothing.
    ASSERT_TRUE(t::waitForRequestsAnswered()); // the late reply handled
    EXPECT_EQ(w->searchArr.size(), 10);
    EXPECT_EQ(w->searchArr.first().name, "ab");
}

TEST_F(SearchSuggestions, AnEmptiedFieldHidesTheListAndStillAsks)
{
    type("a");
    ASSERT_TRUE(waitForFirstRow("a"));
    backspace();
    EXPECT_FALSE(w->SearchView->isVisible());
    // Emptying the field hides the list but still sends a request, with q empty.
    ASSERT_EQ(site.hitCount(kSearchPath), 2);
    EXPECT_EQ(site.requests(kSearchPath).last().value("q"), "");
    // Its reply fills the hidden list.
    EXPECT_TRUE(waitForFirstRow(""));
    EXPECT_FALSE(w->SearchView->isVisible());
}

TEST_F(SearchSuggestions, WithoutASiteNothingIsSentAndTheTagSearchSaysSo)
{
    // With no site address, typing must send nothing; keyClicks is used because type() would wait
    // for hits that never come.
    qn::SiteSettings::reset();
    QTest::keyClicks(field(), "ab");
    ASSERT_TRUE(t::waitForRequestsAnswered()); // what was sent has reached the site
    EXPECT_EQ(site.hitCount(kSearchPath), 0);
    // The list then holds only the typed text.
    EXPECT_EQ(rowNames(), QStringList{"ab"});
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(w->addresses.isEmpty());
    ASSERT_EQ(notices().size(), 1);
    EXPECT_EQ(notices().first()->informativeText(), QString::fromUtf8(qn::kNoSiteNotice));
    EXPECT_FALSE(w->SearchView->isVisible());
}

TEST_F(SearchSuggestions, HeaderPlacesItsButtonsAndFieldAndRunsItsClosures)
{
    qn::HeadView *head = w->headView;
    // The header sits 30 down, spans the central widget and is 40 tall.
    EXPECT_EQ(head->geometry(), QRect(0, 30, w->window()->centralWidget()->width(), 40));
    head->resize(1000, 40);
    EXPECT_EQ(head->filebutton()->geometry(), QRect(15, 10, 20, 20));
    EXPECT_EQ(head->cloudbutton()->geometry(), QRect(60, 5, 20, 30));
    EXPECT_EQ(head->userbutton()->geometry(), QRect(965, 9, 20, 23));
    // At width 1000 the user button sits at 1000 − 35 = 965, and the field runs from 105 to 940,
    // giving 835 = 1000 − 105 − 60.
    EXPECT_EQ(head->searchFieldView()->geometry(), QRect(105, 8, 835, 25));
    EXPECT_EQ(head->palette().color(QPalette::Window), QColor("#e7e7e7"));

    QList<int> tags;
    head->menublock = [&](int tag) { tags << tag; };
    // The user button is shown first so that it can take the third click.
    head->showUserButton();
    for (qn::PXMButton *button : {head->filebutton(), head->cloudbutton(), head->userbutton()})
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(t::waitUntil([&] { return tags.size() == 3; }));
    // The file, cloud and user buttons send tags 1, 2 and 3, in click order.
    EXPECT_EQ(tags, (QList<int>{1, 2, 3}));

    // Only the user's edits run TFblock.
    QStringList edits;
    // The flag tells whether the field is empty: typing "a" gives "0a", and Backspace leaves the
    // field empty, giving "1"; setText and clear from code add nothing.
    head->TFblock = [&](bool empty, const QString &text) { edits << QString::number(empty) + text; };
    field()->setText("set by the window");
    field()->clear();
    QTest::keyClicks(field(), "a");
    QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_EQ(edits, (QStringList{"0a", "1"}));
}

// Esc by the application's table, and keys aimed at a dialog stay there.
TEST_F(SearchSuggestions, EscapeFollowsTheTableAndADialogKeepsItsKeys)
{
    const QString dir = t::freshFolder("escape");
    qn::MainWindowController &base = *w;
    base.openDocumentWithFilePath(t::writeOpeningPdf(dir + "/four.pdf", 4), nullptr);
    // The document must be current, with all four pages, before the page dialog can be shown for
    // it.
    ASSERT_TRUE(t::waitUntil([&] { return w->currentDocument() && w->currentDocument()->getTotalPageCount() == 4; }));
    QPointer<qn::VipViewController> panel = dynamic_cast<qn::VipViewController *>(w->vipVC());
    // The panel is laid over the window, as in the hand-over test, so that an Esc can close it.
    panel->view()->setParent(w->window()->centralWidget());
    panel->view()->show();

    w->Gotothepage();
    QPointer<qn::GoToPageWindowController> dialog = w->gotoPageWC;
    ASSERT_TRUE(dialog);
    // Return and arrows in the dialog are not the list's, even while searching.
    w->headView->isSearching = true;
    w->searchRowIndex = 0;
    QTest::keyClick(dialog->pageTextField(), Qt::Key_Down);
    // Even while searching, Down in the dialog's field leaves the list index at 0.
    EXPECT_EQ(w->searchRowIndex, 0u);
    QTest::keyClick(dialog->pageTextField(), Qt::Key_Escape);
    t::flushDeletes();
    // Esc in the dialog closes only the dialog: the panel stays and the window is not minimized.
    EXPECT_FALSE(dialog) << "the dialog takes its own Esc";
    EXPECT_TRUE(panel);
    EXPECT_FALSE(w->window()->isMinimized());

    // A child window shown, the main window pressed: the panel closes.
    w->Gotothepage();
    dialog = w->gotoPageWC;
    // Esc on the tab view with the dialog open closes the panel but leaves the dialog showing.
    QTest::keyClick(w->tabView, Qt::Key_Escape);
    t::flushDeletes();
    EXPECT_FALSE(panel);
    EXPECT_TRUE(dialog && dialog->isVisible());
    EXPECT_FALSE(w->window()->isMinimized());
    dialog->cancelButtonClick();
    t::flushDeletes();

    w->window()->showFullScreen();
    ASSERT_TRUE(t::waitUntil([&] { return w->isFullScreen; }));
    QTest::keyClick(w->tabView, Qt::Key_Escape);
    // In full screen, Esc leaves full screen instead of minimizing.
    EXPECT_TRUE(t::waitUntil([&] { return !w->window()->isFullScreen(); }));
    EXPECT_FALSE(w->window()->isMinimized());

    QTest::keyClick(w->tabView, Qt::Key_Escape);
    // With no panel, dialog or full screen left, Esc minimizes the window.
    EXPECT_TRUE(t::waitUntil([&] { return w->window()->isMinimized(); }));
}
