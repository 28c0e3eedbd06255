#pragma once

#include "WebHostPage.h"
#include "WebPanels.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QPushButton;
class QWidget;

namespace qn {

class BaseView;
class CustomWKWebView;
class FailView;
class PXMSpinner;

// The frame of the modal web panels (membership, update): a view that
// dims the whole window, a back plate that swallows every pointer event,
// and a 400 × 480 web view centred on it with a close button and a spinner
// until the page has loaded. When the page cannot be reached the failure
// overlay covers the web view: refresh builds the frame again and reloads,
// close runs `closeclick`.
class WebPanelController : public QObject, public virtual WebPanel {
    Q_OBJECT

public:
    explicit WebPanelController(QObject *parent = nullptr);
    ~WebPanelController() override;

    QObject *object() override { return this; }
    QWidget *view() override;
    // Sets the address and loads it.
    void loadWithUrlStr(const QString &address);

    BaseView *backView() const override { return backView_; }
    CustomWKWebView *wkWebView() const { return webView_; }
    WebHostPage *page() const { return page_; }
    // Present until the page has loaded.
    QPushButton *closeButton() const { return closeButton_; }
    PXMSpinner *spinner() const { return spinner_; }
    FailView *failView();

    // Runs `closeclick` when set.
    void closeclickAction();

protected:
    // The panel's commands: "MacCall" with its body, or "CppCall" with
    // its arguments as an array.
    virtual void message(const QString &handler, const QJsonValue &body);
    // What the panel asks of its page and web view beyond the frame.
    virtual WebHostOptions pageOptions() const;
    virtual void configureWebView(CustomWKWebView *webView);

    // Builds a fresh frame (back plate, web view, close button, spinner)
    // and loads the address when known.
    void setup();

private:
    void layOut();
    void loaded();
    void failed();

    QPointer<QWidget> view_;
    BaseView *backView_ = nullptr;
    CustomWKWebView *webView_ = nullptr;
    WebHostPage *page_ = nullptr;
    QPushButton *closeButton_ = nullptr;
    PXMSpinner *spinner_ = nullptr;
    // Shown, the overlay is a child of the web view and goes with it; after
    // a refresh it stands alone until shown again.
    QPointer<FailView> failView_;

    friend class PanelView;
};

} // namespace qn
