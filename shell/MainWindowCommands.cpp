// The main window's menu commands: document, view, page and window
// commands, the page-number dialog and the custom zoom window, reading full
// screen and the special tabs.

#include "MainWindowController.h"

#include "AccountTool.h"
#include "DelegateMessage.h"
#include "GoToPageWindowController.h"
#include "HeadView.h"
#include "HistoryViewController.h"
#include "MainWindowDelegate.h"
#include "MuDocumentController.h"
#include "PXMTabBarItem.h"
#include "ScaleCustomWindowController.h"

#include <QAction>
#include <QApplication>
#include <QNativeGestureEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>

namespace qn {

namespace {

// Miniaturising waits for the window to have left full screen.
constexpr int kMinimiseAfterFullScreenMs = 1000;

// Shows a dialog as a tool window over the main window: what a child
// window ordered above is here.
void showOver(QDialog *dialog, QWidget *window)
{
    dialog->adjustSize();
    if (window)
        dialog->move(window->geometry().center() - dialog->rect().center());
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// A pinch reaches the widget under the fingers and climbs to its parents
// unanswered; watching the application catches it wherever it lands in the
// window.
class PinchWatcher : public QObject {
public:
    explicit PinchWatcher(MainWindowController *owner) : QObject(owner), owner_(owner)
    {
        setObjectName(name());
    }
    static QString name() { return QStringLiteral("pinchWatcher"); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::NativeGesture || !owner_->isWindowLoaded())
            return false;
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (gesture->gestureType() != Qt::ZoomNativeGesture || !widget || widget->window() != owner_->window())
            return false;
        owner_->magnifyWithEvent(gesture->value());
        return true;
    }

private:
    MainWindowController *owner_;
};

// Takes a dialog off the screen and lets it go: what detaching a child
// window and closing it is here.
void dismiss(QDialog *dialog)
{
    if (!dialog)
        return;
    dialog->hide();
    dialog->deleteLater();
}

} // namespace

MuDocumentController *MainWindowController::currentDocument() const
{
    return dynamic_cast<MuDocumentController *>(muDocmentCotroller());
}

// Runs `command` on the selected tab's document, if there is one.
#define QN_DOCUMENT_COMMAND(name, call)                                                                                \
    void MainWindowController::name()                                                                                  \
    {                                                                                                                  \
        if (MuDocumentController *document = currentDocument())                                                        \
            document->call;                                                                                            \
    }

QN_DOCUMENT_COMMAND(nextPage, gotoNextPage())
QN_DOCUMENT_COMMAND(LastPage, gotoPrevPage())
QN_DOCUMENT_COMMAND(Firstpage, gotoFirstPage())
QN_DOCUMENT_COMMAND(TheLastPage, gotoLastPage())
QN_DOCUMENT_COMMAND(ThenextPage, gotoNextScreenPage())
QN_DOCUMENT_COMMAND(TheLastpage, gotoPrevScreenPage())
QN_DOCUMENT_COMMAND(lookup, findClick())
QN_DOCUMENT_COMMAND(copySelection, copySelection())
QN_DOCUMENT_COMMAND(documentProperty, showFileInfo())
QN_DOCUMENT_COMMAND(zoomIn, zoomIn())
QN_DOCUMENT_COMMAND(zoomOut, zoomOut())
QN_DOCUMENT_COMMAND(FitView, scaleToAdaptPage())
QN_DOCUMENT_COMMAND(Actualsize, scaleToRealSize())
QN_DOCUMENT_COMMAND(Fitwidth, scaleToAdaptWidth())
QN_DOCUMENT_COMMAND(FitContent, scaleToAdaptContent())
QN_DOCUMENT_COMMAND(doublePageClick, doublePageSelect())
QN_DOCUMENT_COMMAND(printPDF, printPDFFile())
QN_DOCUMENT_COMMAND(save, saveFile())

#undef QN_DOCUMENT_COMMAND

void MainWindowController::Saveas()
{
    save();
}

void MainWindowController::singlePageClick(QAction *sender)
{
    if (sender)
        sender->setChecked(true);
    if (MuDocumentController *document = currentDocument())
        document->singlePageSelect();
}

void MainWindowController::scaleToRatio(float ratio)
{
    if (MuDocumentController *document = currentDocument())
        document->scaleToRatio(static_cast<double>(ratio));
}

void MainWindowController::FullScreen()
{
    // The document's full-screen layout asks for reading full screen itself;
    // the second request finds the window already full screen.
    if (MuDocumentController *document = currentDocument())
        document->scaleToFullScreen();
    adaptFullScreenToolView(nullptr);
}

void MainWindowController::adaptFullScreenToolView(MuToolView *)
{
    if (!isFullScreen) {
        enterWindowFullScreen();
        // The window manager may report the change later; the window counts
        // as full screen from the moment it starts entering.
        if (!isFullScreen)
            windowWillEnterFullScreen();
    }
    tabView->hiddenTabBarView();
    headView->hide();
    headView->searchField()->clear();
    tabView->setStackTop(0);
    tabView->resetFrame();
}

void MainWindowController::showEditMenu()
{
    sendMessage(delegate, MainWindowDelegate::ShowEditMenu, &MainWindowDelegate::showEditMenu);
}

void MainWindowController::hiddenEditMenu()
{
    sendMessage(delegate, MainWindowDelegate::HiddenEditMenu, &MainWindowDelegate::hiddenEditMenu);
}

void MainWindowController::CustomZoomWidth()
{
    MuDocumentController *document = currentDocument();
    if (!document)
        return;
    dismiss(scaleCustomWC);
    auto *dialog = new ScaleCustomWindowController(window());
    scaleCustomWC = dialog;
    // Held weakly: a tab closed while the window is open makes OK do nothing.
    QPointer<MuDocumentController> target(document);
    QPointer<ScaleCustomWindowController> weakDialog(dialog);
    dialog->closeBlock = [weakDialog] {
        dismiss(weakDialog);
    };
    dialog->ensureBlock = [weakDialog, target](const QString &text) {
        dismiss(weakDialog);
        const std::optional<double> ratio = zoomRatioForText(text);
        if (ratio && target)
            target->scaleToRatio(*ratio);
    };
    showOver(dialog, window());
    dialog->setScale(document->docScale());
}

void MainWindowController::Gotothepage()
{
    MuDocumentController *document = currentDocument();
    if (!document)
        return;
    dismiss(gotoPageWC);
    auto *dialog = new GoToPageWindowController(window());
    gotoPageWC = dialog;
    dialog->setMaxNum(document->getTotalPageCount());
    QPointer<MuDocumentController> target(document);
    QPointer<GoToPageWindowController> weakDialog(dialog);
    dialog->ensureBlock = [weakDialog, target](const QString &text) {
        if (target) {
            const int index = pageIndexForText(text, target->getTotalPageCount());
            if (index >= 0)
                target->gotoPage(index);
        }
        dismiss(weakDialog);
    };
    dialog->closeBlock = [weakDialog] {
        dismiss(weakDialog);
    };
    showOver(dialog, window());
    dialog->setWindowTitle(QStringLiteral("前往页面"));
    dialog->pageTextField()->setFocus();
}

void MainWindowController::MaxSize()
{
    if (!isFullScreen)
        enterWindowFullScreen();
}

void MainWindowController::MinSize()
{
    QMainWindow *frame = window();
    if (!isFullScreen) {
        frame->showMinimized();
        return;
    }
    leaveWindowFullScreen();
    QPointer<QMainWindow> weak(frame);
    QTimer::singleShot(kMinimiseAfterFullScreenMs, frame, [weak] {
        if (weak)
            weak->showMinimized();
    });
}

void MainWindowController::enterWindowFullScreen()
{
    QMainWindow *frame = window();
    if (frame->isFullScreen())
        return;
    beforeFullScreen_ = WindowPlacement{frame->isMaximized(), frame->normalGeometry()};
    // Maximised stays set under full screen: dropping it on the way in has
    // the window manager forget the maximised window and its frame.
    frame->setWindowState(frame->windowState() | Qt::WindowFullScreen);
}

void MainWindowController::leaveWindowFullScreen()
{
    QMainWindow *frame = window();
    const WindowPlacement before = beforeFullScreen_.value_or(WindowPlacement{});
    beforeFullScreen_.reset();
    if (!frame->isFullScreen())
        return;
    // Straight to the earlier state, not through the normal one.
    if (before.maximized) {
        frame->setWindowState(Qt::WindowMaximized);
        return;
    }
    frame->setWindowState(Qt::WindowNoState);
    if (before.normalGeometry.isValid())
        frame->setGeometry(before.normalGeometry);
}

void MainWindowController::reduction()
{
    // The title bar's zoom button: maximised and back.
    QMainWindow *frame = window();
    if (frame->isMaximized())
        frame->showNormal();
    else
        frame->showMaximized();
}

void MainWindowController::close()
{
    window()->close();
}

void MainWindowController::quit()
{
    // Closing the main window ends the application.
    window()->close();
}

void MainWindowController::quitAsAsked()
{
    quittingAsAsked_ = true;
    quit();
    quittingAsAsked_ = false;
}

void MainWindowController::magnifyWithEvent(double magnification)
{
    MuDocumentController *document = currentDocument();
    if (!document)
        return;
    if (magnification > 0.01)
        document->zoomIn();
    else if (magnification < -0.01)
        document->zoomOut();
}

void MainWindowController::watchPinchZoom()
{
    if (!findChild<QObject *>(PinchWatcher::name(), Qt::FindDirectChildrenOnly))
        qApp->installEventFilter(new PinchWatcher(this));
}

void MainWindowController::showHistoryView()
{
    for (qsizetype i = 0; i < documentControllers.size(); ++i) {
        if (qobject_cast<HistoryViewController *>(documentControllers.at(i))) {
            tabView->selectTabViewItemAtIndex(i);
            return;
        }
    }
}

void MainWindowController::showSelvoDiskView()
{
    if (AccountTool::accountValue(AccountKeys::kIsLogin) == QLatin1String("1")) {
        openSelvoDiskVC();
        return;
    }
    openVipViewWithUrl(SitePanel::membershipAddress());
}

} // namespace qn
