#pragma once

#include "DocumentSession.h"
#include "MainMenu.h"
#include "MainWindowDelegate.h"
#include "NoticePresenter.h"
#include "OpenRequest.h"
#include "StartServices.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace qn {

class MainWindowController;

// The application delegate: the start-up sequence, the menu bar, the one
// main window, and every request to open something from outside.
class AppDelegate : public QObject, public MainWindowDelegate {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<StartServices> services;
        // Makes the main window controller (tests put an observer here).
        std::function<MainWindowController *(std::shared_ptr<StartServices>)> makeMainWindowController;
        // Ends the application; QCoreApplication::quit when not set.
        std::function<void()> terminate;
        // Shows the start-up's alerts and notices; sheets on the main
        // window when not set.
        std::shared_ptr<NoticePresenter> presenter;
    };

    explicit AppDelegate(Options options = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence, once launching has finished.
    void applicationDidFinishLaunching();
    void setFirstLaunched();
    // Made on first use; the same object afterwards.
    MainWindowController *mainWindowController();

    // Routes one open request: only its first path or URL counts.
    void openFiles(const std::optional<QStringList> &paths, const std::optional<QList<QUrl>> &urls,
                   const std::optional<QString> &filename);
    // A request as the desktop hands it over (a program argument, or the
    // argument of a later launch): "file:" URLs as URLs, anything else,
    // "pelkin://" links included, as a path. early: the opening turn of its
    // document when openEarly started it already.
    void openRequest(const QString &request, std::unique_ptr<DocumentSession::EarlyOpening> early = nullptr);
    // Starts the opening turn of the local document a request names, so
    // that it runs while the application starts; null for any other
    // request. Whatever the request ends in, the turn is taken over by the
    // request's tab or dropped with the request.
    static std::unique_ptr<DocumentSession::EarlyOpening> openEarly(const QString &request);

    void applicationDidBecomeActive();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // A notice sheet on the main window: "提示", the text, one button "知道了".
    void showAlert(const QString &text);
    // Sends standard output and standard error to "debug.log" in the cache
    // folder, removing the old file first. Start-up does not call it.
    void redirectNSlogToDocumentFolder();
    static QString debugLogPath();

    // The start request and the membership menu switch (site client).
    void httpForStart();
    void httpForVipItem();
    NoticePresenter &presenter() { return *options_.presenter; }
    // Ends the application.
    void terminate() { options_.terminate(); }
    // The process is asked to end (a session's end, a closed terminal,
    // Ctrl+C): the quit command's steps, with what they have to tell
    // printed rather than waiting on a window nobody may see.
    void quitAsAsked();

    const MainMenu &menu() const { return menu_; }
    bool isStart = false;

    const MenuState &menuState() const { return menuState_; }

    // MainWindowDelegate
    bool answers(Message message) const override;
    void showPDFView() override;
    void showWEBView() override;
    void showHomeView() override;
    void enterFullScreen() override;
    void exitFullScreen() override;
    void showAddCollectionItem() override;
    void hiddenAddCollectionItem() override;
    void showDeleteCollectionItem() override;
    void hiddenDeleteCollectionItem() override;
    // The copy item follows the document's selection.
    void showEditMenu() override;
    void hiddenEditMenu() override;
    void showVipMenu() override;
    void hiddenVipMenu() override;

private:
    static OpenRoute routeOfRequest(const QString &request);
    static std::unique_ptr<DocumentSession::EarlyOpening> openEarly(const OpenRoute &route);
    void openRoute(const OpenRoute &route, std::unique_ptr<DocumentSession::EarlyOpening> early);
    void carryOut(const OpenRoute &route);
    // Connects every menu item to its command on the main window.
    void wireMenu(MainWindowController *controller);
    // Puts the modelled state on the menu items.
    void applyMenuState();
    void frontWindow();

    Options options_;
    MainMenu menu_;
    MenuState menuState_;
    MainWindowController *mainWindowController_ = nullptr;
    QMetaObject::Connection becomeActive_;
    // An open request that arrived while launching, and the opening turn
    // of its local document, started at once so that it runs while the
    // window is built; the tab the request makes takes it over.
    struct LaunchRequest {
        OpenRoute route;
        std::unique_ptr<DocumentSession::EarlyOpening> early;
    };
    // Oldest first.
    std::vector<LaunchRequest> launchRequests_;
};

} // namespace qn
