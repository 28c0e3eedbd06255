// The document controller's notes: a note made from a page's selection,
// the note editor opened on a new note, by a note's icon or by a click in
// its lines, and Done replacing the note with the edited one under a new
// id. Every change goes through the store, which writes the store file and
// reports to the site for site documents.
#include "MuDocumentController.h"

#include "MuNoteView.h"
#include "MuPageView.h"
#include "MuPostilParserTool.h"
#include "PostilDrawing.h"

#include <QPlainTextEdit>
#include <QTimer>

namespace qn {
namespace {

using PageMessage = MuPageViewDelegate::Message;

const QString kNoteKind = QStringLiteral("notepostil");
// What every note starts with; the note tool's style is not used.
const QString kNoteColor = QStringLiteral("#98F5FF");
const QString kNoteOpacity = QStringLiteral("0.5");

bool isNote(const PostilSection &section)
{
    return section && section->sectionName.compare(kNoteKind, Qt::CaseInsensitive) == 0;
}

} // namespace

bool MuDocumentController::answersNotes(MuPageViewDelegate::Message message)
{
    return message == PageMessage::notePostilSelectRectsAndText || message == PageMessage::postilClickPoint ||
           message == PageMessage::postilClickModel;
}

PostilSection MuDocumentController::addNoteWithRects(const QList<QRectF> &rects, const QString &postiltext,
                                                     MuPageView *pageView)
{
    if (!pageView || !manager)
        return nullptr;
    const int page = pageView->number();
    PostilSection note = recordOverLines(kNoteKind, page, rects);
    auto &values = note->dictionary;
    if (rects.isEmpty()) {
        values.insert(QStringLiteral("rect"), QStringLiteral("0 0 0 0"));
        values.insert(QStringLiteral("maxrect"), QStringLiteral("0 0 0 0"));
    }
    values.insert(QStringLiteral("color"), kNoteColor);
    values.insert(QStringLiteral("opacity"), kNoteOpacity);
    values.insert(QStringLiteral("postiltext"), postiltext);
    if (!addPostilSection(note, page))
        return nullptr;
    return note;
}

void MuDocumentController::notePostilSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView)
{
    if (waitsForAnnotationStore(pageView,
                                [=, this](MuPageView *view) { notePostilSelectRectsAndText(selection, view); }))
        return;
    const QList<QRectF> lines = selectionLines(selection);
    // A note over no line would have no place on the page, no icon and no
    // row in the store file: as with markups, nothing is made.
    if (!pageView || !manager || lines.isEmpty())
        return;
    const PostilSection note = addNoteWithRects(lines, QString(), pageView);
    if (!note)
        return;
    if (const QList<PostilSection> *list = pageAnnotations(pageView->number()))
        pageView->updateTextSelectViewWithRects(*list);
    openNoteEditor(note, pageView);
}

bool MuDocumentController::postilClickPoint(const QPointF &point, MuPageView *pageView)
{
    if (!pageView)
        return false;
    const QList<PostilSection> *list = pageAnnotations(pageView->number());
    if (!list)
        return false;
    for (auto it = list->crbegin(); it != list->crend(); ++it) {
        if (!isNote(*it))
            continue;
        for (const QRectF &line : (*it)->figures().rects) {
            if (postil::containsPoint(postil::roundedOutwards(line), point)) {
                openNoteEditor(*it, pageView);
                return true;
            }
        }
    }
    return false;
}

void MuDocumentController::postilClickModel(const SectionModel &section, MuPageView *pageView)
{
    if (!pageView || !isNote(section))
        return;
    // A note deleted meanwhile is no longer in its page's list.
    const QList<PostilSection> *list = pageAnnotations(pageView->number());
    if (!list || !list->contains(section))
        return;
    openNoteEditor(section, pageView);
}

void MuDocumentController::openNoteEditor(const PostilSection &note, MuPageView *pageView)
{
    QPointer<MuDocumentController> self(this);
    const std::weak_ptr<MuPostilSectionModel> weakNote = note;
    const int page = pageView->number();
    auto changeColor = [self, weakNote, page](const QString &color) {
        const PostilSection held = weakNote.lock();
        if (!self || !held || color.isEmpty())
            return;
        held->dictionary.insert(QStringLiteral("color"), color);
        self->showPageAnnotations(page);
    };
    auto done = [self, weakNote, page](const QString &text, const QString &color) {
        if (const PostilSection held = weakNote.lock(); self && held)
            self->finishNoteEdit(held, page, text, color);
    };
    showNoteViewWithPostiltext(note->value(QStringLiteral("postiltext")), pageView, changeColor, done);
    // The editor hands back the note's own colour, so a Done without any
    // change leaves a note of another colour as it is.
    const QString color = note->value(QStringLiteral("color"));
    if (noteView && !color.isEmpty())
        noteView->colorStr = color;
}

void MuDocumentController::showNoteViewWithPostiltext(
    const QString &postiltext, MuPageView *pageView, std::function<void(const QString &color)> changeColorBlock,
    std::function<void(const QString &text, const QString &color)> doneBlock)
{
    // The editor keeps no page view: its callbacks find the page's view
    // of the moment, since a zoom replaces it.
    (void)pageView;
    if (!view_)
        return;
    showNoteToolsWithEditor();

    // One editor at a time: one still open gives way to the new one.
    if (noteView) {
        noteView->hide();
        noteView->deleteLater();
    }
    const QRect frame = view_->rect();
    const QRect box(frame.width() / 2 - 200, frame.height() / 2 - 150, 400, 300);
    auto *editor = new MuNoteView(frame, box, view_);
    noteView = editor;

    const QPointer<MuNoteView> weakEditor(editor);
    auto remove = [weakEditor] {
        if (!weakEditor)
            return;
        weakEditor->hide();
        weakEditor->deleteLater();
    };
    editor->enterButtonClick = [remove, doneBlock](const QString &text, const QString &color) {
        remove();
        if (doneBlock)
            doneBlock(text, color);
    };
    editor->cancelButtonClick = [remove, weakEditor] {
        if (weakEditor)
            weakEditor->detailView->clearFocus();
        remove();
    };
    editor->colorButtonsClick = [changeColorBlock](const QString &color) {
        if (changeColorBlock)
            changeColorBlock(color);
    };

    // Qt gives the focus only to a shown widget, so it shows first.
    editor->setDetailString(postiltext);
    editor->show();
    editor->raise();
    editor->detailView->setFocus(Qt::OtherFocusReason);
    // The page menu that asked for the editor ends its selection after
    // the request, taking the keyboard back: the text area takes it again
    // once that is done.
    QTimer::singleShot(0, editor, [weakEditor] {
        if (weakEditor && weakEditor->isVisible())
            weakEditor->detailView->setFocus(Qt::OtherFocusReason);
    });
}

void MuDocumentController::finishNoteEdit(const PostilSection &note, int page, const QString &text,
                                          const QString &color)
{
    // A note deleted while its editor was open stays deleted.
    if (!manager || !manager->sections.contains(note))
        return;
    if (text == note->value(QStringLiteral("postiltext")) && color == note->value(QStringLiteral("color")))
        return;
    PostilSection edited = note->copy();
    edited->dictionary.insert(QStringLiteral("id"), QString::number(postil::nowMilliseconds()));
    edited->dictionary.insert(QStringLiteral("postiltext"), text);
    edited->dictionary.insert(QStringLiteral("color"), color);
    // One write of the whole store: a failed write leaves the old note in
    // the file, never neither.
    if (!MuPostilParserTool::replaceSection(note, edited, manager)) {
        tellAnnotationNotSaved();
        return;
    }
    if (QList<PostilSection> *list = pageAnnotations(page)) {
        list->removeAll(note);
        list->append(edited);
    }
    if (refreshNoteListView)
        refreshNoteListView();
    showPageAnnotations(page);
}

void MuDocumentController::showPageAnnotations(int page)
{
    auto *pageView = dynamic_cast<MuPageView *>(pageViewOfPage(page));
    const QList<PostilSection> *list = pageAnnotations(page);
    if (pageView && list)
        pageView->updateTextSelectViewWithRects(*list);
}

} // namespace qn
