#pragma once

namespace qn {

class CollectionFileModel;
class HistoryFileModel;

// The protocol through which the home screen and the side panel talk to
// the main window. Holds the open messages and the home screen's; the side
// panel's issue adds the rest of its messages.
class MainDelegate {
public:
    enum class Message {
        openPDFFileWithHistoryFileModel,
        openPDFFileWithCollectionFileModel,
        // The home screen's buttons.
        showVipView,
        showVersionView,
        showSetupView,
        showorHiddenCollectionView,
        showCloudDocView,
        showSelvoDiskView,
    };

    virtual ~MainDelegate() = default;
    virtual bool answers(Message) const { return false; }

    // A reading-history row: opens its document by its kind.
    virtual void openPDFFileWithHistoryFileModel(const HistoryFileModel &row) { (void)row; }
    // A collection row: opens its document by its kind, then goes to the
    // row's page.
    virtual void openPDFFileWithCollectionFileModel(const CollectionFileModel &row) { (void)row; }

    // The home screen's buttons: the membership page, the update page, the
    // preferences sheet, the side panel's collections (shown or hidden),
    // the cloud-document search page and the cloud drive.
    virtual void showVipView() {}
    virtual void showVersionView() {}
    virtual void showSetupView() {}
    virtual void showorHiddenCollectionView() {}
    virtual void showCloudDocView() {}
    virtual void showSelvoDiskView() {}
};

} // namespace qn
