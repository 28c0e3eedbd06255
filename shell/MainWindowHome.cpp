// The main window's side of the home screen: its buttons' messages and the
// preferences sheet.
#include "MainWindowController.h"

#include "PageLayout.h"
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
    // Builds the preferences sheet only when none is kept in setupVC, so a repeated call reopens
    // the same sheet until drop clears it.
    if (!setupVC) {
        auto *sheet = new SetupControler(window());
        setupVC = sheet;
        QPointer<MainWindowController> weak(this);
        // Shared by confirm and close: setupVC is cleared before hiding so the next option()
        // builds a fresh sheet, and a second call finds it null and does nothing; deleteLater
        // because drop runs inside the sheet's own callback.
        auto drop = [weak] {
            if (!weak || !weak->setupVC)
                return;
            SetupControler *shown = weak->setupVC;
            weak->setupVC = nullptr;
            shown->hide();
            shown->deleteLater();
        };
        // The first argument is ignored; only the zoom label chooses what is applied.
        sheet->ensureblock = [weak, drop](const QString &, const QString &zoom) {
            if (!weak)
                return;
            // A label that names no zoom the sheet offers changes nothing.
            const std::optional<ZoomPreset> preset = zoomPresetForLabel(zoom);
            // An unknown label maps to Unset, which like FullScreen applies nothing, yet the sheet
            // still closes below.
            switch (preset ? preset->kind : ZoomPreset::Unset) {
            case ZoomPreset::FitPage:
                weak->FitView();
                break;
            case ZoomPreset::ActualSize:
                weak->Actualsize();
                break;
            case ZoomPreset::FitWidth:
                weak->Fitwidth();
                break;
            case ZoomPreset::FitContent:
                weak->FitContent();
                break;
            case ZoomPreset::Ratio:
                weak->scaleToRatio(static_cast<float>(preset->ratio));
                break;
            case ZoomPreset::FullScreen:
            case ZoomPreset::Unset:
                break;
            }
            drop();
        };
        // Unlike confirming, custom zoom leaves the sheet open.
        sheet->customblock = [weak] {
            if (weak)
                weak->CustomZoomWidth();
        };
        sheet->closeClick = drop;
    }
    setupVC->open();
}

} // namespace qn
