#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <memory>

namespace qn {

class AppDelegate;
class SingleInstance;

// The process's arguments after the program name, each an open request.
// None of them is read as an option of Qt's. A file whose name is not
// UTF-8 is asked for by a link that names it (pathOfNameBytes).
QStringList openRequestsFromArguments(int argc, char **argv);

// Requests of later launches, handed over through the single-instance
// socket, are routed like any open request.
void routeLaterLaunches(SingleInstance &instance, AppDelegate &delegate);

// Whether a session bus can be reached without starting one: its address
// is given (busAddress, from DBUS_SESSION_BUS_ADDRESS), or the user's
// runtime folder (XDG_RUNTIME_DIR) holds its socket "bus". Without one no
// global menu can take the menu bar, and asking would only try to start a
// bus.
bool sessionBusReachable(const QString &busAddress, const QString &runtimeFolder);
bool sessionBusReachable();

// With no session bus to reach, libdbus would start one when first asked:
// its autolaunch forks the reader to run dbus-launch, and the event loop's
// accessibility bridge asks as the loop starts, on the way to the first
// frame. Held, the bus address in the reader's environment says there is
// none ("disabled:"), so every ask fails at once; Qt keeps that answer.
// Decided once, in the entry point before any thread starts, and never
// changed afterwards: the environment is not safe to change while other
// threads may read it. Held only when no bus can be reached.
//
// The programs the reader starts get the environment as it was given:
// while held, the addresses the desktop opens (QDesktopServices: links,
// folders) are handed to xdg-open with that environment.
class BusAutolaunchHold {
public:
    BusAutolaunchHold();
    ~BusAutolaunchHold();
    BusAutolaunchHold(const BusAutolaunchHold &) = delete;
    BusAutolaunchHold &operator=(const BusAutolaunchHold &) = delete;

    bool holding() const { return holding_; }
    // The environment as the reader was given it.
    QProcessEnvironment childEnvironment() const;

private:
    bool holding_ = false;
    bool wasSet_ = false;
    QByteArray given_;
    std::unique_ptr<QObject> opener_;
};

// The artwork a launch's first frame shows: the window's header and tab
// bar, and a document tab's tool bar and search bar. Decoded ahead on a
// thread of its own while the window is built.
const QStringList &launchImages();

// Runs fn once, on the event loop's turn after the first paint of any
// widget: by then that frame has been painted and handed to the display.
// For work the first frame does not need. Never runs if nothing paints.
void afterFirstFrame(std::function<void()> fn);

} // namespace qn
