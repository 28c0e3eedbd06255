// An upload through the drive's real page in a web view against the fake
// site: the page's upload list shows the row rise to done.
#include "AccountApi.h"
#include "AccountTool.h"
#include "Defaults.h"
#include "DriveApi.h"
#include "PageSet.h"
#include "SelvoDiskUploadPipeline.h"
#include "SelvoDiskViewController.h"
#include "SiteSettings.h"
#include "UploadApi.h"
#include "WebHostPage.h"
#include "support_web.h"

#include <QSet>
#include <QWidget>

#include <memory>
#include <random>

using namespace qn;
using namespace qn::test;

namespace {

class DriveUploadPageTest : public WebTest {
protected:
    // The token, the fake site's drive, account and upload services, and the upload base are all
    // set before showDrivePage builds the host, so the page starts against the fake site with a
    // known token.
    void SetUp() override
    {
        WebTest::SetUp();
        AccountTool::setAccountValue(AccountKeys::kTokenID, QStringLiteral("page-token"));
        fakesite::serveDriveApi(site, drive);
        fakesite::serveAccountApi(site);
        fakesite::serveUploadApi(site, uploads);
        SiteSettings::setUploadBase(site.baseUrl());
        host = showDrivePage();
    }
    void TearDown() override
    {
        closeDrivePage(host);
        // Each account default the fake site names is removed, so account values left by one test
        // do not meet the next.
        for (const QString &key : fakesite::accountDefaultsKeys())
            Defaults::standard().removeObjectForKey(key);
        WebTest::TearDown();
    }
    QVariant js(const QString &script) { return evaluate(host->drivePage(), script); }

    std::shared_ptr<fakesite::FakeDrive> drive = std::make_shared<fakesite::FakeDrive>();
    std::shared_ptr<fakesite::FakeUploads> uploads = std::make_shared<fakesite::FakeUploads>();
    std::unique_ptr<SelvoDiskViewController> host;
};

} // namespace

TEST_F(DriveUploadPageTest, UploadRisesToDoneInThePage)
{
    // Clicking before the page's script has defined its state would reach no handler, so the test
    // first waits for a loaded page with state present.
    ASSERT_TRUE(waitUntil(
        [&] { return js("document.readyState === 'complete' && typeof state !== 'undefined'").toBool(); }));
    // A fixed seed gives the same 2 MiB of bytes on every run, so a failing upload repeats
    // exactly.
    std::mt19937 gen(3);
    QByteArray bytes(2 * 1024 * 1024, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(gen() & 0xff);
    const QString path = freshFolder("to-upload") + "/季度 report.pdf";
    ASSERT_TRUE(writeFile(path, bytes));
    ASSERT_NE(host->uploadPipeline(), nullptr);
    // The choose-file step opens no dialog: whatever the list passed in, it reports the freshly
    // written file at once.
    host->uploadPipeline()->openPanelBlock = [path](const QStringList &, SelvoDiskUploadPipeline::ChooseDone done) {
        done(path);
    };
    // Long enough to see the row sending before the site answers.
    uploads->setUploadDelayMs(1500);

    js("document.querySelector('aside button[data-section=uploads]').click()");
    js("document.getElementById('uploadButton').click()");

    // Reads the first row that has a data-status as "name|ratio|status", or an empty string while
    // no row is listed yet.
    const QString rowState = "(function(){var r = document.querySelector('#rows tr[data-status]');"
                             "return r ? r.querySelector('td.name').textContent + '|' +"
                             " r.querySelector('.ratio').textContent.trim() + '|' +"
                             " r.querySelector('td.status').textContent : ''})()";
    QSet<QString> seen;
    // Every status shown while polling is kept in seen; if the row never reaches done, the last
    // row state is printed with the failure.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString now = js(rowState).toString();
            if (!now.isEmpty())
                seen.insert(now.section('|', 2));
            return now == "季度 report.pdf|100%|已完成";
        },
        20000))
        << js(rowState).toString().toStdString();
    EXPECT_TRUE(seen.contains("传输中"));
    // Exactly one upload body reached the fake site, so no retry or second send happened.
    EXPECT_EQ(uploads->received().size(), 1);
    // The page may show the row done before the registration reaches the site.
    EXPECT_TRUE(waitUntil([&] { return drive->children("0").value(0).name == "季度 report.pdf"; }));
}
