// The main window's side of the home screen: its buttons' messages and the
// preferences sheet.
#include "MainWindowController.h"

#include "ScaleCustomWindowController.h"
#include "SetupControler.h"

#include <QMainWindow>

namespace qn {

void MainWindowController::showVipView()
{
    clickButtonWithType(QStringLiteral("vip"));
}

void MainWindowController::showVersionView()
{
    ChecktheUpdate();
}

void MainWindowController::showSetupView()
{
    option();
}

void MainWindowController::option()
{
    if (!setupVC) {
        auto *sheet = new SetupControler(window());
        setupVC = sheet;
        QPointer<MainWindowController> weak(this);
        auto drop = [weak] {
            if (!weak || !weak->setupVC)
                return;
            SetupControler *shown = weak->setupVC;
            weak->setupVC = nullptr;
            shown->hide();
            shown->deleteLater();
        };
        sheet->ensureblock = [weak, drop](const QString &, const QString &zoom) {
            if (!weak)
                return;
            if (zoom == QStringLiteral("适合页面"))
                weak->FitView();
            else if (zoom == QStringLiteral("实际大小"))
                weak->Actualsize();
            else if (zoom == QStringLiteral("适合宽度"))
                weak->Fitwidth();
            else if (zoom == QStringLiteral("适合内容"))
                weak->FitContent();
            else if (const std::optional<double> ratio = zoomRatioForText(zoom))
                weak->scaleToRatio(static_cast<float>(*ratio));
            drop();
        };
        sheet->customblock = [weak] {
            if (weak)
                weak->CustomZoomWidth();
        };
        sheet->closeClick = drop;
    }
    setupVC->open();
}

} // namespace qn
