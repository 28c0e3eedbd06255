#pragma once

#include "BaseView.h"
#include "TabContentController.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace qn {

// The web panels as the viewer and the shell see them. Their controllers
// live in a module of their own, the only code that needs Qt WebEngine:
// loading the web engine's libraries costs every launch tens of
// milliseconds, and most launches show a document and no web page. The
// module is loaded with the first panel asked for; everything the owners
// set or read is declared here, so nothing below it names the web engine.
//
// The interfaces hold the fields the owners set (callbacks, stored values)
// themselves; the panel controllers inherit them.

// The frame of a modal web panel.
class WebPanel {
public:
    virtual ~WebPanel() = default;

    // The panel's address; loaded by the set-up once known.
    QString urlStr;
    // Asks the owner to close the panel (remove its view, drop it).
    std::function<void()> closeclick;

    // The controller itself: for guarded pointers and deleteLater.
    virtual QObject *object() = 0;
    // The dimmed view the owner lays over the window's content and pins to
    // its edges. Made, with the set-up, on first use.
    virtual QWidget *view() = 0;
    // The back plate; null until the view has been made.
    virtual BaseView *backView() const = 0;
};

// What the membership and the update panel share.
class SitePanel : public virtual WebPanel {
public:
    // Stored for the owner: the document a purchase page belongs to.
    QString p_code;
    // The save dialog proposes "titlestr.docformat".
    QString titlestr;
    QString docformat;

    std::function<void()> startUpdate;
    std::function<void()> completeDownload;
    std::function<void()> loginSuccess;
    std::function<void()> loginExit;

    // The membership page with the current token; "" without a site.
    static QString membershipAddress();
};

// The membership panel: the site's log-in, membership and purchase pages.
class VipPanel : public virtual SitePanel {
public:
    // After a download: the page asks to open the file (isLocal true) or
    // to show its folder (false).
    std::function<void(const QString &path, bool isLocal)> openFile;

    // Stores the address and loads it at once when the view exists.
    virtual void setUrl(const QString &address) = 0;
    // The last confirmed download's file and the folder that holds it.
    virtual const std::optional<QString> &localFileURL() const = 0;
    virtual const std::optional<QString> &finderUrl() const = 0;
};

// The update panel: the site's update page.
class VersionPanel : public virtual SitePanel {
public:
    // After a download: open the file (true) or show its folder (false).
    std::function<void(const QString &path, bool isLocal)> openpdf;

    // Stores the address only; the view's set-up loads it.
    void setUrl(const QString &address) { urlStr = address; }

    virtual const std::optional<QString> &pdfurl() const = 0;
    virtual const std::optional<QString> &FinderUrl() const = 0;

    // "…?act=updateshow&token=…&current=…&new=…" on the account path; ""
    // without a site.
    static QString pageAddress(const QString &token, const QString &current, const QString &latest);
};

// A web-page tab: one page of the site, or our search page.
class WebPageTab : public TabContentController {
public:
    // The address the tab was opened with; in-place navigation keeps it.
    QString urlStr;
    // The tab of the site's start or help page.
    bool FirstPage = false;
    // An address for the window's opener (a document, a further tab).
    std::function<void(const QString &url)> webclick;
    // A button type of the page ("vip", "upd", "set", "fav", "his", "box").
    std::function<void(const QString &type)> clickBlock;
    // The page took a click: the search suggestions go.
    std::function<void()> searchclick;

    virtual QObject *object() = 0;
};

// The cloud drive's tab.
class DriveTab : public TabContentController {
public:
    // Set by the window: open a site address; run a header command by its
    // type; open a local document; open an online document by its code.
    std::function<void(const QString &url)> webclick;
    std::function<void(const QString &type)> clickBlock;
    std::function<void(const QString &path)> openLocalFile;
    std::function<void(const QString &code)> openOnlineFile;

    virtual QObject *object() = 0;
    // The page to host: the path of "default.html" in the page set.
    virtual void loadWithUrlStr(const QString &path) = 0;
};

// A panel or tab pointer that goes null with its controller, as QPointer
// does for a QObject.
template <class Panel>
class PanelPointer {
public:
    PanelPointer() = default;
    PanelPointer(Panel *panel) : panel_(panel), object_(panel ? panel->object() : nullptr) {}

    Panel *data() const { return object_ ? panel_ : nullptr; }
    operator Panel *() const { return data(); }
    Panel *operator->() const { return data(); }

private:
    Panel *panel_ = nullptr;
    QPointer<QObject> object_;
};

// What the module makes.
class WebPanelFactory {
public:
    virtual ~WebPanelFactory() = default;
    virtual VipPanel *newVipPanel(QObject *parent) = 0;
    virtual VersionPanel *newVersionPanel(QObject *parent) = 0;
    virtual WebPageTab *newWebPageTab(QObject *parent) = 0;
    virtual DriveTab *newDriveTab(QObject *parent) = 0;
};

// The module's factory, loading the module on first use (from beside the
// binary, unless it is linked in already). Null when it cannot be loaded:
// the user is told why each time, and the owner shows nothing.
WebPanelFactory *webPanels();

} // namespace qn

// The module's one entry point.
#define QN_WEB_PANELS_ENTRY "qn_web_panels"
