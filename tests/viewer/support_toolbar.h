#pragma once

#include "MuToolViewDegate.h"

#include <QString>

#include <vector>

namespace qn::test {

// A receiver of the toolbar's messages that writes down each one it gets.
// With answers false it declines every message, so a sender that asks
// first delivers nothing; the messages are still recorded if they arrive.
class RecordingToolDelegate : public MuToolViewDegate {
public:
    struct Call {
        QString name;
        MuToolView *toolView = nullptr;
        QString text; // the path or label, where the message carries one
        bool operator==(const Call &) const = default;
    };

    bool answers = true;
    std::vector<Call> calls;

#define QN_RECORD_TOOLVIEW(Query, Message)                                                                            \
    bool Query() const override { return answers; }                                                                 \
    void Message(MuToolView *toolView) override { calls.push_back({QStringLiteral(#Message), toolView, {}}); }
#define QN_RECORD_PLAIN(Query, Message)                                                                               \
    bool Query() const override { return answers; }                                                                 \
    void Message() override { calls.push_back({QStringLiteral(#Message), nullptr, {}}); }

    bool respondsToOpenFileWithPath() const override { return answers; }
    void openFileWithPath(const QString &path, MuToolView *toolView) override
    {
        calls.push_back({QStringLiteral("openFileWithPath"), toolView, path});
    }
    bool respondsToPrintPDFFileWithPath() const override { return answers; }
    void printPDFFileWithPath(const QString &path, MuToolView *toolView) override
    {
        calls.push_back({QStringLiteral("printPDFFileWithPath"), toolView, path});
    }
    bool respondsToZoomPopUpButtonSelectionWithString() const override { return answers; }
    void zoomPopUpButtonSelectionWithString(const QString &label, MuToolView *toolView) override
    {
        calls.push_back({QStringLiteral("zoomPopUpButtonSelectionWithString"), toolView, label});
    }
    bool respondsToVIPPrivilegeClick() const override { return answers; }
    void VIPPrivilegeClick(QObject *sender) override
    {
        calls.push_back({QStringLiteral("VIPPrivilegeClick"), nullptr, sender ? QStringLiteral("sender") : QString()});
    }

    QN_RECORD_TOOLVIEW(respondsToCloudFileWithToolView, cloudFileWithToolView)
    QN_RECORD_TOOLVIEW(respondsToCollectPDFFileWithToolView, collectPDFFileWithToolView)
    QN_RECORD_TOOLVIEW(respondsToJumpPrevPageToolView, jumpPrevPageToolView)
    QN_RECORD_TOOLVIEW(respondsToJumpNextPageToolView, jumpNextPageToolView)
    QN_RECORD_TOOLVIEW(respondsToSinglePageWithToolView, singlePageWithToolView)
    QN_RECORD_TOOLVIEW(respondsToDoublePageWithToolView, doublePageWithToolView)
    QN_RECORD_TOOLVIEW(respondsToAdaptWidthToolView, adaptWidthToolView)
    QN_RECORD_TOOLVIEW(respondsToAdaptPageToolView, adaptPageToolView)
    QN_RECORD_TOOLVIEW(respondsToAdaptFullScreenToolView, adaptFullScreenToolView)
    QN_RECORD_TOOLVIEW(respondsToExitFullScreenToolView, exitFullScreenToolView)
    QN_RECORD_TOOLVIEW(respondsToLeftRotateToolView, leftRotateToolView)
    QN_RECORD_TOOLVIEW(respondsToRightRotateToolView, rightRotateToolView)
    QN_RECORD_TOOLVIEW(respondsToSearchWithToolView, searchWithToolView)
    QN_RECORD_TOOLVIEW(respondsToSearchPrevWithToolView, searchPrevWithToolView)
    QN_RECORD_TOOLVIEW(respondsToSearchNextWithToolView, searchNextWithToolView)
    QN_RECORD_TOOLVIEW(respondsToNoteWithToolView, noteWithToolView)
    QN_RECORD_TOOLVIEW(respondsToZoomInToolView, zoomInToolView)
    QN_RECORD_TOOLVIEW(respondsToZoomOutToolView, zoomOutToolView)
    QN_RECORD_TOOLVIEW(respondsToSaveFileWithToolView, saveFileWithToolView)
    QN_RECORD_TOOLVIEW(respondsToDownloadFileWithToolView, downloadFileWithToolView)
    QN_RECORD_TOOLVIEW(respondsToUpdateHistoryVCWithToolView, updateHistoryVCWithToolView)
    QN_RECORD_PLAIN(respondsToShowEditMenu, showEditMenu)
    QN_RECORD_PLAIN(respondsToHiddenEditMenu, hiddenEditMenu)
    QN_RECORD_PLAIN(respondsToExitNoteModel, exitNoteModel)
    QN_RECORD_PLAIN(respondsToEntryWritingModel, entryWritingModel)
    QN_RECORD_PLAIN(respondsToExitWritingModel, exitWritingModel)
    QN_RECORD_PLAIN(respondsToEntryRectangularModel, entryRectangularModel)
    QN_RECORD_PLAIN(respondsToExitRectangularModel, exitRectangularModel)
    QN_RECORD_PLAIN(respondsToEntryCircleModel, entryCircleModel)
    QN_RECORD_PLAIN(respondsToExitCircleModel, exitCircleModel)
    QN_RECORD_PLAIN(respondsToEntryStraightLineModel, entryStraightLineModel)
    QN_RECORD_PLAIN(respondsToExitStraightLineModel, exitStraightLineModel)
    QN_RECORD_PLAIN(respondsToEntryArrowLineModel, entryArrowLineModel)
    QN_RECORD_PLAIN(respondsToExitArrowLineModel, exitArrowLineModel)

#undef QN_RECORD_TOOLVIEW
#undef QN_RECORD_PLAIN
};

} // namespace qn::test
