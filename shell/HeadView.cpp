/*
 * Builds the header bar: three image buttons and a search field between them, placed by hand on
 * each resize, with each element centred vertically. A button click becomes the button's tag
 * number and goes to menublock. The user's edits go to TFblock. On Return, the field's text is
 * resolved with headerAddressForText against the site base, and openblock or noSiteBlock is
 * called. An event filter on the field consumes navigation keys so they never reach the field.
 */
#include "HeadView.h"

#include "PXMButton.h"
#include "PXMSearchFieldView.h"
#include "SiteSearch.h"
#include "SiteSettings.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <cmath>

namespace qn {

namespace {

// The property name under which each button keeps its number: 1 for the file button, 2 for cloud,
// 3 for the user button. fileclick reads it back.
const char *const kTag = "tag";

int centredTop(int barHeight, int height)
{
    // For example, a bar 40 high and an item 25 high give 7.5; lround rounds half away from zero,
    // so the item's top is 8.
    return int(std::lround((barHeight - height) / 2.0));
}

} // namespace

HeadView::HeadView(QWidget *parent) : QWidget(parent)
{
    // Without autofill, the palette's Window colour would not be painted behind the bar.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xe7, 0xe7, 0xe7));
    setPalette(pal);

    // All three buttons share this handler; their tag property tells them apart.
    const auto click = [this](PXMButton *sender) { fileclick(sender); };
    filebutton_ = PXMButton::buttonWithFrame(QRect(0, 0, 20, 20), QStringLiteral("icon_open_file_normal.png"),
                                             QStringLiteral("icon_open_file_select.png"), this, click, this);
    filebutton_->setProperty(kTag, 1);
    cloudbutton_ = PXMButton::buttonWithFrame(QRect(0, 0, 20, 30), QStringLiteral("icon_cloud_normal.png"),
                                              QStringLiteral("icon_cloud_select.png"), this, click, this);
    cloudbutton_->setProperty(kTag, 2);
    userbutton_ = PXMButton::buttonWithFrame(QRect(0, 0, 20, 23), QStringLiteral("icon_user_normal.png"),
                                             QStringLiteral("icon_user_select.png"), this, click, this);
    userbutton_->setProperty(kTag, 3);
    // The user button starts hidden until showUserButton is called.
    userbutton_->hide();

    searchFieldView_ = new PXMSearchFieldView(this);
    QLineEdit *field = searchField();
    // Only the user's edits: the window empties the field without asking.
    connect(field, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (TFblock)
            TFblock(text.isEmpty(), text);
    });
    // The filter lets doCommandByKey see each key press before the field does.
    field->installEventFilter(this);
    // This lays out at the construction size; resizeEvent lays out again later.
    layoutSubviews();
}

QLineEdit *HeadView::searchField() const
{
    return searchFieldView_->searchField();
}

void HeadView::resizeEvent(QResizeEvent *)
{
    layoutSubviews();
}

void HeadView::layoutSubviews()
{
    const int h = height();
    filebutton_->setGeometry(15, centredTop(h, 20), 20, 20);
    // right() is x + width - 1, so adding 1 gives the file button's edge. The cloud button then
    // starts 25 further on, at x 60.
    cloudbutton_->setGeometry(filebutton_->geometry().right() + 1 + 25, centredTop(h, 30), 20, 30);
    // The user button is pinned 15 from the right edge, even while hidden.
    userbutton_->setGeometry(width() - 15 - 20, centredTop(h, 23), 20, 23);
    searchFieldView_->setGeometry(searchFieldFrame(width(), h));
}

QRect HeadView::searchFieldFrame(int width, int height)
{
    // 25 right of the cloud button (15 + 20 + 25 + 20) and 25 left of the
    // user button (15 + 20 from the right), whether that button shows or not.
    const int left = 15 + 20 + 25 + 20 + 25;
    const int right = width - 15 - 20 - 25;
    // For example, a width of 800 gives left 105, right 740 and a field 635 wide. A bar narrower
    // than about 165 gives a field 0 wide.
    return QRect(left, centredTop(height, 25), std::max(0, right - left), 25);
}

void HeadView::showUserButton()
{
    userbutton_->show();
}

void HeadView::hiddenUserButton()
{
    userbutton_->hide();
}

void HeadView::moveLeft()
{
    // false moves the cursor without selecting.
    searchField()->cursorBackward(false);
}

void HeadView::moveRight()
{
    searchField()->cursorForward(false);
}

void HeadView::fileclick(PXMButton *sender)
{
    // A button without the tag property would report 0, since an invalid QVariant converts to 0.
    if (menublock && sender)
        menublock(sender->property(kTag).toInt());
}

void HeadView::openurlwithstr(const QString &text)
{
    // Only the returned kind decides what happens; an Open target carries the address to hand on.
    const SearchAddress target = headerAddressForText(text, SiteSettings::siteBase());
    switch (target.kind) {
    case SearchAddress::Open:
        if (openblock)
            openblock(target.address);
        break;
    case SearchAddress::NoSite:
        if (noSiteBlock)
            noSiteBlock();
        break;
    case SearchAddress::Nothing:
        break;
    }
}

bool HeadView::eventFilter(QObject *watched, QEvent *event)
{
    // The return value decides whether the field gets the key at all.
    if (watched == searchField() && event->type() == QEvent::KeyPress)
        return doCommandByKey(static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

// Return confirms the text, Backspace and typing edit it; the other
// commands (arrows, Tab, Esc, Home, End, Delete, paging) never reach the
// field: the window's key handler gives the arrows their meaning.
bool HeadView::doCommandByKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QString text = searchField()->text();
        // Return on an empty field is still consumed, but nothing opens.
        if (!text.isEmpty())
            openurlwithstr(text);
        return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Delete:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    // Typing and Backspace return false, so the field handles them.
    default:
        return false;
    }
}

} // namespace qn
