#pragma once

#include "SitePanelController.h"

namespace qn {

// The membership panel: the site's log-in, membership and purchase pages
// in the modal panel frame. Its owner (the main window, or a document
// controller for the purchase page of its document) sets the callbacks,
// adds `view()` over its window and drops the panel when a callback asks.
class VipViewController : public SitePanelController, public VipPanel {
    Q_OBJECT

public:
    explicit VipViewController(QObject *parent = nullptr);

    void setUrl(const QString &address) override;
    const std::optional<QString> &localFileURL() const override { return lastFile_; }
    const std::optional<QString> &finderUrl() const override { return lastFolder_; }

    // After the page set a token: refreshes the user configuration, then
    // runs `loginExit` or `loginSuccess` by the stored log-in flag, and
    // asks for the configuration a second time.
    void switchloginRequest() override;

protected:
    const std::function<void(const QString &, bool)> &openFileBlock() const override { return openFile; }
    void configureWebView(CustomWKWebView *webView) override;
};

} // namespace qn
