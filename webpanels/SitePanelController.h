#pragma once

#include "PanelCommands.h"
#include "WebPanelController.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace qn {

// What the membership and the update panel share on top of the panel
// frame: the page's commands (script-message and "CppCall" forms), the
// account values a page hands over, token renewal, copy, and downloads
// into a file the user picks, with their progress told to the page.
// Where the two differ, the kind decides (see PanelCommands.h and the
// two subclasses).
class SitePanelController : public WebPanelController, public virtual SitePanel {
    Q_OBJECT

public:
    // The script-message dispatcher: the body of a "MacCall" message.
    void MacCall(const QJsonValue &body);
    // The legacy dispatcher ("CppCall"): four positional arguments, an
    // undefined or null one absent.
    void MacCall(const QJsonValue &first, const QJsonValue &second, const QJsonValue &third,
                 const QJsonValue &fourth);

    // Asks for a place to save the address's file and downloads it there.
    void downloadwithurlstr(const QString &urlstr);
    // Leaves the text as the clipboard's only content.
    void copyString(const QString &text);
    // Tells the page the percentage done: "setPercent(37.50)".
    void buttonclick(float percent);

    // The open save dialog, and the last notice the panel showed; for tests.
    QFileDialog *savePanel() const { return savePanel_; }
    QMessageBox *notice() const { return notice_; }

protected:
    SitePanelController(PanelKind kind, QObject *parent);

    void message(const QString &handler, const QJsonValue &body) override;

    // The owner's open-file callback (`openFile` / `openpdf`).
    virtual const std::function<void(const QString &path, bool isLocal)> &openFileBlock() const = 0;
    // The membership panel refreshes the configuration after a bare token.
    virtual void switchloginRequest() {}

    // The last confirmed download's file and its folder; absent before.
    std::optional<QString> lastFile_;
    std::optional<QString> lastFolder_;

private:
    void perform(const PanelCommand &command, bool legacy);
    void store(const PanelCommand &command);
    void renewToken();
    void saveChosen(const QString &address, const QString &path);
    void handOver(bool isLocal, bool legacy);
    void tell(const QString &text);

    const PanelKind kind_;
    QPointer<QFileDialog> savePanel_;
    QPointer<QMessageBox> notice_;
};

} // namespace qn
