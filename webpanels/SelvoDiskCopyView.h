#pragma once

#include "BaseView.h"

#include <QString>

class QLabel;

namespace qn {

class CustomWKWebView;
class SelvoDiskViewController;
class WebHostPage;

// The copy and move picker: a dimmed overlay over the whole drive tab that
// swallows every pointer event, with a rounded 666 × 440 panel centred on
// it holding a title line and the picker's own page. The drive controller
// is the page's bridge handler, so the picker's commands reach the drive's
// dispatcher. Kept hidden between uses.
class SelvoDiskCopyView : public BaseView {
    Q_OBJECT

public:
    SelvoDiskCopyView(const QRect &frame, SelvoDiskViewController *manager, QWidget *parent = nullptr);
    ~SelvoDiskCopyView() override;

    BaseView *backView = nullptr;
    QLabel *titleTextField = nullptr;
    CustomWKWebView *wkWebCopyView = nullptr;
    WebHostPage *page() const { return page_; }

    // The whole title; the field shows it cut with an ellipsis when it is
    // wider than the field.
    void setTitle(const QString &title);
    QString title() const { return title_; }

    void loadRequest(const QUrl &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOut();

    WebHostPage *page_ = nullptr;
    QString title_;
};

} // namespace qn
