/*
 * Builds the copy and move picker as an overlay that paints itself half-transparent black. A
 * fixed-size rounded panel is centred on the overlay and holds a plain-text title label above a
 * web view. The web view shows a bridge page made by the drive controller, so the picker's
 * messages reach that controller. layOut works out every child's geometry from the constants, and
 * it runs again on each resize and title change.
 */
#include "SelvoDiskCopyView.h"

#include "SelvoDiskViewController.h"
#include "WebHostPage.h"
#include "WebViews.h"

#include <QLabel>
#include <QPainter>

namespace qn {

namespace {

constexpr int kPanelWidth = 666;
constexpr int kPanelHeight = 440;
constexpr int kTitleTop = 5;
constexpr int kTitleInset = 15;
constexpr int kTitleHeight = 20;
constexpr int kPageTop = 30;

// The rounded panel: "#F9F9F9" with corners of radius 5.
class CopyPanel : public BaseView {
public:
    using BaseView::BaseView;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#F9F9F9")));
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
    }
};

} // namespace

SelvoDiskCopyView::SelvoDiskCopyView(const QRect &frame, SelvoDiskViewController *manager, QWidget *parent)
    : BaseView(frame, parent)
{
    backView = new CopyPanel(this);

    titleTextField = new QLabel(backView);
    titleTextField->setTextFormat(Qt::PlainText);
    titleTextField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = titleTextField->font();
    font.setPixelSize(16);
    titleTextField->setFont(font);
    QPalette palette = titleTextField->palette();
    palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#666666")));
    titleTextField->setPalette(palette);

    // The page gets no legacy names and is parented to this view.
    page_ = manager->newBridgePage({}, this);
    wkWebCopyView = new CustomWKWebView(backView);
    wkWebCopyView->setPage(page_);
    wkWebCopyView->setZoomFactor(1.0);
    layOut();
}

SelvoDiskCopyView::~SelvoDiskCopyView()
{
    // The view goes before the page it shows.
    delete wkWebCopyView;
}

void SelvoDiskCopyView::setTitle(const QString &title)
{
    title_ = title;
    layOut();
}

void SelvoDiskCopyView::loadRequest(const QUrl &url)
{
    page_->load(url);
}

void SelvoDiskCopyView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void SelvoDiskCopyView::resizeEvent(QResizeEvent *event)
{
    BaseView::resizeEvent(event);
    layOut();
}

void SelvoDiskCopyView::layOut()
{
    // Integer halves centre the panel; on an overlay smaller than 666 × 440 the offsets go
    // negative and the panel is clipped on both sides.
    backView->setGeometry((width() - kPanelWidth) / 2, (height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    const int titleWidth = kPanelWidth - 2 * kTitleInset;
    titleTextField->setGeometry(kTitleInset, kTitleTop, titleWidth, kTitleHeight);
    // The elided text is made again from title_ on every layout, so an earlier cut never loses
    // part of the title.
    titleTextField->setText(titleTextField->fontMetrics().elidedText(title_, Qt::ElideRight, titleWidth));
    // The page fills the panel below the title band: 440 − 30 = 410 pixels high.
    wkWebCopyView->setGeometry(0, kPageTop, kPanelWidth, kPanelHeight - kPageTop);
}

} // namespace qn
