#pragma once

// What the web view tests share: the fake site as the configured site
// (so its pages are trusted) by its address "127.0.0.1", "localhost" for
// the same server under an untrusted host name, an off-the-record
// profile, and helpers that wait on the page.
#include "FakeSite.h"
#include "TestEnv.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>

class QWebEnginePage;

namespace qn {
class SelvoDiskViewController;
}

namespace qn::test {

// The page-set folder of the source tree, where our drive pages live.
QString sourcePageSetFolder();
// A drive host on our own page set, loading its drive page, shown at
// 1000 x 640.
std::unique_ptr<SelvoDiskViewController> showDrivePage();
// Drops the host and waits until its requests are answered, before the
// next test.
void closeDrivePage(std::unique_ptr<SelvoDiskViewController> &host);

// Runs the script in the page and waits for its result.
QVariant evaluate(QWebEnginePage *page, const QString &script, int timeoutMs = 180000);
// Waits until the page's main frame shows url and has loaded it.
bool waitForPage(QWebEnginePage *page, const QUrl &url, int timeoutMs = 180000);

// Waits until the host has handled every message the page posted so far,
// or the page has no channel to the host any more: the host's end of the
// channel answers a question put on it after them, in order, and the
// question never reaches the host's message handler.
bool waitForPagePostsHandled(QWebEnginePage *page);
// Runs what the host posted to the main thread, then a script in the
// page: every answer the host gave before has run there.
void waitForPageCaughtUp(QWebEnginePage *page);

// A page that records every answer it is given in `answers` and posts
// through the shim with send(body); its first message goes out before the
// channel can be ready.
QByteArray bridgePage(const QString &firstMessageJson = {});

class WebTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString siteUrl(const QString &path) const { return site.url(path); }
    // Serves an HTML page at path (on both hosts).
    void servePage(const QString &path, const QByteArray &html);
    // The same path on the untrusted host.
    QString otherUrl(const QString &path) const;

    fakesite::FakeSite site;
    QString pageSet;
};

} // namespace qn::test
