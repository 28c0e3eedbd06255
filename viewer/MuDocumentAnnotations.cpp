// The document controller's annotations: the store loaded at open, the
// page lists handed to the page views, and the actions the page views ask
// for (markups of a selection, deleting, pasting, moving). Every change
// goes through the store, which writes the store file and reports to the
// site for site documents.
#include "MuDocumentController.h"

#include "MainThread.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuPostilParserTool.h"
#include "PostilDrawing.h"
#include "SaveFailures.h"

#include <QPointer>
#include <QStringList>
#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace qn {
namespace {

using PageMessage = MuPageViewDelegate::Message;

} // namespace

bool MuDocumentController::answersAnnotation(MuPageViewDelegate::Message message)
{
    switch (message) {
    case PageMessage::hightLightSelectRectsAndText:
    case PageMessage::underlineSelectRectsAndText:
    case PageMessage::deletelineSelectRectsAndText:
    case PageMessage::wavylineSelectRectsAndText:
    case PageMessage::deletePostilSelectRectsAndText:
    case PageMessage::deletePostilSelectPoint:
    case PageMessage::pasteSelectModel:
    case PageMessage::changePostilWithSelectModel:
        return true;
    default:
        return false;
    }
}

void MuDocumentController::loadAnnotationStore()
{
    manager.reset();
    if (PostilManager open = MuPostilParserTool::openedStore(key, typeString)) {
        takeAnnotationStore(open);
        return;
    }
    const QString path = MuPostilParserTool::storePathForKey(key);
    if (path.isEmpty()) {
        takeAnnotationStore(MuPostilParserTool::loadFileWithFileNumber(key, typeString));
        return;
    }
    annotationStoreLoading = true;
    readAnnotationStore(path, 0);
}

void MuDocumentController::readAnnotationStore(const QString &path, int attempt)
{
    // Its own worker, not the engine queue: a long read must not hold back
    // a page render. What it read is dropped if the tab has gone.
    QPointer<MuDocumentController> self(this);
    const QString storeKey = key;
    const QString kind = typeString;
    QThreadPool::globalInstance()->start([self, path, storeKey, kind, attempt] {
        auto load = std::make_shared<MuPostilParserTool::StoreLoad>(MuPostilParserTool::readStoreAt(path));
        postToMain(nullptr, [self, path, storeKey, kind, attempt, load]() mutable {
            // A reload for another key (the document was reopened as
            // another kind) has replaced this one.
            if (!self || self->key != storeKey || self->manager)
                return;
            // Another writer (a tab of the same store, closed since) changed
            // the file while it was read: read it again here, off the main
            // thread, a few times before adoptStore does it itself.
            if (attempt < 3 && !MuPostilParserTool::openedStore(storeKey, kind) &&
                !MuPostilParserTool::isCurrent(*load)) {
                self->readAnnotationStore(path, attempt + 1);
                return;
            }
            self->takeAnnotationStore(MuPostilParserTool::adoptStore(storeKey, kind, std::move(*load)));
        });
    });
}

void MuDocumentController::takeAnnotationStore(const PostilManager &loaded)
{
    manager = loaded;
    annotationStoreLoading = false;
    if (manager) {
        // A write the file did not take puts the store's list back: the
        // pages and the list show it again.
        QPointer<MuDocumentController> self(this);
        const std::weak_ptr<MuPostilParserManager> own = manager;
        manager->listBackListeners.push_back([self, own] {
            if (!self || self->manager != own.lock())
                return false;
            self->showStoreRecords();
            return true;
        });
    }
    // The store may come in after the document opened: the list shows it.
    showStoreRecords();
    // What was drawn while the store was read is stored now, in order.
    const QList<std::function<void()>> waiting = std::exchange(waitingForAnnotationStore, {});
    for (const std::function<void()> &action : waiting)
        action();
}

void MuDocumentController::showStoreRecords()
{
    underlines = MuPostilParserTool::getPageArrayWithNumber(static_cast<unsigned>(std::max(layout.pageCount, 0)), manager);
    // A site document's list is made when the side bar asks for it.
    if (typeString == kDocumentLocal)
        notes = MuPostilParserTool::getNotesManager(manager);
    for (MuPageViewBase *pageView : pageViews())
        handPageAnnotations(pageView);
    if (refreshNoteListView)
        refreshNoteListView();
}

bool MuDocumentController::waitsForAnnotationStore(MuPageView *pageView, std::function<void(MuPageView *)> action)
{
    if (manager || !annotationStoreLoading || !pageView)
        return false;
    QPointer<MuPageView> view(pageView);
    waitingForAnnotationStore.append([view, action = std::move(action)] {
        if (view)
            action(view);
    });
    return true;
}

QList<PostilSection> MuDocumentController::getNotes()
{
    notes = MuPostilParserTool::getNotesManager(manager);
    return notes;
}

QList<PostilSection> *MuDocumentController::pageAnnotations(int page)
{
    return page >= 0 && page < underlines.size() ? &underlines[page] : nullptr;
}

QList<PostilSection> MuDocumentController::recordsOnPage(int page)
{
    const QList<PostilSection> *list = pageAnnotations(page);
    return list ? *list : QList<PostilSection>();
}

void MuDocumentController::handPageAnnotations(MuPageViewBase *pageView)
{
    auto *real = dynamic_cast<MuPageView *>(pageView);
    if (!real)
        return;
    if (const QList<PostilSection> *list = pageAnnotations(real->number()))
        real->setupTextSelectViewWithRects(*list);
}

bool MuDocumentController::addPostilSection(const PostilSection &section, int page)
{
    if (!MuPostilParserTool::addSection(section, manager, true)) {
        tellAnnotationNotSaved();
        return false;
    }
    if (refreshNoteListView)
        refreshNoteListView();
    if (QList<PostilSection> *list = pageAnnotations(page))
        list->append(section);
    return true;
}

bool MuDocumentController::deletePostilSection(const PostilSection &section, int page)
{
    if (!MuPostilParserTool::delectSection(section, manager)) {
        tellAnnotationNotSaved();
        return false;
    }
    if (QList<PostilSection> *list = pageAnnotations(page))
        list->removeAll(section);
    return true;
}

void MuDocumentController::tellAnnotationNotSaved() const
{
    if (manager)
        reportChangeNotSaved(QStringLiteral("批注"), manager->lastFailure);
}

// ---------------------------------------------------------------------------
// Markups of a selection

QList<QRectF> MuDocumentController::selectionLines(const QVariantMap &selection)
{
    QList<QRectF> lines;
    for (const QVariant &v : selection.value(QStringLiteral("rects")).toList())
        lines.append(v.toRectF());
    return lines;
}

PostilSection MuDocumentController::recordOverLines(const QString &typeWord, int page, const QList<QRectF> &lines)
{
    PostilSection section = MuPostilSectionModel::initContentWithDic(
        MuPostilSectionModel::Dictionary{{QStringLiteral("type"), typeWord}});
    auto &values = section->dictionary;
    values.insert(QStringLiteral("page"), QString::number(page));
    values.insert(QStringLiteral("id"), QString::number(postil::nowMilliseconds()));
    QStringList items;
    QRectF bounds;
    for (QRectF line : lines) {
        // Kept on the page: a line starting left of or above it is
        // written from its edge, its size unchanged.
        line.moveTo(std::max(0.0, line.x()), std::max(0.0, line.y()));
        items.append(postil::rectItem(line));
        if (items.size() == 1) {
            bounds = line;
        } else {
            const double left = std::min(bounds.left(), line.x()), top = std::min(bounds.top(), line.y());
            const double right = std::max(bounds.x() + bounds.width(), line.x() + line.width());
            const double bottom = std::max(bounds.y() + bounds.height(), line.y() + line.height());
            bounds = QRectF(left, top, right - left, bottom - top);
        }
    }
    values.insert(QStringLiteral("rect"), items.join(QStringLiteral(" | ")));
    values.insert(QStringLiteral("maxrect"), postil::rectItem(bounds));
    return section;
}

void MuDocumentController::markupSelection(const QString &typeWord, const QString &color, const QString &opacity,
                                           const QVariantMap &selection, MuPageView *pageView)
{
    if (waitsForAnnotationStore(pageView, [=, this](MuPageView *view) {
            markupSelection(typeWord, color, opacity, selection, view);
        }))
        return;
    const QList<QRectF> lines = selectionLines(selection);
    // No line, no markup: a record of nothing would never be written yet
    // sit in the page list until the next open.
    if (!pageView || !manager || lines.isEmpty())
        return;
    const int page = pageView->number();
    PostilSection section = recordOverLines(typeWord, page, lines);
    auto &values = section->dictionary;
    values.insert(QStringLiteral("color"), color);
    values.insert(QStringLiteral("opacity"), opacity);
    values.insert(QStringLiteral("selectcontent"), selection.value(QStringLiteral("text")).toString());
    addPostilSection(section, page);
    if (const QList<PostilSection> *list = pageAnnotations(page))
        pageView->updateTextSelectViewWithRects(*list);
}

void MuDocumentController::hightLightSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView)
{
    const MuPostilConfig &config = MuPostilConfig::defaultConfig();
    markupSelection(QStringLiteral("highlight"), config.highlightColorStr(), config.highlightOpacityStr(), selection,
                    pageView);
}

void MuDocumentController::underlineSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView)
{
    const MuPostilConfig &config = MuPostilConfig::defaultConfig();
    markupSelection(QStringLiteral("underline"), config.underlineColorStr(), config.underlineOpacityStr(), selection,
                    pageView);
}

void MuDocumentController::deletelineSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView)
{
    const MuPostilConfig &config = MuPostilConfig::defaultConfig();
    markupSelection(QStringLiteral("strikeout"), config.deletelineColorStr(), config.deletelineOpacityStr(),
                    selection, pageView);
}

void MuDocumentController::wavylineSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView)
{
    const MuPostilConfig &config = MuPostilConfig::defaultConfig();
    markupSelection(QStringLiteral("squiggly"), config.wavylineColorStr(), config.wavylineOpacityStr(), selection,
                    pageView);
}

// ---------------------------------------------------------------------------
// Deleting

void MuDocumentController::deletePostilSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView)
{
    if (!pageView || !manager)
        return;
    const int page = pageView->number();
    bool deleted = false;
    for (const QRectF &line : selectionLines(selection)) {
        QRectF area = postil::roundedOutwards(line);
        area.moveTo(std::max(0.0, area.x()), std::max(0.0, area.y()));
        // The page's records (in store order), from the last to the first,
        // over a copy: deleting changes the list. Never the whole store's:
        // a store may hold a hundred thousand records.
        const QList<PostilSection> records = recordsOnPage(page);
        for (auto it = records.crbegin(); it != records.crend(); ++it) {
            const PostilSection &s = *it;
            if (s->sectionName.compare(QLatin1String("penpostil"), Qt::CaseInsensitive) == 0)
                continue;
            const QList<QRectF> &items = s->figures().rects;
            const bool touched = std::any_of(items.cbegin(), items.cend(), [&](const QRectF &item) {
                const QRectF overlap = postil::roundedOutwards(item).intersected(area);
                return overlap.width() > 0 && overlap.height() > 0;
            });
            if (touched && deletePostilSection(s, page))
                deleted = true;
        }
    }
    if (deleted && refreshNoteListView)
        refreshNoteListView();
    if (const QList<PostilSection> *list = pageAnnotations(page))
        pageView->setupTextSelectViewWithRects(*list);
}

void MuDocumentController::deletePostilSelectPoint(const QPointF &point, MuPageView *pageView)
{
    if (!pageView || !manager)
        return;
    const int page = pageView->number();
    const QList<PostilSection> records = recordsOnPage(page);
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        const PostilSection &s = *it;
        if (postil::containsPoint(postil::firstMaxRect(*s), point)) {
            deletePostilSection(s, page);
            if (refreshNoteListView)
                refreshNoteListView();
            break;
        }
    }
    if (const QList<PostilSection> *list = pageAnnotations(page))
        pageView->setupTextSelectViewWithRects(*list);
}

// ---------------------------------------------------------------------------
// Pasting and moving

void MuDocumentController::pasteSelectModel(const SectionModel &section, const QRectF &maxrect, MuPageView *pageView)
{
    if (!section || !pageView || !manager)
        return;
    const int page = pageView->number();
    PostilSection copy = section->copy();
    copy->dictionary.insert(QStringLiteral("rect"), postil::rectItem(maxrect));
    copy->dictionary.insert(QStringLiteral("maxrect"), postil::rectItem(maxrect));
    copy->dictionary.insert(QStringLiteral("id"), QString::number(postil::nowMilliseconds()));
    // Lands on the page it was pasted on, whichever page it came from.
    copy->dictionary.insert(QStringLiteral("page"), QString::number(page));
    if (addPostilSection(copy, page))
        pageView->updateTextSelectViewWithSectionModel(copy);
}

void MuDocumentController::changePostilWithSelectModel(const SectionModel &section, const QRectF &maxrect,
                                                       MuPageView *pageView)
{
    if (!section || !pageView || !manager)
        return;
    const int page = pageView->number();
    // Moved as the site sees it: deleted, then added anew as the newest
    // record, in one change of the store. A change the store refuses
    // leaves the record where it was.
    MuPostilSectionModel::Dictionary values = section->dictionary;
    values.insert(QStringLiteral("rect"), postil::rectItem(maxrect));
    values.insert(QStringLiteral("maxrect"), postil::rectItem(maxrect));
    values.insert(QStringLiteral("id"), QString::number(postil::nowMilliseconds()));
    if (MuPostilParserTool::moveSection(section, values, manager)) {
        if (refreshNoteListView)
            refreshNoteListView();
        if (QList<PostilSection> *list = pageAnnotations(page)) {
            list->removeAll(section);
            list->append(section);
        }
    } else {
        tellAnnotationNotSaved();
    }
    if (const QList<PostilSection> *list = pageAnnotations(page))
        pageView->updateTextSelectViewWithRects(*list);
}

} // namespace qn
