// The document controller's membership panel: the download button opens
// the payment page of the document over the window, once at a time.
#include "AccountApi.h"
#include "AccountTool.h"
#include "Defaults.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "FakeSite.h"
#include "MuDocumentController.h"
#include "MuToolView.h"
#include "PXMButton.h"
#include "MuToolViewDegate.h"
#include "ReachabilityMonitor.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "VipViewController.h"
#include "support_site_replies.h"
#include "support_viewer.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

using qn::MuDocumentController;
using qn::fakesite::FakeSite;
namespace t = qn::test;

TEST(MembershipPanelValues, ThePaymentPageNamesTheTokenAndTheCode)
{
    qn::SiteSettings::reset();
    EXPECT_EQ(MuDocumentController::paymentPageAddress("tok", "123"), "") << "no site, no address";
    qn::SiteSettings::setApiBase("https://api.example");
    qn::SiteSettings::setSiteBase("https://www.example");
    EXPECT_EQ(MuDocumentController::paymentPageAddress("a+b/c=", "4711"),
              "https://api.example/api/client_api2.php?act=doc_pay_page&token=a%2Bb%2Fc%3D&product=download&p_code=4711");
    qn::SiteSettings::reset();
}

namespace {

struct Receiver : qn::MuToolViewDegate {
    int vipClicks = 0;
    bool answers(Message m) const override { return m == Message::VIPPrivilegeClick; }
    void VIPPrivilegeClick(QObject *) override { ++vipClicks; }
};

class MembershipPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        qn::SiteSettings::setSiteBase(site.baseUrl());
        qn::SiteSettings::setApiBase(site.baseUrl());
        qn::fakesite::serveAccountApi(site);
        qn::fakesite::servePanelPages(site);
        qn::ReachabilityMonitor::sharedManager().setFollowsSystem(false);
        t::writeScreenInfo(900, 840);
    }
    void TearDown() override
    {
        qn::ReachabilityMonitor::sharedManager().setReachabilityStatusChangeBlock({});
        qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "");
        qn::SiteSettings::reset();
    }

    std::unique_ptr<MuDocumentController> openWeb(const QString &kind)
    {
        const std::vector<QSizeF> sizes(2, QSizeF(600, 800));
        t::writePageSizes("7300", sizes);
        const QString doc = t::writePdfPages(t::freshFolder("membership") + "/doc.pdf", sizes);
        std::unique_ptr<MuDocumentController> c(
            kind == "local" ? MuDocumentController::initWithType_filename_path("local", "doc", doc, {})
                            : MuDocumentController::initWithType_p_id(kind, "7300", {}));
        t::showWithArea(c.get(), 900, 840);
        if (kind != "local")
            c->folderDocumentOpened("7300", "Priced", doc, qn::MuDocRef::initWithFilename(doc), "1", "", "Priced",
                                    "docx");
        return c;
    }
    int switchRequests() const
    {
        int n = 0;
        for (const auto &r : site.requests("/api/client_api2.php"))
            n += r.act() == "if_apple_allow";
        return n;
    }

    FakeSite site;
};

} // namespace

TEST_F(MembershipPanelTest, TheDownloadButtonOpensThePaymentPageOnce)
{
    qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "T+1");
    auto c = openWeb("web");
    // The open's own request has gone out before the count starts.
    ASSERT_TRUE(t::waitUntil([&] { return switchRequests() == 1; }));
    site.clearRequests();
    c->downloadFileWithToolView(nullptr);
    ASSERT_TRUE(t::waitUntil([&] { return c->vipViewShown(); }));
    qn::VipViewController *panel = dynamic_cast<qn::VipViewController *>(c->vipVC());
    EXPECT_EQ(panel->urlStr, MuDocumentController::paymentPageAddress("T+1", "7300"));
    EXPECT_EQ(panel->p_code, "7300");
    EXPECT_EQ(panel->docformat, "DOCX");
    EXPECT_EQ(panel->titlestr, "Priced");
    EXPECT_EQ(panel->view()->parentWidget(), c->view()->window());
    EXPECT_EQ(panel->view()->geometry(), c->view()->window()->rect());
    EXPECT_EQ(switchRequests(), 1);

    // While it shows, neither button does anything more.
    Receiver mainWindow;
    c->delegate = &mainWindow;
    c->downloadFileWithToolView(nullptr);
    c->VIPPrivilegeClick(nullptr);
    ASSERT_TRUE(t::waitForRequestsAnswered());
    EXPECT_EQ(switchRequests(), 1);
    EXPECT_EQ(mainWindow.vipClicks, 0);

    // Its close takes it away; the membership button then reaches the window.
    panel->closeclickAction();
    EXPECT_FALSE(c->vipViewShown());
    c->VIPPrivilegeClick(nullptr);
    EXPECT_EQ(mainWindow.vipClicks, 1);
    c->delegate = nullptr;
}

// Without a token one start request goes first and the page carries the
// token it brought.
TEST_F(MembershipPanelTest, WithoutATokenTheStartRequestComesFirst)
{
    qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "");
    auto c = openWeb("local-xdf");
    site.clearRequests();
    c->openVipViewToDownload();
    ASSERT_TRUE(t::waitUntil([&] { return c->vipViewShown(); }));
    const QString token = qn::AccountTool::tokenID();
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(c->vipVC()->urlStr, MuDocumentController::paymentPageAddress(token, "7300"));
    int starts = 0;
    for (const auto &r : site.requests("/api/client_api2.php"))
        starts += r.act() == "start5";
    EXPECT_EQ(starts, 1);
}

TEST_F(MembershipPanelTest, TheDownloadButtonOfALocalDocumentDoesNothing)
{
    auto c = openWeb("local");
    // A local file's set-up asks for the feature switch too: that request
    // has reached the site before the count starts.
    ASSERT_TRUE(t::waitUntil([&] { return !c->isOpening() && switchRequests() == 1; }));
    site.clearRequests();
    c->downloadFileWithToolView(nullptr);
    ASSERT_TRUE(t::waitForRequestsAnswered());
    EXPECT_EQ(switchRequests(), 0);
    EXPECT_FALSE(c->vipViewShown());
}

// The feature switch's answer shows the membership button; the download
// button only for a document read online. A site that cannot be reached
// changes nothing.
TEST_F(MembershipPanelTest, TheFeatureSwitchShowsTheMemberButtons)
{
    for (const char *kind : {"web", "local-xdf"}) {
        SCOPED_TRACE(kind);
        auto c = openWeb(kind);
        ASSERT_TRUE(t::waitUntil([&] { return !c->toolView()->vipButton->isHidden(); }));
        ASSERT_TRUE(t::waitForRequestsAnswered()); // no later answer changes it
        EXPECT_EQ(c->toolView()->downloadButton->isHidden(), QString(kind) != "web");
    }
    qn::SiteSettings::setApiBase("http://127.0.0.1:1");
    auto c = openWeb("web");
    // Its feature switch request goes out as the opening ends, and fails.
    ASSERT_TRUE(t::waitUntil([&] { return !c->isOpening(); }));
    ASSERT_TRUE(t::waitForRequestsAnswered());
    EXPECT_TRUE(c->toolView()->vipButton->isHidden());
    EXPECT_TRUE(c->toolView()->downloadButton->isHidden());
}
