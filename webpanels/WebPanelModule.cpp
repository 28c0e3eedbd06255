// The module's entry point: the factory the reader finds once it has
// loaded the module (see WebPanels.h).
#include "DOCWebViewController.h"
#include "SelvoDiskViewController.h"
#include "VersionViewController.h"
#include "VipViewController.h"

namespace qn {
namespace {

class Factory final : public WebPanelFactory {
public:
    VipPanel *newVipPanel(QObject *parent) override { return new VipViewController(parent); }
    VersionPanel *newVersionPanel(QObject *parent) override { return new VersionViewController(parent); }
    WebPageTab *newWebPageTab(QObject *parent) override { return new DOCWebViewController(parent); }
    DriveTab *newDriveTab(QObject *parent) override { return new SelvoDiskViewController(parent); }
};

} // namespace
} // namespace qn

extern "C" Q_DECL_EXPORT qn::WebPanelFactory *qn_web_panels()
{
    static qn::Factory factory;
    return &factory;
}
