#pragma once

namespace qn {

class CollectionFileModel;
class HistoryFileModel;

// The protocol through which the home screen and the side panel talk to
// the main window. Holds the open messages so far; the home screen's and
// the side panel's issues add the rest of their messages.
class MainDelegate {
public:
    enum class Message {
        openPDFFileWithHistoryFileModel,
        openPDFFileWithCollectionFileModel,
    };

    virtual ~MainDelegate() = default;
    virtual bool answers(Message) const { return false; }

    // A reading-history row: opens its document by its kind.
    virtual void openPDFFileWithHistoryFileModel(const HistoryFileModel &row) { (void)row; }
    // A collection row: opens its document by its kind, then goes to the
    // row's page.
    virtual void openPDFFileWithCollectionFileModel(const CollectionFileModel &row) { (void)row; }
};

} // namespace qn
