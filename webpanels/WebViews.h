#pragma once

#include <QWebEngineView>

#include <functional>

namespace qn {

// The web view of the panels, the drive and the picker. Qt's coordinates
// already run from the top left, so it adds nothing.
class CustomWKWebView : public QWebEngineView {
    Q_OBJECT

public:
    using QWebEngineView::QWebEngineView;
};

// The web-page tab's view: runs `wkblock` when a mouse button is released
// over the page, before the page handles it.
class WkwebView : public QWebEngineView {
    Q_OBJECT

public:
    using QWebEngineView::QWebEngineView;

    std::function<void()> wkblock;

protected:
    // The page draws into a child widget made later; its mouse releases
    // are watched from here.
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace qn
