#pragma once

// The set-up shared by the tests that hold the account conversation with
// the fake site (the site's own tests and the application's start-up
// tests): no account values stored, a known device id, and the client's
// hosts pointing at a started fake site.
#include "AccountApi.h"
#include "AccountTool.h"
#include "Defaults.h"
#include "FakeSite.h"
#include "Plist.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "support_network_marks.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace qn::test {

// The account API and update-text paths the fake site answers.
inline const QString kApi = QString::fromLatin1(fakesite::kAccountPath);
inline const QString kUpdate = QString::fromLatin1(fakesite::kUpdateTextPath);

// Lets replies and timers run for a while.
inline void settle(int ms = 300)
{
    waitUntil([] { return false; }, ms);
}

class AccountSiteTest : public ::testing::Test {
protected:
    // A stored valid id keeps the device id independent of this machine.
    inline static const QString kDeviceId = QStringLiteral("en1|a45e60c2110f");

    void SetUp() override
    {
        for (const QString &key : fakesite::accountDefaultsKeys())
            Defaults::standard().removeObjectForKey(key);
        ASSERT_TRUE(plistWriteFile(AccountTool::macInforPath(), QVariantMap{{"mac_infor", kDeviceId}}));
        ASSERT_TRUE(site.start());
        SiteSettings::setApiBase(site.baseUrl());
        SiteSettings::setSiteBase(site.baseUrl());
    }
    void TearDown() override
    {
        AccountTool::stopHeartbeat();
        // Replies still on their way land here, not in the next test.
        EXPECT_TRUE(afterReplyChains());
        SiteSettings::reset();
    }

    // Every reply the requests made so far will get, and the requests those
    // replies make in turn (a start, then the update text, then a beat),
    // has been handled: each round trip is behind every request made
    // before it.
    bool afterReplyChains() const
    {
        for (int depth = 0; depth < 3; ++depth)
            if (!roundTrip(site))
                return false;
        return true;
    }
    // The requests the code made, the round trips left out.
    int madeRequests() const { return site.requestCount() - site.hitCount(kRoundTripPath); }

    // The requests on the account path with the given act, in order.
    QList<fakesite::Request> acts(const QString &act) const
    {
        QList<fakesite::Request> out;
        for (const fakesite::Request &r : site.requests(QString::fromLatin1(fakesite::kAccountPath)))
            if (r.act() == act)
                out.append(r);
        return out;
    }

    fakesite::FakeSite site;
};

} // namespace qn::test
