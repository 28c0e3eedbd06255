#pragma once

#include "SitePanelController.h"

namespace qn {

// The membership panel: the site's log-in, membership and purchase pages
// in the modal panel frame. Its owner (the main window, or a document
// controller for the purchase page of its document) sets the callbacks,
// adds `view()` over its window and drops the panel when a callback asks.
class VipViewController : public SitePanelController {
    Q_OBJECT

public:
    explicit VipViewController(QObject *parent = nullptr);

    // After a download: the page asks to open the file (isLocal true) or
    // to show its folder (false).
    std::function<void(const QString &path, bool isLocal)> openFile;

    // Stores the address and loads it at once when the view exists.
    void setUrl(const QString &address);

    // The last confirmed download's file and the folder that holds it.
    const std::optional<QString> &localFileURL() const { return lastFile_; }
    const std::optional<QString> &finderUrl() const { return lastFolder_; }

    // After the page set a token: refreshes the user configuration, then
    // runs `loginExit` or `loginSuccess` by the stored log-in flag, and
    // asks for the configuration a second time.
    void switchloginRequest() override;

protected:
    const std::function<void(const QString &, bool)> &openFileBlock() const override { return openFile; }
    void configureWebView(CustomWKWebView *webView) override;
};

} // namespace qn
