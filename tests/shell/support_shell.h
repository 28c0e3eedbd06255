#pragma once

#include "AppDelegate.h"
#include "MainWindowController.h"
#include "StartServices.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qn::test {

// Start services that record what is asked of the site and answer the
// feature switch only when a test says so.
class FakeStartServices : public StartServices {
public:
    struct Pending {
        std::function<void(const QByteArray &)> success;
        std::function<void(const qn::HttpError &)> failure;
    };
    QStringList log;
    std::vector<Pending> pending;
    // Observed when the start request is sent.
    bool startedWhileIsStart = true;
    bool engineMadeAtStart = false;
    bool windowVisibleAtStart = false;

    void httpForStart(AppDelegate &delegate) override;
    void showFunctionWithSuccess(std::function<void(const QByteArray &)> success,
                                 std::function<void(const qn::HttpError &)> failure) override;
    // Answers every unanswered switch request.
    void answerAll(const QByteArray &data);
    void failAll();
};

// A main window whose openers and key handler record their calls.
class RecordingController : public MainWindowController {
public:
    using MainWindowController::MainWindowController;
    QStringList calls;
    QStringList searches, webAddresses;
    QList<int> menuTags;
    int keyDowns = 0;
    void openDocumentWithFilePath(const QString &path, DoneBlock) override { calls << QStringLiteral("file:") + path; }
    void openDocumentWithPid(const QString &pid, DoneBlock) override { calls << QStringLiteral("pid:") + pid; }
    void keyDown(QKeyEvent *) override { ++keyDowns; }
    void httpWithSearchMessage(const QString &text) override { searches << text; }
    void setupDocWebViewUrl(const QString &address) override { webAddresses << address; }
    void HistoryVCmenuClick(int tag) override { menuTags << tag; }
};

// A delegate with fake services and a recording window; `terminated`
// counts requests to end the application.
struct ShellFixture {
    std::shared_ptr<FakeStartServices> services = std::make_shared<FakeStartServices>();
    int terminated = 0;
    std::unique_ptr<AppDelegate> delegate;
    ShellFixture();
    RecordingController *controller() { return static_cast<RecordingController *>(delegate->mainWindowController()); }
};

// Sets the launch flags as a launch before this one would have left them.
void setLaunchedBefore(bool launched);
void removeScreenInfo();

} // namespace qn::test
