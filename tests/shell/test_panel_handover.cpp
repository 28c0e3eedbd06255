// A membership panel's download handed to the main window's opener: the
// file the panel saved opens in a document tab.
#include "AccountApi.h"
#include "FakeSite.h"
#include "MainWindowController.h"
#include "PXMTabBarItem.h"
#include "PXMTabView.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "VipViewController.h"
#include "support_opening.h"
#include "support_shell.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QJsonArray>
#include <QMainWindow>
#include <gtest/gtest.h>

namespace t = qn::test;

TEST(PanelHandOver, OpenLocalOpensTheDownloadInATab)
{
    // Marks the app as launched before and clears stored screen info, both before the window is
    // built, because the window reads them when it starts.
    t::setLaunchedBefore(true);
    t::removeScreenInfo();
    qn::fakesite::FakeSite site;
    ASSERT_TRUE(site.start());
    // The site must start first, since its base address only exists once it listens; the API and
    // the pages share that one address.
    qn::SiteSettings::setApiBase(site.baseUrl());
    qn::SiteSettings::setSiteBase(site.baseUrl());
    qn::fakesite::servePanelPages(site);
    const QString source = t::writeOpeningPdf(t::freshFolder("handover-source") + "/book.pdf", 3);
    site.serve("/files/book.pdf", t::readFile(source));
    // The target already holds other bytes, so the later equality with the source proves the
    // download overwrote it.
    const QString target = t::freshFolder("handover") + "/Book.pdf";
    ASSERT_TRUE(t::writeFile(target, "an older file"));

    auto w = std::make_unique<qn::MainWindowController>(std::make_shared<t::FakeStartServices>());
    w->showWindow();
    w->window()->resize(1000, 800);

    // The window's own panel, laid over the window.
    QPointer<qn::VipViewController> vip = dynamic_cast<qn::VipViewController *>(w->vipVC());
    int completed = 0;
    // The panel's completion closure is the only sign that the save finished, so the test counts
    // its calls and waits for exactly one.
    vip->completeDownload = [&] { ++completed; };
    // Reparented to the central widget and given its full rect, the panel covers the window; the
    // check after the hand-over shows it left that parent.
    vip->view()->setParent(w->window()->centralWidget());
    vip->view()->setGeometry(w->window()->centralWidget()->rect());
    vip->view()->show();
    vip->setUrl(qn::SitePanelController::membershipAddress());

    // The panel fetches the URL and then shows a save dialog, which the test waits for before
    // choosing the target.
    vip->MacCall(QJsonArray{"download", site.url("/files/book.pdf")});
    ASSERT_TRUE(t::waitUntil([&] { return vip->savePanel() != nullptr; }));
    QFileDialog *dialog = vip->savePanel();
    dialog->selectFile(target);
    // done(Accepted) confirms the dialog as a user would, with no modal loop of its own.
    static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
    ASSERT_TRUE(t::waitUntil([&] { return completed == 1; }));
    EXPECT_EQ(t::readFile(target), t::readFile(source));

    // Tab 0 is the home tab, so the hand-over must add the document as tab 1, of type FILE-PDF
    // once it has loaded.
    vip->MacCall(QJsonArray{"openLocal", 1});
    ASSERT_TRUE(t::waitUntil([&] {
        return w->tabView->tabViewItems().size() == 2 &&
               w->tabView->tabViewItemAtIndex(1)->itemType() == QStringLiteral("FILE-PDF");
    }));
    // The panel went with the hand-over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The QPointer goes null only once the deferred delete has run, which is why posted deletes
    // are flushed first.
    EXPECT_TRUE(vip.isNull());
    EXPECT_NE(w->vipVC()->view()->parentWidget(), w->window()->centralWidget());

    // The window goes before the settings are reset, so nothing in it uses a site address after
    // reset.
    w.reset();
    qn::SiteSettings::reset();
}
