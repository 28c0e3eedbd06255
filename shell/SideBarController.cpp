/*
 * Builds the side panel lazily and relays what its three panels report. view() creates the widget
 * tree on first call, and every setter or action that touches a panel calls view() first so
 * catalogC, notelistC and collectC exist. The segmented buttons and the stacked pages share ids 0
 * to 2, and selectIndex keeps both in step. The controller is itself the MainDelegate of each
 * panel and forwards each callback to its own delegate through sendMessage with the matching
 * Message.
 */
#include "SideBarController.h"

#include "CatalogViewController.h"
#include "CollectViewController.h"
#include "DelegateMessage.h"
#include "NoteListViewController.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qn {

SideBarController::SideBarController(QObject *parent) : QObject(parent) {}

// view_ is a QPointer, so if the window has already deleted the view it reads null and nothing is
// deleted twice.
SideBarController::~SideBarController()
{
    // The view belongs to the window once placed; delete it only if not.
    if (view_ && !view_->parent())
        delete view_;
}

QWidget *SideBarController::view()
{
    // Every public entry point goes through here, so the UI is built at most once and only when
    // first needed.
    if (!view_)
        setupUI();
    return view_;
}

void SideBarController::setupUI()
{
    view_ = new QWidget;
    // The pane's divider sets the width (0 to 350); the contents follow.
    view_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Without a filled background the white palette would not be painted.
    view_->setAutoFillBackground(true);
    QPalette white = view_->palette();
    white.setColor(QPalette::Window, Qt::white);
    view_->setPalette(white);
    auto *layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);

    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    segments->addStretch(1);
    // Parented to view_, so the group is destroyed with the view.
    headControl = new QButtonGroup(view_);
    headControl->setExclusive(true);
    const char *titles[] = {"目录", "笔记", "收藏夹"};
    // Button ids 0, 1 and 2 equal the stacked page indices only because the pages are added below
    // in the same order as these titles.
    for (int tag = 0; tag < 3; ++tag) {
        auto *segment = new QToolButton(view_);
        segment->setText(QString::fromUtf8(titles[tag]));
        segment->setCheckable(true);
        headControl->addButton(segment, tag);
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    layout->addLayout(segments);
    // idClicked passes the button id, which selectIndex uses directly as the tab index.
    connect(headControl, &QButtonGroup::idClicked, this, &SideBarController::segmentControlClicked);

    tabView = new QStackedWidget(view_);
    layout->addWidget(tabView, 1);
    // Each panel controller is a QObject child of this controller; its view is reparented into
    // tabView by addWidget.
    catalogC = new CatalogViewController(this);
    catalogC->delegate = this;
    tabView->addWidget(catalogC->view());
    notelistC = new NoteListViewController(this);
    notelistC->delegate = this;
    tabView->addWidget(notelistC->view());
    collectC = new CollectViewController(this);
    collectC->delegate = this;
    tabView->addWidget(collectC->view());
    // Opens on the outline tab with its segment checked.
    selectIndex(0);
}

void SideBarController::setOutlines(const QList<CatalogModel> &list)
{
    // The list is stored before the panel is filled; calling view() first guarantees catalogC
    // exists.
    outlines = list;
    view();
    catalogC->setDataList(list);
}

void SideBarController::setNotes(const QList<PostilSection> &list)
{
    notes = list;
    view();
    notelistC->setDataList(list);
}

void SideBarController::setMarks(const QVariantList &list)
{
    marks = list;
}

void SideBarController::selectIndex(qint64 index)
{
    view();
    // The bounds check follows view() so tabView exists; for example -1 or 3 returns with nothing
    // changed.
    if (index < 0 || index >= tabView->count())
        return;
    // In the exclusive group, checking this button unchecks the others.
    if (auto *segment = headControl->button(int(index)))
        segment->setChecked(true);
    tabView->setCurrentIndex(int(index));
}

qint64 SideBarController::selectedIndex() const
{
    // Being const, it cannot build the view, so it reports -1 until the view exists.
    return tabView ? tabView->currentIndex() : -1;
}

void SideBarController::refreshCollectView()
{
    view();
    collectC->reloadData();
}

void SideBarController::deleteCollectViewSelectCell()
{
    view();
    collectC->deleteSelectCollectionCell();
}

void SideBarController::segmentControlClicked(int tag)
{
    selectIndex(tag);
}

bool SideBarController::answers(Message message) const
{
    // Reports every message as answered except these three.
    return message != Message::openPDFFileWithHistoryFileModel && message != Message::showCollectionView &&
           message != Message::showorHiddenCollectionView;
}

void SideBarController::openPageWithCatalogModel(const CatalogModel &row)
{
    // Each relay passes the unowned delegate, the message id and the MainDelegate member to call,
    // followed by the arguments.
    sendMessage(delegate, Message::openPageWithCatalogModel, &MainDelegate::openPageWithCatalogModel, row);
}

void SideBarController::openPageWithPreviewModel(int page)
{
    sendMessage(delegate, Message::openPageWithPreviewModel, &MainDelegate::openPageWithPreviewModel, page);
}

void SideBarController::openPageWithBookmarkModel(const BookmarkModel &row)
{
    sendMessage(delegate, Message::openPageWithBookmarkModel, &MainDelegate::openPageWithBookmarkModel, row);
}

void SideBarController::openPageWithMuPostilSectionModel(const PostilSection &section)
{
    sendMessage(delegate, Message::openPageWithMuPostilSectionModel, &MainDelegate::openPageWithMuPostilSectionModel,
                section);
}

void SideBarController::openPDFFileWithCollectionFileModel(const CollectionFileModel &row)
{
    sendMessage(delegate, Message::openPDFFileWithCollectionFileModel,
                &MainDelegate::openPDFFileWithCollectionFileModel, row);
}

// The collections list's three notices go on too, so the main window keeps
// its delete-collection menu item in step with the list.
void SideBarController::cancelSelcetCollectionFileModel()
{
    sendMessage(delegate, Message::cancelSelcetCollectionFileModel, &MainDelegate::cancelSelcetCollectionFileModel);
}

void SideBarController::hiddenCollectionView()
{
    sendMessage(delegate, Message::hiddenCollectionView, &MainDelegate::hiddenCollectionView);
}

void SideBarController::hiddenDeleteCollectionItem()
{
    sendMessage(delegate, Message::hiddenDeleteCollectionItem, &MainDelegate::hiddenDeleteCollectionItem);
}

} // namespace qn
