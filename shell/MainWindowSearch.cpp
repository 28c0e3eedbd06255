// The main window's site search: the suggestion request, the list under
// the header's search field, and the key handler that steers it.
#include "MainWindowController.h"

#include "HeadView.h"
#include "HttpTool.h"
#include "KeyHandling.h"
#include "NamedImages.h"
#include "SiteSettings.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableWidget>

namespace qn {

namespace {

constexpr int kRowHeight = 25;
const QColor kRowText(0x33, 0x33, 0x33);
const QColor kHighlightedRow(0xaa, 0xaa, 0xaa);

} // namespace

// Made once, on the first call that finds SearchView; until then it returns null, and every later
// call returns the same table. SearchView must already have a layout, because the table is added
// to it.
QTableWidget *MainWindowController::searchTable()
{
    if (SearchTable || !SearchView)
        return SearchTable;
    SearchTable = new QTableWidget(SearchView);
    SearchView->layout()->addWidget(SearchTable);
    // Shown with its place, even when that is already on screen.
    SearchTable->show();
    QPalette palette = SearchTable->palette();
    palette.setColor(QPalette::Base, Qt::white);
    SearchTable->setPalette(palette);
    SearchTable->setAlternatingRowColors(false);
    SearchTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SearchTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SearchTable->horizontalHeader()->hide();
    SearchTable->verticalHeader()->hide();
    SearchTable->setColumnCount(1);
    SearchTable->horizontalHeader()->setStretchLastSection(true);
    // With a minimum of zero the style cannot push rows above the fixed 25-pixel height, and
    // placeSearchList sizes the list on that height.
    SearchTable->verticalHeader()->setMinimumSectionSize(0);
    SearchTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SearchTable->verticalHeader()->setDefaultSectionSize(kRowHeight);
    SearchTable->setShowGrid(false);
    SearchTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SearchTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    SearchTable->setSelectionMode(QAbstractItemView::SingleSelection);
    SearchTable->setIconSize(QSize(16, 16));
    // The search field keeps the keyboard while the list is in use.
    SearchTable->setFocusPolicy(Qt::NoFocus);
    // A row opens only through this signal. A mouse click and openHighlightedRow's selectRow both
    // end in tableViewSelectionDidChange.
    connect(SearchTable, &QTableWidget::itemSelectionChanged, this, &MainWindowController::tableViewSelectionDidChange);
    // The list is placed again now that its rows and frame can be counted.
    placeSearchList();
    return SearchTable;
}

// Clears the rows and the typed-text row, hides the list, and gives the header its no-site action.
// The action holds only a weak pointer, so it does nothing once the controller is gone.
void MainWindowController::setupSearchList()
{
    searchArr.clear();
    // A default row, which showSuggestions later fills with the typed text and puts in row 0.
    serchMode = SearchListMode();
    SearchView->hide();

    QPointer<MainWindowController> weak(this);
    headView->noSiteBlock = [weak] {
        if (!weak)
            return;
        weak->SearchView->hide();
        weak->openSearchAddress({SearchAddress::NoSite, {}});
    };
}

void MainWindowController::placeSearchList()
{
    if (!SearchView || !headView)
        return;
    // The list hangs under the search field. Its x is the header's x plus the field's x.
    // QRect::bottom() is the header's last pixel row, so bottom()+1 is the first row below it: a
    // header at y 0 that is 40 high has bottom 39, and the list starts at 40.
    const QRect header = headView->geometry();
    const QRect field = HeadView::searchFieldFrame(header.width(), header.height());
    // Without its list yet, the place is set again when the list is made.
    const int rows = std::max(1, SearchTable ? SearchTable->rowCount() : 0);
    // The height is the rows at 25 pixels each, plus the table frame on both sides: 4 rows and a
    // frame of 1 give 4*25 + 2 = 102.
    SearchView->setGeometry(header.x() + field.x(), header.bottom() + 1, field.width(),
                            rows * kRowHeight + 2 * (SearchTable ? SearchTable->frameWidth() : 0));
}

void MainWindowController::httpWithSearchMessage(const QString &text)
{
    // The counter goes up on every call, even when no request is sent. That way a reply still
    // pending for older text no longer matches.
    const quint64 request = ++searchRequests_;
    // With no site, only the typed-text row is shown and nothing is sent.
    if (!SiteSettings::hasSite()) {
        showSuggestions(text, {});
        return;
    }
    QPointer<MainWindowController> weak(this);
    HttpTool::postWithURL(
        SiteSettings::join(SiteSettings::siteBase(), QLatin1String(kSiteSearchPath)), {{QStringLiteral("q"), text}},
        [weak, request, text](const QByteArray &body) {
            // A late reply to an older text never replaces newer rows.
            if (weak && request == weak->searchRequests_)
                weak->showSuggestions(text, suggestedDocuments(body));
        },
        nullptr); // a failed request leaves the list as it is
}

// Row 0 is always the typed text and the documents follow it. For text "ab" and two documents
// there are three rows, with "ab" first.
void MainWindowController::showSuggestions(const QString &text, const QList<SearchListMode> &documents)
{
    serchMode.name = text;
    serchMode.imagename = SearchListMode::typedTextRow(text).imagename;
    searchArr = documents;
    searchArr.prepend(serchMode);
    reloadSearchTable();
}

void MainWindowController::reloadSearchTable()
{
    QTableWidget *table = searchTable();
    {
        // Signals are blocked so that clearing the selection and resizing cannot fire
        // itemSelectionChanged and open a row in the middle of the refill.
        const QSignalBlocker quiet(table);
        table->clearSelection();
        // Rows past the new count are dropped, and each kept row gets a new white item. Any
        // arrow-key highlight is therefore gone after a refill, though searchRowIndex keeps its
        // value.
        table->setRowCount(int(searchArr.size()));
        for (int i = 0; i < searchArr.size(); ++i) {
            const SearchListMode &row = searchArr.at(i);
            auto *item = new QTableWidgetItem(namedIcon(row.imagename), row.name);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setForeground(kRowText);
            item->setBackground(Qt::white);
            table->setItem(i, 0, item);
        }
    }
    placeSearchList();
}

// An index past the last row is ignored, so an index left over from a longer list does no harm.
void MainWindowController::paintSearchRow(quint64 row, bool highlighted)
{
    if (!SearchTable || row >= quint64(SearchTable->rowCount()))
        return;
    if (QTableWidgetItem *item = SearchTable->item(int(row), 0))
        item->setBackground(highlighted ? kHighlightedRow : QColor(Qt::white));
}

void MainWindowController::moveSearchRow(quint64 row)
{
    // The old row is cleared first and the new one painted second. When the row does not change,
    // it ends up highlighted.
    paintSearchRow(searchRowIndex, false);
    searchRowIndex = row;
    paintSearchRow(searchRowIndex, true);
}

bool MainWindowController::openHighlightedRow()
{
    // Returns false when there is no list or the index is past the last row. In that case keyDown
    // does not use the Return press.
    if (!SearchTable || searchRowIndex >= quint64(SearchTable->rowCount()))
        return false;
    // Selecting the row opens it (tableViewSelectionDidChange).
    SearchTable->selectRow(int(searchRowIndex));
    return true;
}

void MainWindowController::tableViewSelectionDidChange()
{
    if (!SearchTable)
        return;
    const QModelIndexList selected = SearchTable->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // Selection is single-row, so the first selected row is the only one.
    const int row = selected.first().row();
    {
        // The same row can be chosen again later.
        const QSignalBlocker quiet(SearchTable);
        // Clearing the selection would fire this handler again with nothing selected; the blocker
        // stops that re-entry.
        SearchTable->clearSelection();
    }
    // Row 0 goes by the window's address rule (openurlwithstr).
    openSearchAddress(rowAddress(searchArr, row, SiteSettings::siteBase()));
    headView->searchField()->clearFocus();
    // Leaving search mode stops keyDown from steering the list with the arrow keys.
    headView->isSearching = false;
    SearchView->hide();
}

void MainWindowController::openurlwithstr(const QString &text)
{
    openSearchAddress(windowAddressForText(text, SiteSettings::siteBase()));
}

void MainWindowController::openSearchAddress(const SearchAddress &target)
{
    // Any other kind of address does nothing.
    if (target.kind == SearchAddress::Open)
        setupDocWebViewUrl(target.address);
    else if (target.kind == SearchAddress::NoSite)
        showNoticeSheet(QString::fromUtf8(kNoSiteNotice));
}

// Returns true only when the press is used up, which happens only when Return opens a highlighted
// row. Every other key returns false.
bool MainWindowController::keyDown(QKeyEvent *event, QWidget *receiver)
{
    if (!window_ || !event)
        return false;
    const MainWindowKey key = mainWindowKey(event->key());
    if (key == MainWindowKey::Escape) {
        escapeKeyDown(receiver);
        // Escape is acted on but not used up.
        return false;
    }
    // A press aimed at a dialog, a menu or a pop-up is theirs alone.
    if (!receiver || receiver->window() != window_ || !headView || !headView->isSearching)
        return false;
    switch (key) {
    case MainWindowKey::Return:
        // Used up, so the field does not open its text as well.
        return SearchView->isVisible() && searchRowIndex != 0 && openHighlightedRow();
    case MainWindowKey::Left:
        headView->moveLeft();
        break;
    case MainWindowKey::Right:
        headView->moveRight();
        break;
    case MainWindowKey::Down:
        moveSearchRow(rowAfterDown(searchRowIndex, searchArr.size()));
        break;
    case MainWindowKey::Up:
        moveSearchRow(rowAfterUp(searchRowIndex));
        break;
    // Escape was handled above and never reaches this switch; it is listed so that every key kind
    // has a case.
    case MainWindowKey::Escape:
    case MainWindowKey::Other:
        break;
    }
    return false;
}

void MainWindowController::escapeKeyDown(QWidget *receiver)
{
    EscapeContext context;
    context.keyInMainWindow = receiver && receiver->window() == window_;
    context.fullScreen = isFullScreen;
    context.childWindowShown = hasChildWindows();
    // escapeAction decides from three facts: whether the key is in the main window, whether the
    // window is full screen, and whether a child window is shown. When the focused window owns the
    // key, nothing happens here.
    switch (escapeAction(context)) {
    case EscapeAction::OwnedByFocusedWindow:
        break;
    case EscapeAction::LeaveFullScreen:
        leaveWindowFullScreen();
        break;
    case EscapeAction::CloseMembershipPanel:
        // dropPanel returns at once when no membership panel exists.
        dropPanel(vipVC_);
        break;
    case EscapeAction::MinimiseMainWindow:
        window_->showMinimized();
        break;
    }
}

// A shown window (a dialog, a tool window) whose parent chain reaches the
// main window; pop-ups and tool tips are no windows of their own.
bool MainWindowController::hasChildWindows() const
{
    // This list also holds hidden windows, hence the visibility check.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *candidate : windows) {
        if (candidate == window_ || !candidate->isVisible())
            continue;
        const Qt::WindowType type = candidate->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip)
            continue;
        // A top-level widget counts only when some ancestor is the main window.
        for (const QWidget *up = candidate->parentWidget(); up; up = up->parentWidget())
            if (up == window_)
                return true;
    }
    return false;
}

} // namespace qn
