#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace qn {

// Failed writes of the user's own data (annotations, collections, history,
// settings) are told to the user, once per cause: the same text is shown
// once per run, however often the write is tried again. Texts read
// "<what>未能保存：<reason>".
//
// Reports may come from any thread; the sink is called on the main thread.
// A report that arrives before there is a sink (while launching) is shown
// when one is set; without one (tests of lower layers, tools) it is only
// logged.
void reportSaveFailure(const QString &what, const QString &reason);
// reportSaveFailure for a write whose outcome the main thread holds:
// told once per run the same way, but at once, so that a write waited for
// while quitting is told before the window goes. Main thread.
void reportSaveFailureNow(const QString &what, const QString &reason);
// A change of the user's data that did not reach its file, told each time
// it happens, however often the same cause comes back: the user made the
// change and sees it taken back. Called on the main thread, it reaches the
// sink at once (before the reader quits, say); from elsewhere, on the main
// thread's next turn.
void reportChangeNotSaved(const QString &what, const QString &reason);
// Any other notice (about the user's data, or a document opened without
// something of it), shown once per run the same way.
void tellOnce(const QString &text);
// Where reports go: the shell shows them on the window's notice sheet.
void setSaveFailureSink(std::function<void(const QString &text)> sink);
// Runs work with the reports it makes on the main thread kept from the
// sink, and returns them, in order: quitting, they are shown together in
// one message the user answers before the window goes. Main thread.
QStringList collectSaveFailures(const std::function<void()> &work);
// Forgets which texts were shown (tests).
void resetSaveFailures();

// The reason a failed file write gives, from its errno, in the user's words.
QString writeFailureReason(int error);

} // namespace qn
