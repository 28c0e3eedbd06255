#pragma once

#include <QString>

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
// Any other notice about the user's data, shown once per run the same way.
void tellOnce(const QString &text);
// Where reports go: the shell shows them on the window's notice sheet.
void setSaveFailureSink(std::function<void(const QString &text)> sink);
// Forgets which texts were shown (tests).
void resetSaveFailures();

// The reason a failed file write gives, from its errno, in the user's words.
QString writeFailureReason(int error);

} // namespace qn
