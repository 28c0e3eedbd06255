#pragma once

#include <QStringList>

namespace qn {

class AppDelegate;
class SingleInstance;

// The process's arguments after the program name, each an open request.
// None of them is read as an option of Qt's.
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

// The artwork a launch's first frame shows: the window's header and tab
// bar, and a document tab's tool bar and search bar. Decoded ahead on a
// thread of its own while the window is built.
const QStringList &launchImages();

} // namespace qn
