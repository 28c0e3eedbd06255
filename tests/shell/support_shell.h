#pragma once

#include "AppDelegate.h"
#include "MainWindowController.h"
#include "NoticePresenter.h"
#include "StartServices.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace qn::test {

// Runs deferred deletes and what they post, a few rounds deep.
void flushDeletes();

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
    bool windowLoadedAtStart = false;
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
    bool keyDown(QKeyEvent *, QWidget *) override
    {
        ++keyDowns;
        return false;
    }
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

// A presenter that records what would be shown; a test presses a
// notice's button with confirm().
class RecordingPresenter : public NoticePresenter {
public:
    struct Notice {
        QString text, button;
        std::function<void()> confirmed;
    };
    QStringList alerts;
    QList<Notice> notices;

    void showAlert(const QString &text) override { alerts << text; }
    void showNotice(const QString &text, const QString &button, std::function<void()> confirmed) override
    {
        notices.append({text, button, std::move(confirmed)});
    }
};

// Catches the addresses the desktop would open (QDesktopServices).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QStringList &schemes);
    ~UrlRecorder() override;
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }

private:
    QStringList schemes_;
};

// Sets the launch flags as a launch before this one would have left them.
void setLaunchedBefore(bool launched);
void removeScreenInfo();

} // namespace qn::test
