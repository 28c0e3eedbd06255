#pragma once

#include <QByteArray>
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

// A folder in which nothing can be written, as far as the system lets
// this process make it so: read-only for a user, immutable for root (whom
// permissions do not stop). error() is the errno the system gives for a
// file made there, 0 when the folder could not be made so; the folder is
// writable again when this goes.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString &path);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;
    int error() const { return error_; }

private:
    const QByteArray path_;
    bool changed_ = false;
    int error_ = 0;
};

// Makes a shown top-level's native window anew as the toolkit does when a
// GPU-composited child (a web page on a desktop) first joins it; the test
// platform composes in software and never does it by itself.
void remakeNativeWindow(QWidget *window);

} // namespace qn::test
