/*
 * Implements the shell test doubles. FakeStartServices logs each request and holds the
 * feature-switch callbacks until a test answers or fails them. ShellFixture wires those services
 * and a RecordingController into an AppDelegate. UrlRecorder catches the desktop's URL handlers.
 * Other helpers reset the launch flags, remove the saved screen info and flush deferred deletes.
 */
#include "support_shell.h"

#include "Defaults.h"
#include "EngineGlobals.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMainWindow>

namespace qn::test {

void FakeStartServices::httpForStart(AppDelegate &delegate)
{
    // Snapshots the delegate and window at the moment the start request is sent, for tests to
    // check the launch order.
    log << QStringLiteral("start");
    startedWhileIsStart = delegate.isStart;
    engineMadeAtStart = engineMade();
    MainWindowController *c = delegate.mainWindowController();
    windowLoadedAtStart = c->isWindowLoaded();
    // Visibility is only asked for once the window is loaded; otherwise it stays false.
    windowVisibleAtStart = windowLoadedAtStart && c->window()->isVisible();
}

void FakeStartServices::showFunctionWithSuccess(std::function<void(const QByteArray &)> success,
                                                std::function<void(const HttpError &)> failure)
{
    log << QStringLiteral("switch");
    pending.push_back({std::move(success), std::move(failure)});
}

void FakeStartServices::answerAll(const QByteArray &data)
{
    // Taking the list out before the calls run means a callback that asks again lands in the fresh
    // list and is not answered in this round.
    auto all = std::move(pending);
    pending.clear();
    for (auto &p : all)
        p.success(data);
}

void FakeStartServices::failAll()
{
    auto all = std::move(pending);
    pending.clear();
    for (auto &p : all)
        p.failure(HttpError{QStringLiteral("QNetworkReply"), 4, QStringLiteral("timed out"), 0, {}});
}

void flushDeletes()
{
    // Three rounds, since a deleted object's teardown can post further deletes and events.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

ShellFixture::ShellFixture()
{
    AppDelegate::Options options;
    options.services = services;
    // The factory makes every window a RecordingController, which is what lets controller() cast
    // it statically.
    options.makeMainWindowController = [](std::shared_ptr<StartServices> s) { return new RecordingController(s); };
    // Counts requests to end instead of exiting; the lambda captures this, so the fixture must
    // stay where it was built.
    options.terminate = [this] { ++terminated; };
    delegate = std::make_unique<AppDelegate>(options);
}

UrlRecorder::UrlRecorder(const QStringList &schemes) : schemes_(schemes)
{
    // The handler calls the "open" slot by name. The destructor unsets each scheme so no handler
    // outlives this object.
    for (const QString &scheme : schemes_)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder()
{
    for (const QString &scheme : schemes_)
        QDesktopServices::unsetUrlHandler(scheme);
}

void setLaunchedBefore(bool launched)
{
    Defaults &d = Defaults::standard();
    // True leaves the flags a later launch would see; false removes both keys, as before any
    // launch.
    if (launched) {
        d.setBool(QStringLiteral("everLaunched"), true);
        d.setBool(QStringLiteral("firstLaunch"), false);
    } else {
        d.removeObjectForKey(QStringLiteral("everLaunched"));
        d.removeObjectForKey(QStringLiteral("firstLaunch"));
    }
}

void removeScreenInfo()
{
    QFile::remove(MainWindowController::screenInfoPath());
}

} // namespace qn::test
