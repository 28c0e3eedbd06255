// The main window's openers: local files, ".xdf" archives, online documents
// by site code, history and collection rows, site addresses and the open
// panel. Each makes the tab and its controller, or selects the tab of a
// document that is already open.

#include "MainWindowController.h"

#include "AppPaths.h"
#include "CollectionRecords.h"
#include "FileModels.h"
#include "MainThread.h"
#include "MuDocumentController.h"
#include "NoticePresenter.h"
#include "OpenChecks.h"
#include "PXMProgressView.h"
#include "PageSet.h"
#include "PXMScopedBookMark.h"
#include "PostilArchiveRule.h"
#include "RevealFile.h"
#include "SQLTool.h"
#include "SideBarController.h"
#include "SiteSettings.h"
#include "XDFRef.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <climits>

namespace qn {

namespace {

const QString kLoadingTitle = QStringLiteral("加载中，请稍后");

QString folderInCache(const QString &code)
{
    return cacheFolder() + QLatin1Char('/') + code;
}

// A row's stored page as the 32-bit page a document goes to; beyond the
// range it is the last page.
int pageOfRow(quint64 page)
{
    return page > quint64(INT_MAX) ? INT_MAX : int(page);
}

// The document an archive opens as: its folder's code, or the archive
// itself by path.
bool isArchiveDocument(const MuDocumentController &document, const QString &code, const QString &canonicalPath)
{
    return (!code.isEmpty() && document.p_code == code) || canonicalPathForm(document.filePath) == canonicalPath;
}

} // namespace

// One open in progress: its tab, its controller and the caller's callback.
// The callback waits until the tab is in place and the document has
// reported, and is told the controller's index at that moment.
struct MainWindowController::PendingOpen {
    QPointer<PXMTabBarItem> item;
    QPointer<MuDocumentController> controller;
    DoneBlock done;
};

// ---------------------------------------------------------------------------
// Finding an open document

qsizetype MainWindowController::indexOfDocument(const std::function<bool(const MuDocumentController &)> &matches) const
{
    for (qsizetype i = 0; i < documentControllers.size(); ++i) {
        const auto *document = qobject_cast<const MuDocumentController *>(documentControllers.at(i));
        if (document && matches(*document))
            return i;
    }
    return -1;
}

void MainWindowController::selectOpenDocument(qsizetype index, const DoneBlock &done)
{
    tabView->selectTabViewItemAtIndex(index);
    if (!done)
        return;
    auto *document = qobject_cast<MuDocumentController *>(documentControllers.at(index));
    if (!document) {
        done(quint64(index));
        return;
    }
    // A document still opening is told once it has opened, at the index
    // its tab has then; a failed open tells nobody.
    QPointer<MainWindowController> weak(this);
    QPointer<MuDocumentController> opened(document);
    document->whenOpened([weak, opened, done] {
        if (!weak || !opened)
            return;
        const qsizetype i = weak->documentControllers.indexOf(opened.data());
        if (i >= 0)
            done(quint64(i));
    });
}

// ---------------------------------------------------------------------------
// Making a tab

std::function<void(const QString &, const QString &)>
MainWindowController::backBlockFor(const std::shared_ptr<PendingOpen> &open, const QString &fixedTitle)
{
    QPointer<MainWindowController> weak(this);
    return [weak, open, fixedTitle](const QString &title, const QString &format) {
        if (!weak)
            return;
        if (open->item) {
            open->item->setItemType(QStringLiteral("FILE-") + format.toUpper());
            open->item->titleLB->setText(fixedTitle.isNull() ? title : fixedTitle);
        }
    };
}

void MainWindowController::reportDone(const std::shared_ptr<PendingOpen> &open)
{
    // Once: a reloaded online document reports again.
    DoneBlock done = std::move(open->done);
    open->done = nullptr;
    if (!done || !open->controller)
        return;
    // The tab may have closed, or others before it, since the open began.
    const qsizetype i = documentControllers.indexOf(open->controller.data());
    if (i < 0)
        return;
    done(quint64(i));
}

void MainWindowController::addDocumentTab(MuDocumentController *controller, const std::shared_ptr<PendingOpen> &open)
{
    open->controller = controller;
    wireDocumentController(controller);
    documentControllers.append(controller);
    // Loading the view starts the open; the document reports once its
    // opening turn's result has arrived.
    open->item->setItemView(controller->view());
    open->item->setTabView(tabView);
    tabView->addTabViewItem(open->item);
    tabView->selectTabViewItem(open->item);
    // Told once the document has opened and been laid out, before any
    // caller that opens it again meanwhile. The side panel was filled when
    // the tab was selected, before the outline had come.
    QPointer<MainWindowController> weak(this);
    controller->whenOpened([weak, open] {
        if (!weak)
            return;
        weak->refreshCollectionView();
        weak->reportDone(open);
    });
}

void MainWindowController::wireDocumentController(MuDocumentController *controller)
{
    controller->delegate = this;
    QPointer<MainWindowController> weak(this);
    controller->fileurl = [weak](const QString &address, quint64 isFile) {
        if (!weak)
            return;
        // The page asked for something outside the panel: it closes first.
        weak->removeVipView();
        if (isFile)
            weak->openDocumentWithFilePath(address, nullptr);
        else
            weak->openFindwithurl(address);
    };
    controller->addCollectionItem = [weak] {
        if (weak)
            weak->addFileToCollectionView();
    };
    controller->showCollectionItem = [weak] {
        if (weak)
            weak->showCollectionView(nullptr);
    };
    controller->addCollectionModel = [weak](const QString &kind, const CollectionFileModel &model) {
        if (!weak)
            return;
        // A page already collected keeps its entry and name.
        collection::storeRecord(SQLTool::sharedSQLTool(), kind, model, std::nullopt);
        postToMain(weak.data(), [weak] {
            if (weak)
                weak->sideBarV()->refreshCollectView();
        });
    };
    controller->refreshNoteListView = [weak] {
        if (weak)
            weak->refreshCollectionView();
    };
    // Posted: a local file fails while its tab is still being made, and the
    // controller must not be deleted inside its own call.
    QPointer<MuDocumentController> failed(controller);
    controller->openFailed = [weak, failed](const QString &notice) {
        postToMain(weak.data(), [weak, failed, notice] {
            if (!weak)
                return;
            // A file that cannot be opened leaves no folder holding only
            // what its opening made.
            if (failed && failed->typeString == kDocumentLocal)
                dropUnusedLocalFolder(cacheFolder(), failed->key);
            weak->closeDocumentTab(failed.data());
            weak->showNoticeSheet(notice);
        });
    };
}

void MainWindowController::closeDocumentTab(QObject *controller)
{
    const qsizetype i = controller ? documentControllers.indexOf(controller) : -1;
    if (i < 0)
        return;
    if (PXMTabBarItem *item = tabView->tabViewItemAtIndex(i))
        tabViewDidRemovedTabBarItem(tabView, item);
}

// ---------------------------------------------------------------------------
// Local files and archives

void MainWindowController::openDocumentWithFilePath(const QString &path, DoneBlock doneBlock)
{
    window();
    switch (localFileKind(path)) {
    case LocalFileKind::Missing:
        showNoticeSheet(QStringLiteral("此文档不存在。"));
        return;
    case LocalFileKind::Unsupported:
        showNoticeSheet(QStringLiteral("暂不不支持打开该格式文件。"));
        return;
    case LocalFileKind::Archive:
        openArchive(path, std::move(doneBlock));
        return;
    case LocalFileKind::Document:
        break;
    }

    const QString canonical = canonicalPathForm(path);
    const qsizetype open = indexOfDocument(
        [&](const MuDocumentController &document) { return canonicalPathForm(document.filePath) == canonical; });
    if (open >= 0) {
        selectOpenDocument(open, doneBlock);
        return;
    }

    const QString name = QFileInfo(path).completeBaseName();
    auto pending = std::make_shared<PendingOpen>();
    pending->done = std::move(doneBlock);
    pending->item = new PXMTabBarItem;
    pending->item->titleLB->setText(name);
    const QString key = localDocumentKeyAskingHistory(
        path, cacheFolder(), [] { return SQLTool::sharedSQLTool().searchHistoryFileModel(); });
    // The tab keeps the file's name whatever title the document reports.
    auto *controller =
        MuDocumentController::initWithType_filename_path(kDocumentLocal, key, path, backBlockFor(pending, name), this);
    addDocumentTab(controller, pending);
}

void MainWindowController::openArchive(const QString &path, DoneBlock doneBlock)
{
    const QString canonical = canonicalPathForm(path);
    auto openArchiveDocument = [&](const QString &code) {
        return indexOfDocument(
            [&](const MuDocumentController &document) { return isArchiveDocument(document, code, canonical); });
    };
    // A document already open is selected without unpacking it again: the
    // unpacking would rewrite the folder under the open document.
    if (indexOfDocument([](const MuDocumentController &) { return true; }) >= 0) {
        const qsizetype open = openArchiveDocument(XDFRef::FolderNameOfXdfArchive(path));
        if (open >= 0) {
            selectOpenDocument(open, doneBlock);
            return;
        }
    }

    QPointer<MainWindowController> weak(this);
    loadXDFFileWithFilePath(path, [weak, canonical, doneBlock = std::move(doneBlock)](const QString &code) mutable {
        if (!weak)
            return;
        // Another open of the same document may have won the race.
        const qsizetype open = weak->indexOfDocument(
            [&](const MuDocumentController &document) { return isArchiveDocument(document, code, canonical); });
        if (open >= 0) {
            weak->selectOpenDocument(open, doneBlock);
            return;
        }
        if (code.isEmpty()) {
            weak->showNoticeSheet(QStringLiteral("xdf 文件解析错误!"));
            return;
        }
        weak->openFolderDocument(kDocumentLocalXdf, code, std::move(doneBlock));
    });
}

// Unpacks off the main thread behind the progress panel; the callback
// runs on the main thread when the unpack ends.
void MainWindowController::loadXDFFileWithFilePath(const QString &path,
                                                   const std::function<void(const QString &)> &callback)
{
    const QString target = cacheFolder();
    PXMScopedBookMark *bookmarks = PXMScopedBookMark::defaultShareBookmark();
    if (!bookmarks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(target))
        bookmarks->saveOpenFileToBookmarkWithFilePath(target);
    QWidget *host = window();
    QPointer<PXMProgressView> panel =
        new PXMProgressView(QRect(host->width() / 2 - 150, host->height() / 2 - 50, 300, 100), host);
    panel->show();
    panel->raise();
    XDFRef::LoadXdfArchiveInBackground(
        path, target, keepsExistingAnnotations, this,
        [panel](double fraction) {
            if (panel)
                panel->progressIndicator()->setDoubleValue(fraction);
        },
        [panel, callback](const QString &folderName) {
            delete panel.data();
            if (callback)
                callback(folderName);
        });
}

// A document folder in the cache folder, by its code.
void MainWindowController::openFolderDocument(const QString &type, const QString &code, DoneBlock doneBlock)
{
    auto pending = std::make_shared<PendingOpen>();
    pending->done = std::move(doneBlock);
    pending->item = new PXMTabBarItem;
    pending->item->titleLB->setText(kLoadingTitle);
    auto *controller =
        MuDocumentController::initWithType_path(type, folderInCache(code), backBlockFor(pending, QString()), this);
    addDocumentTab(controller, pending);
}

// ---------------------------------------------------------------------------
// Online documents and rows

void MainWindowController::openDocumentWithPid(const QString &pid, DoneBlock doneBlock)
{
    window();
    // The code goes to the site and names a folder: digits only.
    if (!isSiteCodeText(pid)) {
        showNoticeSheet(QStringLiteral("此文档不存在。"));
        return;
    }
    const qsizetype open = indexOfDocument([&](const MuDocumentController &document) { return document.p_code == pid; });
    if (open >= 0) {
        selectOpenDocument(open, doneBlock);
        return;
    }
    if (!SiteSettings::hasSite()) {
        showNoticeSheet(QString::fromUtf8(kNoSiteNotice));
        return;
    }
    auto pending = std::make_shared<PendingOpen>();
    pending->done = std::move(doneBlock);
    pending->item = new PXMTabBarItem;
    pending->item->titleLB->setText(kLoadingTitle);
    auto *controller =
        MuDocumentController::initWithType_p_id(kDocumentWeb, pid, backBlockFor(pending, QString()), this);
    addDocumentTab(controller, pending);
}

void MainWindowController::openDocumentWithModel(const HistoryFileModel &row, DoneBlock doneBlock)
{
    openModelDocument(row.type.value_or(QString()), row.fileId.value_or(QString()), std::move(doneBlock));
}

void MainWindowController::openDocumentWithModel(const CollectionFileModel &row, DoneBlock doneBlock)
{
    openModelDocument(row.type.value_or(QString()), row.fileId.value_or(QString()), std::move(doneBlock));
}

void MainWindowController::openModelDocument(const QString &type, const QString &code, DoneBlock doneBlock)
{
    window();
    // The row's code names a folder in the cache folder.
    if (!isDocumentFolderName(code))
        return;
    const qsizetype open = indexOfDocument([&](const MuDocumentController &document) { return document.p_code == code; });
    if (open >= 0) {
        selectOpenDocument(open, doneBlock);
        return;
    }
    openFolderDocument(type, code, std::move(doneBlock));
}

void MainWindowController::openPDFFileWithHistoryFileModel(const HistoryFileModel &row)
{
    window();
    SearchView->hide();
    const QString type = row.type.value_or(QString());
    if (type == kDocumentWeb)
        openDocumentWithPid(row.fileId.value_or(QString()), nullptr);
    else if (type == kDocumentLocalXdf)
        openDocumentWithModel(row, nullptr);
    else if (type == kDocumentLocal)
        openDocumentWithFilePath(row.fileRealPath.value_or(QString()), nullptr);
}

void MainWindowController::openPDFFileWithCollectionFileModel(const CollectionFileModel &row)
{
    QPointer<MainWindowController> weak(this);
    const int page = pageOfRow(row.currentPage);
    // Told the index the document's controller has when it reports.
    DoneBlock gotoRowPage = [weak, page](quint64 index) {
        if (!weak || index >= quint64(weak->documentControllers.size()))
            return;
        if (auto *document = qobject_cast<MuDocumentController *>(weak->documentControllers.at(qsizetype(index))))
            document->gotoPage(page);
    };
    const QString type = row.type.value_or(QString());
    if (type == kDocumentWeb) {
        openDocumentWithPid(row.fileId.value_or(QString()), gotoRowPage);
    } else if (type == kDocumentLocalXdf) {
        // The stored key names a folder of the cache folder: one safe
        // component, and the unpacked document must still be there.
        const QString code = row.fileId.value_or(QString());
        if (!isDocumentFolderName(code) || !QFileInfo(folderInCache(code)).isDir()) {
            window();
            showNoticeSheet(QStringLiteral("此文档不存在。"));
            return;
        }
        openDocumentWithModel(row, gotoRowPage);
    } else if (type == kDocumentLocal) {
        openDocumentWithFilePath(row.fileRealPath.value_or(QString()), gotoRowPage);
    }
}

// ---------------------------------------------------------------------------
// Site addresses

void MainWindowController::setupDocWebViewUrl(const QString &address)
{
    window();
    if (isDocumentLink(address)) {
        if (const std::optional<QString> code = siteCodeOfDocumentLink(address))
            addNewTabWithPid(*code);
        return;
    }
    WebPanelFactory *panels = webPanels();
    if (!panels)
        return;
    WebPageTab *web = panels->newWebPageTab(this);
    web->urlStr = address;
    web->FirstPage = false;
    webVC = web->object();
    QPointer<MainWindowController> weak(this);
    web->webclick = [weak](const QString &url) {
        if (weak)
            weak->setupDocWebViewUrl(url);
    };
    web->clickBlock = [weak](const QString &type) {
        if (weak)
            weak->clickButtonWithType(type);
    };
    web->searchclick = [weak] {
        if (weak)
            weak->SearchView->hide();
    };
    appendTab(web->object(), web->view(), QStringLiteral("云文档"), QStringLiteral("WEB-NORMAL"));
}

void MainWindowController::appendTab(QObject *controller, QWidget *view, const QString &title, const QString &itemType)
{
    documentControllers.append(controller);
    auto *item = new PXMTabBarItem;
    item->titleLB->setText(title);
    item->setItemType(itemType);
    item->setItemView(view);
    item->setTabView(tabView);
    tabView->addTabViewItem(item);
    tabView->selectTabViewItem(item);
}

void MainWindowController::openSelvoDiskVC()
{
    window();
    auto *disk = dynamic_cast<DriveTab *>(diskVC.data());
    if (!disk) {
        WebPanelFactory *panels = webPanels();
        if (!panels)
            return;
        disk = panels->newDriveTab(this);
        disk->loadWithUrlStr(pageSetFolder() + QStringLiteral("/default.html"));
        diskVC = disk->object();
        QPointer<MainWindowController> weak(this);
        disk->webclick = [weak](const QString &url) {
            if (weak)
                weak->setupDocWebViewUrl(url);
        };
        disk->clickBlock = [weak](const QString &type) {
            if (weak)
                weak->clickButtonWithType(type);
        };
        disk->openLocalFile = [weak](const QString &path) {
            if (weak)
                weak->openDocumentWithFilePath(path, nullptr);
        };
        disk->openOnlineFile = [weak](const QString &code) {
            if (weak)
                weak->openDocumentWithPid(code, nullptr);
        };
    }
    if (const qsizetype index = documentControllers.indexOf(disk->object()); index >= 0) {
        tabView->selectTabViewItemAtIndex(index);
        return;
    }
    appendTab(disk->object(), disk->view(), QStringLiteral("Selvo盒子"), QStringLiteral("WEB-DISK"));
}

void MainWindowController::addNewTabWithPid(const QString &pid)
{
    openDocumentWithPid(pid, nullptr);
}

// ---------------------------------------------------------------------------
// Panels and notices

void MainWindowController::openFile()
{
    QMainWindow *main = window();
    // One panel at a time: a second request brings the open one forward.
    if (openPanel_) {
        openPanel_->raise();
        openPanel_->activateWindow();
        return;
    }
    auto *panel = new QFileDialog(main);
    // Qt's own panel: its filters match names without regard to case
    // everywhere, and it can be a sheet of the main window.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setNameFilter(openPanelNameFilter());
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    openPanel_ = panel;
    QPointer<MainWindowController> weak(this);
    connect(panel, &QFileDialog::finished, this, [weak, panel](int result) {
        if (!weak || result != QDialog::Accepted)
            return;
        const QStringList chosen = panel->selectedFiles();
        if (!chosen.isEmpty())
            weak->openDocumentWithFilePath(chosen.first(), nullptr);
    });
    panel->open();
}

QFileDialog *MainWindowController::openPanel() const
{
    return openPanel_;
}

void MainWindowController::openFileWithPath(const QString &path, MuToolView *)
{
    openDocumentWithFilePath(path, nullptr);
}

// The document controller prints on its own.
void MainWindowController::printPDFFileWithPath(const QString &, MuToolView *) {}

void MainWindowController::openFindwithurl(const QString &path)
{
    // Revealed, never opened: a path from a page must not start a program.
    revealInFileManager(path);
}

void MainWindowController::showNoticeSheet(const QString &text)
{
    openWarningSheet(window(), text, QStringLiteral("知道了"));
}

} // namespace qn
