/*
 * A test double for the toolbar's delegate: each overridden message appends one Call holding its
 * method name, the tool view passed and any path or label it carries. A test drives the toolbar,
 * then compares calls with an expected list using the defaulted ==. Most overrides come from two
 * macros that turn the method's own name into the recorded name, so a renamed message changes what
 * tests must expect.
 */
#pragma once

#include "MuToolViewDegate.h"

#include <QString>

#include <vector>

namespace qn::test {

// A receiver of the toolbar's messages that writes down each one it gets.
// With answersAll false it declines every message, so a sender that asks
// first delivers nothing; the messages are still recorded if they arrive.
class RecordingToolDelegate : public MuToolViewDegate {
public:
    // One recorded message; the defaulted == compares name, tool view pointer and text, so an
    // expected Call must point at the very same view object.
    struct Call {
        QString name;
        MuToolView *toolView = nullptr;
        QString text; // the path or label, where the message carries one
        bool operator==(const Call &) const = default;
    };

    // Read on every answers query, so a test can flip it between steps.
    bool answersAll = true;
    bool answers(Message) const override { return answersAll; }
    // Messages in the order they arrived; nothing here clears it, so a test resets it itself
    // between steps.
    std::vector<Call> calls;

// #Message stringizes the method name, so the recorded name is exactly the overridden method's,
// for example "zoomInToolView", with an empty text.
#define QN_RECORD_TOOLVIEW(Message)                                                                                   \
    void Message(MuToolView *toolView) override { calls.push_back({QStringLiteral(#Message), toolView, {}}); }
// For messages that carry no tool view: the Call's view is null and its text empty.
#define QN_RECORD_PLAIN(Message)                                                                                      \
    void Message() override { calls.push_back({QStringLiteral(#Message), nullptr, {}}); }

    // The path goes into text so a test can check which file was asked for.
    void openFileWithPath(const QString &path, MuToolView *toolView) override
    {
        calls.push_back({QStringLiteral("openFileWithPath"), toolView, path});
    }
    void printPDFFileWithPath(const QString &path, MuToolView *toolView) override
    {
        calls.push_back({QStringLiteral("printPDFFileWithPath"), toolView, path});
    }
    void zoomPopUpButtonSelectionWithString(const QString &label, MuToolView *toolView) override
    {
        calls.push_back({QStringLiteral("zoomPopUpButtonSelectionWithString"), toolView, label});
    }
    // Keeps no pointer to the sender: text is "sender" when one was given and empty otherwise, and
    // the tool view is always null.
    void VIPPrivilegeClick(QObject *sender) override
    {
        calls.push_back({QStringLiteral("VIPPrivilegeClick"), nullptr, sender ? QStringLiteral("sender") : QString()});
    }

    // Each line expands to one override; the macros are undefined after the list so they do not
    // reach files that include this header.
    QN_RECORD_TOOLVIEW(cloudFileWithToolView)
    QN_RECORD_TOOLVIEW(collectPDFFileWithToolView)
    QN_RECORD_TOOLVIEW(jumpPrevPageToolView)
    QN_RECORD_TOOLVIEW(jumpNextPageToolView)
    QN_RECORD_TOOLVIEW(singlePageWithToolView)
    QN_RECORD_TOOLVIEW(doublePageWithToolView)
    QN_RECORD_TOOLVIEW(adaptWidthToolView)
    QN_RECORD_TOOLVIEW(adaptPageToolView)
    QN_RECORD_TOOLVIEW(adaptFullScreenToolView)
    QN_RECORD_TOOLVIEW(exitFullScreenToolView)
    QN_RECORD_TOOLVIEW(leftRotateToolView)
    QN_RECORD_TOOLVIEW(rightRotateToolView)
    QN_RECORD_TOOLVIEW(searchWithToolView)
    QN_RECORD_TOOLVIEW(searchPrevWithToolView)
    QN_RECORD_TOOLVIEW(searchNextWithToolView)
    QN_RECORD_TOOLVIEW(noteWithToolView)
    QN_RECORD_TOOLVIEW(zoomInToolView)
    QN_RECORD_TOOLVIEW(zoomOutToolView)
    QN_RECORD_TOOLVIEW(saveFileWithToolView)
    QN_RECORD_TOOLVIEW(downloadFileWithToolView)
    QN_RECORD_TOOLVIEW(updateHistoryVCWithToolView)
    QN_RECORD_PLAIN(showEditMenu)
    QN_RECORD_PLAIN(hiddenEditMenu)
    QN_RECORD_PLAIN(exitNoteModel)
    QN_RECORD_PLAIN(entryWritingModel)
    QN_RECORD_PLAIN(exitWritingModel)
    QN_RECORD_PLAIN(entryRectangularModel)
    QN_RECORD_PLAIN(exitRectangularModel)
    QN_RECORD_PLAIN(entryCircleModel)
    QN_RECORD_PLAIN(exitCircleModel)
    QN_RECORD_PLAIN(entryStraightLineModel)
    QN_RECORD_PLAIN(exitStraightLineModel)
    QN_RECORD_PLAIN(entryArrowLineModel)
    QN_RECORD_PLAIN(exitArrowLineModel)

#undef QN_RECORD_TOOLVIEW
#undef QN_RECORD_PLAIN
};

} // namespace qn::test
