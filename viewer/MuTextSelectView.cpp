#include "MuTextSelectView.h"

#include "MainThread.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "PageGeometry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qn {
namespace {

using Message = MuPageViewDelegate::Message;

// The drawing tools, told apart on the tool code's low eight bits.
constexpr unsigned kDrawingTools = kPostilPen | kPostilRectangle | kPostilEllipse | kPostilStraightLine |
                                   kPostilArrowLine;

const MuWordLines &noWords()
{
    static const MuWordLines none;
    return none;
}

} // namespace

MuTextSelectView::MuTextSelectView(std::shared_ptr<const MuWordLines> words, QSizeF pageSize, QWidget *parent)
    : QWidget(parent), words_(words ? std::move(words) : std::shared_ptr<const MuWordLines>(&noWords(), [](auto *) {})),
      pageSize_(pageSize), color_(QColor::fromRgbF(37 / 255.0f, 114 / 255.0f, 172 / 255.0f, 0.5f))
{
    setGeometry(0, 0, 100, 100);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

QPointF MuTextSelectView::pagePoint(QPointF viewPoint) const
{
    return PageGeometry(pageSize_, QSizeF(size())).toPage(viewPoint);
}

QList<QRectF> MuTextSelectView::selectionRects() const
{
    return qn::selectionRects(*words_, start_, end_);
}

QString MuTextSelectView::selectedText() const
{
    return qn::selectedText(*words_, start_, end_);
}

QVariantMap MuTextSelectView::selectRectsAndText() const
{
    return qn::selectRectsAndText(*words_, start_, end_);
}

void MuTextSelectView::resetSelectTextFrame()
{
    start_ = end_ = clickRight_ = QPointF();
    // The pasted annotation is forgotten here too, once annotations reach
    // the overlay.
    if (QWidget *window = QApplication::activeWindow())
        window->setFocus(Qt::OtherFocusReason);
    requestRedraw();
}

void MuTextSelectView::requestRedraw()
{
    QPointer<MuTextSelectView> self(this);
    postToMain(this, [self] {
        if (self)
            self->update();
    });
}

bool MuTextSelectView::answered(Message message) const
{
    return delegate_ && delegate_->delegate() && delegate_->delegate()->answers(message);
}

bool MuTextSelectView::isContainsPoint(QPointF) const
{
    // Placeholder until the page's annotations reach the overlay: no
    // annotation, so no point lies in one.
    return false;
}

void MuTextSelectView::paintEvent(QPaintEvent *)
{
    if (!hasSelection())
        return;
    const PageZoom zoom = PageGeometry::fit(pageSize_, QSizeF(size()));
    QPainter painter(this);
    painter.scale(zoom.x, zoom.y);
    // Filled once as one area: where line boxes overlap the colour does not
    // grow darker, and the page shows through at half strength.
    QPainterPath area;
    area.setFillRule(Qt::WindingFill);
    for (const QRectF &line : selectionRects())
        area.addRect(line);
    painter.fillPath(area.simplified(), color_);
    // The tool previews and the annotations are drawn over the selection.
}

void MuTextSelectView::mousePressEvent(QMouseEvent *event)
{
    // Other buttons stop here too: passed on, a right press would reach the
    // document view, whose click ends the selection the menu is about.
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = pagePoint(event->position());
    resetSelectTextFrame();
    // The note under the press is looked up and kept here, and the pen's
    // stroke restarted, by the annotation work.
    if (delegate_)
        delegate_->sendToDelegate(Message::postilClickPoint, &MuPageViewDelegate::postilClickPoint, point);
}

void MuTextSelectView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const unsigned tool = MuPostilConfig::defaultConfig().postilConfigType();
    QPointF viewPoint = event->position();
    // The pen draws a little below and left of the pointer's hot spot.
    if (tool & kPostilPen)
        viewPoint += QPointF(-1, 11);
    const QPointF point = pagePoint(viewPoint);
    if ((tool & 0xFF & kDrawingTools) == 0) {
        // No tool, a markup tool or the note tool: the text selection. The
        // note tool's drag test joins here with the annotation work.
        if (!mouseHasDragged_) {
            mouseHasDragged_ = true;
            start_ = point;
        }
        end_ = point;
    }
    // The drawing tools' drags are handled here by the annotation work.
    requestRedraw();
}

void MuTextSelectView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The drawing tools' commits, the markups of the selection, the note
    // over the selection and opening the note under the press come here
    // with the annotation work, before the edit menu below.
    if (mouseHasDragged_) {
        mouseHasDragged_ = false;
        showTextSelctMenuInRect(QRectF(start_, end_).normalized());
    }
    requestRedraw();
}

void MuTextSelectView::contextMenuEvent(QContextMenuEvent *event)
{
    if (QMenu *menu = menuForEvent(event->pos()))
        menu->popup(event->globalPos());
}

QMenu *MuTextSelectView::menuForEvent(QPointF viewPoint)
{
    clickRight_ = pagePoint(viewPoint);
    if (rightClickMenu_)
        rightClickMenu_->deleteLater();
    auto *menu = new QMenu(this);
    rightClickMenu_ = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    // An item whose message nobody handles yet is shown, disabled.
    auto add = [this](QMenu *to, const QString &title, Message message, void (MuTextSelectView::*action)()) {
        QAction *item = to->addAction(title, this, action);
        item->setEnabled(answered(message));
        return item;
    };
    const bool selected = hasSelection();
    if (selected) {
        // A selection over no word (a page without text) has nothing to copy.
        QAction *copy = add(menu, QStringLiteral("复制选定范围"), Message::copySelectString, &MuTextSelectView::copyAction);
        copy->setEnabled(copy->isEnabled() && !selectedText().isEmpty());
    }
    if (isContainsPoint(clickRight_)) {
        QAction *item = add(menu, QStringLiteral("删除批注"), Message::deletePostilSelectPoint,
                            &MuTextSelectView::deletePostilAction);
        item->setEnabled(answered(selected ? Message::deletePostilSelectRectsAndText : Message::deletePostilSelectPoint));
    }
    QMenu *postil = menu->addMenu(QStringLiteral("批注"));
    if (selected) {
        add(postil, QStringLiteral("高亮选定范围"), Message::hightLightSelectRectsAndText,
            &MuTextSelectView::hightLightAction);
        add(postil, QStringLiteral("下划线"), Message::underlineSelectRectsAndText, &MuTextSelectView::underlineAction);
        add(postil, QStringLiteral("删除线"), Message::deletelineSelectRectsAndText, &MuTextSelectView::deletelineAction);
        add(postil, QStringLiteral("波浪线"), Message::wavylineSelectRectsAndText, &MuTextSelectView::wavylineAction);
        add(postil, QStringLiteral("笔记"), Message::notePostilSelectRectsAndText, &MuTextSelectView::notesAction);
    }
    add(postil, QStringLiteral("画笔"), Message::entryWritingModelPageView, &MuTextSelectView::penAction);
    add(postil, QStringLiteral("矩形"), Message::entryRectangularModelPageView, &MuTextSelectView::rectAction);
    add(postil, QStringLiteral("圆形"), Message::entryCircleModelPageView, &MuTextSelectView::circleAction);
    add(postil, QStringLiteral("直线"), Message::entryStraightLineModelPageView, &MuTextSelectView::straightLineAction);
    add(postil, QStringLiteral("箭头"), Message::entryArrowLineModelPageView, &MuTextSelectView::arrowLineAction);
    menu->addSeparator();
    add(menu, QStringLiteral("第一页"), Message::firstPagePageView, &MuTextSelectView::firstPageAction);
    add(menu, QStringLiteral("最后一页"), Message::lastPagePageView, &MuTextSelectView::lastPageAction);
    menu->addSeparator();
    add(menu, QStringLiteral("另存为"), Message::saveFilePageView, &MuTextSelectView::saveAction);
    add(menu, QStringLiteral("打印"), Message::printPDFPageView, &MuTextSelectView::printAction);
    add(menu, QStringLiteral("文档属性"), Message::showPDFInfoPageView, &MuTextSelectView::showInfoAction);
    menu->addSeparator();
    add(menu, QStringLiteral("添加到收藏夹"), Message::collectionPageView, &MuTextSelectView::collectionAction);
    add(menu, QStringLiteral("显示收藏夹"), Message::showCollectionItemPageView,
        &MuTextSelectView::showCollectionItemAction);
    return menu;
}

#define QN_SEND(name, ...)                                                                                           \
    do {                                                                                                           \
        if (delegate_)                                                                                             \
            delegate_->sendToDelegate(Message::name, &MuPageViewDelegate::name __VA_OPT__(, ) __VA_ARGS__);        \
    } while (0)

void MuTextSelectView::copyAction()
{
    QN_SEND(copySelectString, selectedText());
    resetSelectTextFrame();
}

void MuTextSelectView::hightLightAction()
{
    QN_SEND(hightLightSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::underlineAction()
{
    QN_SEND(underlineSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::deletelineAction()
{
    QN_SEND(deletelineSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::wavylineAction()
{
    QN_SEND(wavylineSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::notesAction()
{
    QN_SEND(notePostilSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::deletePostilAction()
{
    if (!selectionRects().isEmpty())
        QN_SEND(deletePostilSelectRectsAndText, selectRectsAndText());
    else
        QN_SEND(deletePostilSelectPoint, clickRight_);
    resetSelectTextFrame();
}

void MuTextSelectView::penAction() { QN_SEND(entryWritingModelPageView); }
void MuTextSelectView::rectAction() { QN_SEND(entryRectangularModelPageView); }
void MuTextSelectView::circleAction() { QN_SEND(entryCircleModelPageView); }
void MuTextSelectView::straightLineAction() { QN_SEND(entryStraightLineModelPageView); }
void MuTextSelectView::arrowLineAction() { QN_SEND(entryArrowLineModelPageView); }
void MuTextSelectView::firstPageAction() { QN_SEND(firstPagePageView); }
void MuTextSelectView::lastPageAction() { QN_SEND(lastPagePageView); }
void MuTextSelectView::saveAction() { QN_SEND(saveFilePageView); }
void MuTextSelectView::printAction() { QN_SEND(printPDFPageView); }
void MuTextSelectView::showInfoAction() { QN_SEND(showPDFInfoPageView); }
void MuTextSelectView::collectionAction() { QN_SEND(collectionPageView); }
void MuTextSelectView::showCollectionItemAction() { QN_SEND(showCollectionItemPageView); }

void MuTextSelectView::updateTextSelectViewWithRects(const QList<MuPageViewDelegate::SectionModel> &sections)
{
    postilRects_ = sections;
    requestRedraw();
}

void MuTextSelectView::updateTextSelectViewWithSectionModel(const MuPageViewDelegate::SectionModel &section)
{
    // Placeholder until the annotation drawing: which of the page's
    // sections it replaces is decided there.
    Q_UNUSED(section);
    requestRedraw();
}

void MuTextSelectView::showTextSelctMenuInRect(const QRectF &)
{
    QN_SEND(showEditMenu);
}

void MuTextSelectView::hiddenTextSelectMenu()
{
    QN_SEND(hiddenEditMenu);
}

#undef QN_SEND

} // namespace qn
