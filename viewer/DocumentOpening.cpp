#include "DocumentSession.h"
#include "DocumentSessionParts.h"

#include "BoundedWork.h"

#include "EngineGlobals.h"
#include "EngineLog.h"
#include "FiledMessage.h"
#include "MainThread.h"
#include "MuPageRender.h"
#include "OpeningProgress.h"
#include "RemoteDocument.h"
#include "Plist.h"
#include "ScreenScale.h"
#include "qn_engine.h"
#include "SaveFailures.h"
#include "SerialQueue.h"
#include "TextPageWords.h"
#include "WorkClock.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <system_error>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <thread>
#include <utility>
#include <vector>

namespace qn {

namespace {

// The notice of a document refused past one of the engine's bounds.
QString noticeForRefusal(int why, int64_t bound)
{
    switch (why) {
    case QN_REFUSED_ENTRIES:
        return QStringLiteral("文档超过上限（%1 个文件），无法打开。").arg(bound);
    case QN_REFUSED_MARKUP_DEPTH:
        return QStringLiteral("文档超过上限（嵌套 %1 层），无法打开。").arg(bound);
    case QN_REFUSED_BOOK_MARKUP:
        return QStringLiteral("文档超过上限（全书 %1 MB），无法打开。").arg(bound >> 20);
    default:
        return QStringLiteral("文档已损坏，无法打开。");
    }
}

} // namespace

// What the user is told of what the engine left out of a document it
// opened: a stylesheet, or selectors, past the bounds on what matching and
// parsing them costs (engine/css_bound.c). Once a run for each document.
void detail::tellChaptersLeftOut(int chapters, const QString &path)
{
    if (chapters > 0)
        tellOnce(QStringLiteral("“%1”中有 %2 个章节无法读取，已略去，其余照常显示。")
                     .arg(QFileInfo(path).fileName())
                     .arg(chapters));
}

void detail::tellStylesLeftOut(int leftOut, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (leftOut & QN_CSS_LEFT_OUT_NESTING)
        tellOnce(QStringLiteral("“%1”中有样式表超过上限（嵌套过深），已略去，其余照常显示。").arg(name));
    if (leftOut & QN_CSS_LEFT_OUT_COST)
        tellOnce(QStringLiteral("“%1”中有样式规则超过上限（匹配过繁），已略去，其余照常显示。").arg(name));
}

namespace {

constexpr int kMaxIndentLevels = 8;
constexpr int kReservedPages = 1 << 16;
// The most outline entries an opening turn reads. Each costs the engine its
// parsed objects and us a row for the document's whole life; a real
// document's outline stays far below, a hostile one stops here.
constexpr int kOutlineEntryLimit = 100000;
std::atomic<int> g_outlineEntryLimit{kOutlineEntryLimit};
constexpr size_t kMaxOutlineTitleBytes = DocumentSession::outlineTitleBytes;

// The page objects of a PDF in page order, from one depth-first walk of
// its page tree with a guard against cycles. True only when the walk finds
// exactly the document's page count. Each step is its own engine try, so
// the containers grow outside every try.
bool collectPdfPages(fz_context *ctx, pdf_document *pdf, int count, std::vector<pdf_obj *> &leaves)
{
    std::vector<pdf_obj *> marked;
    std::vector<std::pair<pdf_obj *, int>> stack;
    leaves.clear();
    // The count comes from the file: room for a sane one up front, and a
    // tree claiming more grows the list only as far as its kids really go.
    leaves.reserve(static_cast<size_t>(std::clamp(count, 0, kReservedPages)));
    pdf_obj *root = nullptr;
    bool sound = false;
    if (!engineTry(ctx, [&](fz_context *c) {
            root = pdf_dict_getp(c, pdf_trailer(c, pdf), "Root/Pages");
            sound = pdf_is_dict(c, root) && !pdf_mark_obj(c, root);
        }))
        sound = false;
    if (sound) {
        marked.push_back(root);
        stack.emplace_back(root, 0);
    }
    while (sound && !stack.empty()) {
        pdf_obj *node = stack.back().first;
        const int next = stack.back().second;
        pdf_obj *kid = nullptr;
        bool end = false, branch = false;
        const EngineResult r = engineTry(ctx, [&](fz_context *c) {
            pdf_obj *kids = pdf_dict_get(c, node, PDF_NAME(Kids));
            if (next >= pdf_array_len(c, kids)) {
                end = true;
                return;
            }
            kid = pdf_array_get(c, kids, next);
            if (!pdf_is_dict(c, kid)) {
                kid = nullptr;
                return;
            }
            branch = pdf_is_array(c, pdf_dict_get(c, kid, PDF_NAME(Kids)));
            // Marked last: nothing after it can throw and lose the mark.
            if (pdf_mark_obj(c, kid))
                kid = nullptr; // seen before: a cycle
        });
        if (!r.ok) {
            sound = false;
            break;
        }
        if (end) {
            stack.pop_back();
            continue;
        }
        stack.back().second = next + 1;
        if (!kid) {
            sound = false; // not a node, or a cycle
            break;
        }
        marked.push_back(kid);
        if (branch) {
            stack.emplace_back(kid, 0);
        } else {
            leaves.push_back(kid);
            if (leaves.size() > static_cast<size_t>(count))
                sound = false;
        }
    }
    for (pdf_obj *obj : marked)
        pdf_unmark_obj(ctx, obj); // never throws
    return sound && leaves.size() == static_cast<size_t>(count);
}

// How many steps the turn's own loops take between two askings of the
// watch.
constexpr int kStepsPerAsk = 256;

// Every page's size. A PDF is measured from its page objects, found in one
// walk of the page tree: loading page i looks it up from the root again,
// which makes a long document's measuring quadratic. The bounds are the
// same the loaded page gives. Any doubt about the tree takes the slow road.
// Each page is measured in its own try, so a page that will not load is
// noted instead of ending the open. The sizes are counted against the
// turn's memory; the loop stops where the watch says so.
// `leaves` holds the page objects of a sound page-tree walk, or is empty.
void measurePages(fz_context *ctx, fz_document *doc, int count, const std::vector<pdf_obj *> &leaves,
                  std::vector<QSizeF> &sizes, std::vector<int> &failed, BoundedWork &watch)
{
    if (!watch.charge(size_t(count) * sizeof(QSizeF)))
        return;
    sizes.assign(static_cast<size_t>(count), QSizeF());
    const bool byObject = !leaves.empty() && leaves.size() == static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
        watch.step();
        if (i % kStepsPerAsk == 0 && watch.haltNow())
            return;
        fz_page *page = nullptr;
        fz_rect bounds = fz_empty_rect;
        const EngineResult r = engineTry(ctx, [&](fz_context *c) {
            if (byObject) {
                fz_rect mediabox;
                fz_matrix ctm;
                pdf_page_obj_transform(c, leaves[static_cast<size_t>(i)], &mediabox, &ctm);
                bounds = fz_transform_rect(mediabox, ctm);
                return;
            }
            page = fz_load_page(c, doc, i);
            bounds = fz_bound_page(c, page);
        });
        fz_drop_page(ctx, page); // never throws; null is allowed
        if (!r) {
            if (failed.size() == failed.capacity() && !watch.charge((failed.size() + 16) * sizeof(int)))
                return;
            failed.push_back(i);
            continue;
        }
        const float w = bounds.x1 - bounds.x0;
        const float h = bounds.y1 - bounds.y0;
        sizes[static_cast<size_t>(i)] = QSizeF(std::isfinite(w) ? w : 0.0f, std::isfinite(h) ? h : 0.0f);
    }
}

// A reflowable document (an EPUB, an HTML file) lays its chapters out as
// their pages are counted, and every page of a chapter has the chapter's
// size. So its pages are counted and measured in one walk over the
// chapters: each chapter's count lays it out, and its first page is bounded
// while it is still the chapter laid out last. Counting the whole book
// first and loading every page after would lay out again each chapter the
// engine's store let go meanwhile: a second pass over the book.
// A chapter that cannot be read is left out of the book (the engine's
// spine), and the rest opens; the user is told once, with the chapters the
// opening left out as not in the book (qn_epub_mend_spine).
// Gives the page count, or -1 when the book went past the page bound (or
// its sizes past the turn's memory); 0 when the engine failed, or when
// nothing of the book could be read.
int walkChapters(fz_context *ctx, fz_document *doc, int &chaptersLeftOut, bool measure, int pageLimit,
                 std::vector<QSizeF> &sizes, std::vector<int> &failed, BoundedWork &watch)
{
    int chapters = 0;
    int leftOut = qn_epub_take_left_out();
    if (!engineTry(ctx, [&](fz_context *c) { chapters = fz_count_chapters(c, doc); }))
        return 0;
    int total = 0;
    for (int ch = 0; ch < chapters; ++ch) {
        watch.step();
        if (watch.haltNow())
            return 0;
        if (const int ms = g_openStepDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        int pages = 0;
        fz_rect bounds = fz_empty_rect;
        bool bounded = false;
        fz_page *page = nullptr;
        const EngineResult counted = engineTry(ctx, [&](fz_context *c) { pages = fz_count_chapter_pages(c, doc, ch); });
        if (!counted) {
            // A stop, or memory, is the turn's to answer; a chapter the
            // engine cannot read is left out, later ones not laid out yet.
            if (watch.halted() || counted.code == FZ_ERROR_MEMORY || counted.code == FZ_ERROR_ABORT ||
                !qn_epub_leave_out_chapter(ctx, doc, ch))
                return 0; // as a count of the whole book would fail
            ++leftOut;
            --chapters;
            --ch;
            continue;
        }
        if (pages <= 0)
            continue;
        if (pages > pageLimit - total)
            return -1;
        if (measure) {
            bounded = engineTry(ctx, [&](fz_context *c) {
                          page = fz_load_chapter_page(c, doc, ch, 0);
                          bounds = fz_bound_page(c, page);
                      }).ok;
            fz_drop_page(ctx, page); // never throws; null is allowed
            if (!watch.charge(size_t(pages) * sizeof(QSizeF)))
                return -1;
            const float w = bounds.x1 - bounds.x0;
            const float h = bounds.y1 - bounds.y0;
            const QSizeF size(std::isfinite(w) ? w : 0.0f, std::isfinite(h) ? h : 0.0f);
            sizes.insert(sizes.end(), size_t(pages), bounded ? size : QSizeF());
            if (!bounded) {
                if (!watch.charge(size_t(pages) * sizeof(int)))
                    return -1;
                for (int i = 0; i < pages; ++i)
                    failed.push_back(total + i);
            }
        }
        total += pages;
    }
    if (total > 0)
        chaptersLeftOut = leftOut;
    return total;
}

// The rows of an outline as a walk meets its entries, within bounds: the
// walk may visit at most `limit` entries, whether they give a row or not
// (entries without a title or page cost the same to read), and a title
// keeps at most kMaxOutlineTitleBytes of its text. Past the bound the walk
// stops, and the last row says how many entries were read; that row goes
// to no page.
class OutlineRows {
public:
    OutlineRows(int limit, BoundedWork &watch) : limit_(limit), watch_(watch) {}

    // Asked before each entry is read: false once `limit` entries have
    // been, and the outline goes on, or once the turn is to stop.
    bool visit()
    {
        if (visited_ >= limit_) {
            cut_ = true;
            return false;
        }
        ++visited_;
        watch_.step();
        return !(visited_ % kStepsPerAsk == 0 && watch_.haltNow());
    }
    // The row of an entry at `depth` going to `page`, counted against the
    // turn's memory (when it passes, the turn stops and the row is left out).
    void add(const char *title, int depth, int page)
    {
        const QString indent(4 * std::min(depth, kMaxIndentLevels), QLatin1Char(' '));
        QString text = indent + boundedTitle(title);
        // The row, its text and the heap's own words for it.
        if (!watch_.charge(sizeof(CatalogModel) + size_t(text.capacity()) * sizeof(QChar) + 32))
            return;
        rows_.append({std::move(text), page});
    }
    QList<CatalogModel> take()
    {
        if (cut_)
            rows_.append({QStringLiteral("目录过长，仅显示前 %1 项").arg(limit_), -1});
        return std::move(rows_);
    }

private:
    // The title's text up to the byte bound, cut where a character starts;
    // a longer title is never scanned to its end.
    static QString boundedTitle(const char *title)
    {
        if (!title)
            return {};
        size_t length = strnlen(title, kMaxOutlineTitleBytes + 1);
        if (length > kMaxOutlineTitleBytes) {
            length = kMaxOutlineTitleBytes;
            while (length > 0 && (static_cast<unsigned char>(title[length]) & 0xC0) == 0x80)
                --length;
        }
        return QString::fromUtf8(title, qsizetype(length));
    }

    const int limit_;
    BoundedWork &watch_;
    int visited_ = 0;
    bool cut_ = false;
    QList<CatalogModel> rows_;
};

// Page numbers of a PDF's page objects: from the map of a sound page-tree
// walk (object number to page index), or else from the engine's own
// lookup with its page tree loaded once for the whole outline, so each
// entry costs a search, never a walk of the tree. A tree the engine cannot
// load either finds no page.
class PdfPageFinder {
public:
    PdfPageFinder(fz_context *ctx, pdf_document *pdf, const std::vector<pdf_obj *> &leaves) : ctx_(ctx), pdf_(pdf)
    {
        pageOf_.reserve(leaves.size());
        for (size_t i = 0; i < leaves.size(); ++i)
            pageOf_.emplace(pdf_to_num(ctx, leaves[i]), int(i)); // never throws
        if (leaves.empty())
            treeLoaded_ = engineTry(ctx, [&](fz_context *c) { pdf_load_page_tree(c, pdf); }).ok;
    }
    ~PdfPageFinder()
    {
        if (treeLoaded_)
            engineTry(ctx_, [&](fz_context *c) { pdf_drop_page_tree(c, pdf_); });
    }
    PdfPageFinder(const PdfPageFinder &) = delete;
    PdfPageFinder &operator=(const PdfPageFinder &) = delete;

    bool usable() const { return !pageOf_.empty() || treeLoaded_; }

    // Inside an engine try: may throw. -1 for an object that is no page.
    int find(fz_context *c, pdf_obj *target) const
    {
        if (pageOf_.empty())
            return pdf_lookup_page_number(c, pdf_, target);
        const auto it = pageOf_.find(pdf_to_num(c, target));
        return it == pageOf_.end() ? -1 : it->second;
    }

private:
    fz_context *ctx_;
    pdf_document *pdf_;
    std::unordered_map<int, int> pageOf_;
    bool treeLoaded_ = false;
};

// The outline of a PDF read from its outline dictionaries, each entry's
// page found through the page-number map of the page-tree walk, or the
// engine's lookup when that walk was not sound. The engine's own outline
// loader makes the whole outline at once, however long, and looks each
// entry's page up by walking the page tree again, which made opening a long
// document with a long outline quadratic. The same rows as the engine's
// loader: entries going to a page of this document, by destination, go-to
// action or a named first or last page, in document order; other actions
// and unknown targets are left out. Cycles in the outline
// are cut by marking; nothing recurses.
std::optional<QList<CatalogModel>> readPdfOutline(fz_context *ctx, pdf_document *pdf, int pageCount,
                                                  const std::vector<pdf_obj *> &leaves, BoundedWork &watch)
{
    pdf_obj *first = nullptr;
    if (!engineTry(ctx, [&](fz_context *c) {
            first = pdf_dict_getp(c, pdf_trailer(c, pdf), "Root/Outlines/First");
            if (!pdf_is_dict(c, first))
                first = nullptr;
        }) || !first)
        return std::nullopt;

    // Without pages to go to there are no rows, as the engine's loader
    // gives none for such a tree.
    const PdfPageFinder pages(ctx, pdf, leaves);
    if (!pages.usable())
        return std::nullopt;
    OutlineRows rows(g_outlineEntryLimit.load(), watch);
    std::vector<pdf_obj *> marked;
    std::vector<std::pair<pdf_obj *, int>> pending;
    pending.emplace_back(first, 0);
    while (!pending.empty() && rows.visit()) {
        pdf_obj *node = pending.back().first;
        const int depth = pending.back().second;
        pending.pop_back();
        if (marked.size() == marked.capacity())
            marked.reserve(marked.size() * 2 + 16);
        pdf_obj *next = nullptr, *down = nullptr;
        const char *title = nullptr;
        int targetIndex = -1;
        bool seen = false;
        const EngineResult r = engineTry(ctx, [&](fz_context *c) {
            if (pdf_mark_obj(c, node)) {
                seen = true; // a cycle
                return;
            }
            marked.push_back(node); // room reserved above: cannot throw
            next = pdf_dict_get(c, node, PDF_NAME(Next));
            down = pdf_dict_get(c, node, PDF_NAME(First));
            if (!pdf_is_dict(c, next))
                next = nullptr;
            if (!pdf_is_dict(c, down))
                down = nullptr;
            // An entry without a title is left out, as the engine leaves it.
            if (pdf_dict_get(c, node, PDF_NAME(Title)))
                title = pdf_dict_get_text_string(c, node, PDF_NAME(Title));
            pdf_obj *dest = pdf_dict_get(c, node, PDF_NAME(Dest));
            if (!dest) {
                pdf_obj *action = pdf_dict_get(c, node, PDF_NAME(A));
                pdf_obj *kind = pdf_dict_get(c, action, PDF_NAME(S));
                if (pdf_name_eq(c, kind, PDF_NAME(GoTo))) {
                    dest = pdf_dict_get(c, action, PDF_NAME(D));
                } else if (pdf_name_eq(c, kind, PDF_NAME(Named))) {
                    // An outline entry has no page of its own, so only the
                    // first and last pages can be named from it; the
                    // engine's loader leaves the previous and next page out.
                    pdf_obj *name = pdf_dict_get(c, action, PDF_NAME(N));
                    if (pdf_name_eq(c, name, PDF_NAME(FirstPage)))
                        targetIndex = 0;
                    else if (pdf_name_eq(c, name, PDF_NAME(LastPage)))
                        targetIndex = pageCount - 1;
                    return;
                }
            }
            if (pdf_is_name(c, dest) || pdf_is_string(c, dest))
                dest = pdf_lookup_dest(c, pdf, dest);
            if (pdf_is_dict(c, dest))
                dest = pdf_dict_get(c, dest, PDF_NAME(D));
            pdf_obj *target = pdf_array_get(c, dest, 0);
            if (pdf_is_indirect(c, target))
                targetIndex = pages.find(c, target);
            else if (pdf_is_int(c, target))
                targetIndex = pdf_to_int(c, target);
        });
        if (!r.ok || seen)
            continue;
        // Sibling after the children: pushed first, taken last.
        if (next)
            pending.emplace_back(next, depth);
        if (down)
            pending.emplace_back(down, std::min(depth, kMaxIndentLevels) + 1);
        if (title && targetIndex >= 0 && targetIndex < pageCount)
            rows.add(title, depth, targetIndex);
    }
    for (pdf_obj *obj : marked)
        pdf_unmark_obj(ctx, obj); // never throws
    return rows.take();
}

// The page of an outline entry's target, or -1. A book's entry whose
// target names no chapter (a table of contents written relative to another
// folder than its own) is looked for by the same name in the folder of the
// chapter the last entry found lay in, else in any; a fragment the chapter
// does not have goes to the chapter's start. A chapter not laid out yet is
// laid out to find the fragment.
int outlineEntryPage(fz_context *ctx, fz_document *doc, fz_outline *node, int &nearChapter)
{
    fz_location at = fz_make_location(-1, -1);
    const char *chapterPath = nullptr;
    int chapter = -1;
    const EngineResult r = engineTry(ctx, [&](fz_context *c) {
        if (fz_is_external_link(c, node->uri))
            return;
        // Some handlers (EPUB) leave the target to be resolved on demand.
        at = node->page;
        if (at.chapter < 0 || at.page < 0)
            at = fz_resolve_link(c, doc, node->uri, nullptr, nullptr);
        if (at.chapter >= 0 && at.page >= 0)
            return;
        chapter = qn_epub_chapter_named(c, doc, node->uri, nearChapter);
        chapterPath = qn_epub_chapter_path(c, doc, chapter);
    });
    if (!r)
        return -1;
    if (chapterPath) {
        const char *fragment = strchr(node->uri, '#');
        const QByteArray target = QByteArray(chapterPath) + (fragment ? QByteArray(fragment) : QByteArray());
        engineTry(ctx, [&](fz_context *c) { at = fz_resolve_link(c, doc, target.constData(), nullptr, nullptr); });
        if (at.chapter < 0 || at.page < 0)
            at = fz_make_location(chapter, 0);
    }
    int page = -1;
    if (at.chapter >= 0 && at.page >= 0)
        engineTry(ctx, [&](fz_context *c) { page = fz_page_number_from_location(c, doc, at); });
    if (page >= 0)
        nearChapter = at.chapter;
    return page;
}

// Flattens the outline depth first in document order (an entry, its
// children, its next sibling) without recursion, so a hostile nesting
// depth cannot exhaust the stack. Only the link resolution runs in an
// engine try, one per entry; the rows grow outside it. A book without the
// table of contents the engine reads (NCX) gives its EPUB 3 navigation
// document's.
std::optional<QList<CatalogModel>> readOutline(fz_context *ctx, fz_document *doc, BoundedWork &watch)
{
    fz_outline *outline = nullptr;
    if (!engineTry(ctx, [&](fz_context *c) {
            outline = fz_load_outline(c, doc);
            if (!outline)
                outline = qn_epub_load_nav(c, doc);
        }) ||
        !outline) {
        fz_drop_outline(ctx, outline); // never throws; null is allowed
        return std::nullopt;
    }
    OutlineRows rows(g_outlineEntryLimit.load(), watch);
    std::vector<std::pair<fz_outline *, int>> pending;
    pending.emplace_back(outline, 0);
    int nearChapter = -1;
    while (!pending.empty()) {
        // Plain names, not a structured binding: the lambda below captures them.
        fz_outline *node = pending.back().first;
        const int depth = pending.back().second;
        pending.pop_back();
        if (!node)
            continue;
        if (!rows.visit())
            break;
        // Sibling after the children: pushed first, taken last.
        pending.emplace_back(node->next, depth);
        pending.emplace_back(node->down, std::min(depth, kMaxIndentLevels) + 1);
        if (!node->uri || !node->title)
            continue;
        const int page = outlineEntryPage(ctx, doc, node, nearChapter);
        if (page >= 0)
            rows.add(node->title, depth, page);
    }
    fz_drop_outline(ctx, outline);
    return rows.take();
}

} // namespace

std::shared_ptr<DocumentSession> DocumentSession::openInTurn(const QString &path,
                                                             const std::shared_ptr<SerialQueue> &queue)
{
    checkEngineThread("fz_open_document");
    fz_context *ctx = sharedEngineContext();
    if (!ctx)
        return nullptr;
    const QByteArray file = path.toUtf8();
    fz_document *doc = nullptr;
    bool interactive = false;
    const EngineResult opened = engineTry(ctx, [&](fz_context *c) {
        doc = qn_open_document(c, file.constData());
        if (!doc)
            return;
        // Document scripts are never run: a reader gains nothing from
        // them, and a looping one would hold the engine worker for good.
        if (pdf_document *pdf = pdf_specifics(c, doc))
            interactive = pdf_crypt_version(c, pdf->crypt) == 0;
    });
    if (doc)
        ++g_liveDocuments;
    if (!opened.ok) {
        if (doc) {
            fz_drop_document(ctx, doc); // never throws
            --g_liveDocuments;
        }
        return nullptr;
    }
    if (!doc)
        return nullptr;
    return std::shared_ptr<DocumentSession>(new DocumentSession(doc, interactive, queue));
}

namespace {

// Whether documents open in worker processes of their own (never inside one).
bool inWorkerProcesses()
{
    return !g_inWorkerProcess && !RemoteDocument::program().isEmpty();
}

// The queue of a document's engine work: an engine worker of its own, or,
// when a worker process does that work, a thread that waits for it.
std::shared_ptr<SerialQueue> newDocumentQueue()
{
    if (!inWorkerProcesses())
        return newEngineWorker();
    try {
        return std::make_shared<SerialQueue>("document");
    } catch (const std::system_error &e) {
        qCWarning(engineLog, "no thread for a document: %s", e.what());
        return nullptr;
    }
}

// A document no worker could be started for (the log says why) is told so
// and not opened.
std::shared_ptr<DocumentSession::Opening> withoutWorker()
{
    auto result = std::make_shared<DocumentSession::Opening>();
    result->failed = OpenFailure::OverLimit;
    result->refusal = QStringLiteral("系统资源不足（打开的文档过多），无法打开。");
    return result;
}

} // namespace

std::shared_ptr<DocumentSession> DocumentSession::initWithFilename(const QString &path)
{
    if (path.isEmpty() || (!inWorkerProcesses() && !sharedEngineContext()))
        return nullptr;
    const std::shared_ptr<SerialQueue> worker = newDocumentQueue();
    if (!worker)
        return nullptr;
    std::shared_ptr<DocumentSession> session;
    if (inWorkerProcesses())
        worker->sync([&] {
            if (const std::shared_ptr<Opening> opened = openingTurn(path, {}, worker))
                session = opened->session;
        });
    else
        worker->sync([&] { session = openInTurn(path, worker); });
    return session;
}

std::shared_ptr<DocumentSession::Opening> DocumentSession::openingTurn(const QString &path, OpenOptions options,
                                                                       const std::shared_ptr<SerialQueue> &worker,
                                                                       const std::shared_ptr<std::atomic<bool>> &stop)
{
    if (inWorkerProcesses())
        return RemoteDocument::open(path, options, worker, stop);
    ++g_openingTurns;
    auto result = std::make_shared<Opening>();
    fz_context *turnContext = sharedEngineContext();
    // Bounded by its worker's time however much it gets done, by standing
    // still, by its memory and by its stop (nobody waits for it): past any,
    // the engine unwinds, and the turn's own loops ask the same watch.
    if (!turnContext) {
        result->failed = OpenFailure::Damaged;
        return result;
    }
    const size_t turnMemory = g_openTurnMemoryBytes.load();
    const int pageLimit = g_openPageLimit.load();
    bool overPages = false;
    // A stylesheet left out by an earlier turn of this worker is not this one's.
    qn_css_take_left_out();
    BoundedWork watch({std::chrono::milliseconds(g_openTurnCostMs.load()), turnMemory, stop.get(),
                       std::chrono::milliseconds(g_openTurnLimitMs.load())});
    [&] {
        result->failed = OpenFailure::Damaged;
        std::shared_ptr<DocumentSession> session = openInTurn(path, worker);
        if (!session) {
            int64_t bound = 0;
            if (const int why = qn_engine_take_refusal(turnContext, &bound)) {
                result->failed = OpenFailure::OverLimit;
                result->refusal = noticeForRefusal(why, bound);
            }
            return;
        }
        // Asking for a password is not offered: such a document would only
        // show blank pages.
        checkEngineThread("fz_needs_password");
        bool locked = false;
        engineTry(sharedEngineContext(), [&](fz_context *c) { locked = fz_needs_password(c, session->doc()); });
        if (locked) {
            result->failed = OpenFailure::Encrypted;
            return;
        }
        fz_context *ctx = sharedEngineContext();
        // Stored sizes that cannot be read (refused, damaged, empty) would
        // leave nothing to lay out: the pages are measured instead.
        QVariant stored;
        if (options.storedSizes)
            stored = plistReadFile(QFileInfo(path).dir().filePath(QStringLiteral("pageSize.plist")),
                                   documentPlistBound(QStringLiteral("pageSize.plist")));
        const bool measure = options.measure || (options.storedSizes && stored.toList().isEmpty());
        bool reflowable = false;
        engineTry(ctx, [&](fz_context *c) { reflowable = fz_is_document_reflowable(c, session->doc()); });
        bool measured = false;
        if (reflowable) {
            const int pages =
                walkChapters(ctx, session->doc(), result->chaptersLeftOut, measure, pageLimit, result->sizes,
                             result->failedPages, watch);
            overPages = pages < 0 && !watch.halted();
            if (pages <= 0)
                return;
            session->pageCount_ = pages;
            session->workMemory_ = std::max(g_workTurnMemoryBytes.load(), turnMemory);
            measured = measure;
        }
        // Nothing to show is a document that cannot be opened.
        if (session->pageCount() == 0)
            return;
        if (session->pageCount() > pageLimit) {
            overPages = true;
            return;
        }
        result->failed = OpenFailure::None;
        result->session = session;
        result->pageCount = session->pageCount();
        // One walk of a PDF's page tree serves the measuring and the
        // outline's page numbers; without a sound walk both take the
        // engine's own, slower road.
        pdf_document *pdf = nullptr;
        engineTry(ctx, [&](fz_context *c) { pdf = pdf_specifics(c, session->doc()); });
        std::vector<pdf_obj *> leaves;
        if (pdf && (measure || options.outline)) {
            if (!watch.charge(size_t(result->pageCount) * sizeof(pdf_obj *)) ||
                !collectPdfPages(ctx, pdf, result->pageCount, leaves))
                leaves.clear();
        }
        if (measure && !measured)
            measurePages(ctx, session->doc(), result->pageCount, leaves, result->sizes, result->failedPages, watch);
        if (watch.halted())
            return;
        if (measure) {
            result->tables = PageTables::measured(result->sizes, result->failedPages);
            if (!watch.charge(result->tables->bytes()))
                return;
        } else if (options.storedSizes) {
            result->tables = PageTables::fromStoredSizes(stored, result->pageCount);
            if (!watch.charge(result->tables->bytes()))
                return;
        }
        if (options.outline)
            result->outline =
                pdf ? readPdfOutline(ctx, pdf, result->pageCount, leaves, watch) : readOutline(ctx, session->doc(), watch);
    }();
    const BoundedWork::Stopped why = watch.why();
    if (why != BoundedWork::Stopped::None && stop && stop->load())
        ++g_openingTurnsLetGo;
    if (why != BoundedWork::Stopped::None || overPages) {
        // Whatever the turn made after the stop is partial: nothing of it
        // is shown. A turn nobody waits for ends here unseen.
        result->session.reset();
        result->tables.reset();
        result->outline.reset();
        result->sizes = {};
        result->failedPages = {};
        result->pageCount = 0;
        result->failed = why == BoundedWork::Stopped::Asked ? OpenFailure::Damaged : OpenFailure::OverLimit;
        if (overPages)
            result->refusal = QStringLiteral("文档超过上限（%1 页），无法打开。").arg(pageLimit);
        else if (why == BoundedWork::Stopped::Memory)
            result->refusal = QStringLiteral("文档超过上限（内存 %1 MB），无法打开。").arg(turnMemory >> 20);
        else if (why == BoundedWork::Stopped::Depth)
            result->refusal = QStringLiteral("文档超过上限（嵌套过深），无法打开。");
        else if (why == BoundedWork::Stopped::Time)
            result->refusal = QStringLiteral("文档排版超过上限（%1 秒），无法打开。").arg(g_openTurnCostMs.load() / 1000.0);
        else if (why == BoundedWork::Stopped::StoodStill)
            result->refusal =
                QStringLiteral("文档排版超过上限（%1 秒无进展），无法打开。").arg(g_openTurnLimitMs.load() / 1000.0);
    }
    if (result->session && result->chaptersLeftOut && !g_inWorkerProcess)
        tellChaptersLeftOut(result->chaptersLeftOut, path);
    if (!result->session)
        result->chaptersLeftOut = 0;
    if (const int leftOut = qn_css_take_left_out(); leftOut && result->session) {
        result->leftOut = leftOut;
        // A worker process tells the reader, which tells the user.
        if (!g_inWorkerProcess)
            tellStylesLeftOut(leftOut, path);
    }
    return result;
}

std::shared_ptr<DocumentSession::Opening> DocumentSession::open(const QString &path, OpenOptions options)
{
    if (path.isEmpty() || (!inWorkerProcesses() && !sharedEngineContext()))
        return nullptr;
    const std::shared_ptr<SerialQueue> worker = newDocumentQueue();
    if (!worker)
        return withoutWorker();
    std::shared_ptr<Opening> result;
    worker->sync([&] { result = openingTurn(path, options, worker); });
    return result;
}

// An early turn's state. The worker reads only the path and the options;
// everything else is the main thread's.
struct DocumentSession::EarlyOpening::Turn {
    Turn(QString path, OpenOptions options) : path(std::move(path)), options(options) {}
    const QString path;
    const OpenOptions options;
    const std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    bool adopted = false;
    bool arrived = false;
    // Kept until it is handed to the taker, or the handle goes untaken.
    std::shared_ptr<Opening> result;
    // The worker's result as soon as the turn ends, before its posted call
    // runs: a launch that asks for it then (deliver) lays the document out
    // before its window shows instead of one frame later.
    std::mutex finishedMutex;
    std::optional<std::shared_ptr<Opening>> finished;
    // The taker's, until the result is handed over.
    QObjectGuard guard;
    std::function<void(const std::shared_ptr<Opening> &)> done;
};

namespace {

// The early turns not yet taken over; main thread only.
std::vector<std::weak_ptr<DocumentSession::EarlyOpening::Turn>> g_earlyTurns;

// Sets *stop when context goes (nothing without one): an opening turn
// nobody waits for stops.
void stopWhenGone(QObject *context, const std::shared_ptr<std::atomic<bool>> &stop)
{
    if (context)
        QObject::connect(context, &QObject::destroyed, [stop] { stop->store(true); });
}

} // namespace

void DocumentSession::openAsync(const QString &path, OpenOptions options, QObject *context,
                                std::function<void(const std::shared_ptr<Opening> &)> done)
{
    const QObjectGuard guard(context);
    if (path.isEmpty() || (!inWorkerProcesses() && !sharedEngineContext())) {
        postToMain(guard, [done = std::move(done)] { done(nullptr); });
        return;
    }
    if (std::shared_ptr<EarlyOpening::Turn> early = takeEarlyTurn(path, options)) {
        early->adopted = true;
        stopWhenGone(context, early->cancelled);
        early->guard = guard;
        early->done = std::move(done);
        // Still later, never within the call: on the posted call, or before
        // it when the handle's deliver() asks.
        if (early->arrived)
            postToMain(guard, [early] { EarlyOpening::handOver(*early); });
        return;
    }
    // On a worker of its own, which the session keeps for all its engine
    // work: no other document's turn waits behind it. The result comes
    // back as a posted event; when the context has gone by then, the
    // result is let go and its session dropped on its worker. A turn
    // still running when the context goes is stopped.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stopWhenGone(context, stop);
    const std::shared_ptr<SerialQueue> worker = newDocumentQueue();
    if (!worker) {
        postToMain(guard, [done = std::move(done)] { done(withoutWorker()); });
        return;
    }
    // The task hands its worker to the session it makes; a worker nobody
    // holds ends once its queue is drained.
    worker->async(SerialQueue::Lane::Interactive,
                  [path, options, guard, stop, worker = worker, done = std::move(done)]() mutable {
                      if (const int ms = g_openTurnDelayMs.load())
                          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                      std::shared_ptr<Opening> result = openingTurn(path, options, std::exchange(worker, nullptr), stop);
                      postToMain(guard, [result = std::move(result), done = std::move(done)] { done(result); });
                  });
}

std::unique_ptr<DocumentSession::EarlyOpening> DocumentSession::openEarly(const QString &path, OpenOptions options)
{
    if (path.isEmpty())
        return nullptr;
    // Not waited for: the turn runs behind the job that makes the context,
    // and fails as a damaged file in the one case it could not be made.
    if (!inWorkerProcesses())
        makeEngineOnce();
    // Without a worker there is no early turn: the opening asked for later
    // makes its own, or tells why it cannot.
    const std::shared_ptr<SerialQueue> worker = newDocumentQueue();
    if (!worker)
        return nullptr;
    auto turn = std::make_shared<EarlyOpening::Turn>(path, options);
    g_earlyTurns.push_back(turn);
    // Unrun when the handle has gone untaken, or its taker has gone, before
    // the worker takes it; the same flag stops a turn already running.
    worker->async(
        SerialQueue::Lane::Interactive,
        [turn, worker = worker]() mutable {
            if (const int ms = g_openTurnDelayMs.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            std::shared_ptr<Opening> result =
                openingTurn(turn->path, turn->options, std::exchange(worker, nullptr), turn->cancelled);
            {
                const std::lock_guard<std::mutex> lock(turn->finishedMutex);
                turn->finished = result;
            }
            postToMain(QObjectGuard(), [turn, result = std::move(result)]() mutable {
                {
                    const std::lock_guard<std::mutex> lock(turn->finishedMutex);
                    turn->finished.reset();
                }
                // deliver() took it already: nothing is left to hand over.
                if (turn->arrived)
                    return;
                turn->arrived = true;
                if (turn->adopted || !turn->cancelled->load())
                    turn->result = std::move(result);
                if (turn->adopted)
                    EarlyOpening::handOver(*turn);
                // Otherwise nobody wants it: the session goes with this call.
            });
        },
        turn->cancelled);
    return std::unique_ptr<EarlyOpening>(new EarlyOpening(std::move(turn)));
}

std::shared_ptr<DocumentSession::EarlyOpening::Turn> DocumentSession::takeEarlyTurn(const QString &path,
                                                                                    OpenOptions options)
{
    if (!isMainThread())
        return nullptr;
    for (auto it = g_earlyTurns.begin(); it != g_earlyTurns.end(); ++it) {
        std::shared_ptr<EarlyOpening::Turn> turn = it->lock();
        if (turn && turn->path == path && turn->options == options) {
            g_earlyTurns.erase(it);
            return turn;
        }
    }
    return nullptr;
}

DocumentSession::EarlyOpening::EarlyOpening(std::shared_ptr<Turn> turn) : turn_(std::move(turn)) {}

DocumentSession::EarlyOpening::~EarlyOpening()
{
    if (turn_->adopted)
        return;
    turn_->cancelled->store(true);
    // A result already here is let go now; one still to come, on arrival.
    turn_->result.reset();
    std::erase_if(g_earlyTurns, [this](const std::weak_ptr<Turn> &t) {
        const std::shared_ptr<Turn> held = t.lock();
        return !held || held == turn_;
    });
}

bool DocumentSession::EarlyOpening::adopted() const
{
    return turn_->adopted;
}

bool DocumentSession::EarlyOpening::deliver()
{
    if (!turn_->adopted)
        return false;
    if (!turn_->arrived) {
        const std::lock_guard<std::mutex> lock(turn_->finishedMutex);
        if (!turn_->finished)
            return false;
        turn_->arrived = true;
        turn_->result = std::exchange(turn_->finished, std::nullopt).value();
    }
    handOver(*turn_);
    return true;
}

void DocumentSession::EarlyOpening::handOver(Turn &turn)
{
    // Once: whichever of deliver() and the posted call comes first.
    const auto done = std::exchange(turn.done, nullptr);
    const std::shared_ptr<Opening> result = std::exchange(turn.result, nullptr);
    if (done && turn.guard.alive())
        done(result);
}

void DocumentSession::setOpenTurnDelayForTesting(int milliseconds)
{
    g_openTurnDelayMs = milliseconds;
}

void DocumentSession::setOpenStepDelayForTesting(int milliseconds)
{
    g_openStepDelayMs = milliseconds;
}

void DocumentSession::setOpenTurnCostForTesting(int milliseconds)
{
    g_openTurnCostMs = milliseconds > 0 ? milliseconds : kOpenTurnCostMs;
}

void DocumentSession::setOpenTurnLimitForTesting(int milliseconds)
{
    g_openTurnLimitMs = milliseconds > 0 ? milliseconds : kOpenTurnLimitMs;
}

void DocumentSession::setOpenTurnMemoryForTesting(size_t bytes)
{
    g_openTurnMemoryBytes = bytes > 0 ? bytes : kOpenTurnMemoryBytes;
}

void DocumentSession::setOpenPageLimitForTesting(int pages)
{
    g_openPageLimit = pages > 0 ? pages : kOpenPageLimit;
}

int DocumentSession::openPageLimit()
{
    return g_openPageLimit.load();
}

void DocumentSession::setOutlineEntryLimitForTesting(int entries)
{
    g_outlineEntryLimit = entries > 0 ? entries : kOutlineEntryLimit;
}

int DocumentSession::outlineEntryLimit()
{
    return g_outlineEntryLimit.load();
}

DocumentOpener DocumentSession::opener(OpenOptions options)
{
    return [options](const QString &path, QObject *context, OpenedBlock done) {
        openAsync(path, options, context, [done = std::move(done)](const std::shared_ptr<Opening> &opened) {
            done(opened);
        });
    };
}

int DocumentSession::pageCount()
{
    if (pageCount_ < 0) {
        checkEngineThread("fz_count_pages");
        int pages = 0;
        if (!engineTry(sharedEngineContext(), [&](fz_context *c) {
                pages = fz_count_pages(c, doc_);
                // A PDF's count is a number in the file: a few hundred bytes
                // can claim hundreds of millions of pages, each of which the
                // opening would measure. Every page is an object of its own,
                // so there are never more pages than objects.
                if (pdf_document *pdf = pdf_specifics(c, doc_))
                    pages = std::min(pages, pdf_xref_len(c, pdf));
            }))
            pages = 0;
        pageCount_ = std::max(0, pages);
    }
    return pageCount_;
}

} // namespace qn
