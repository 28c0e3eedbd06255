#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace qn::test {

// The temporary folder that stands in for the home of every test binary.
QString tempHome();
// A fresh empty folder under the temporary home.
QString freshFolder(const QString &name);
// Runs the event loop until pred holds or timeoutMs passes; returns pred().
// The default is a hang guard: minutes, far past any outcome's wait on a
// loaded machine.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 180000);
// Writes bytes to a file (creating folders); for fixtures.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Makes a shown top-level's native window anew as the toolkit does when a
// GPU-composited child (a web page on a desktop) first joins it; the test
// platform composes in software and never does it by itself.
void remakeNativeWindow(QWidget *window);

} // namespace qn::test
