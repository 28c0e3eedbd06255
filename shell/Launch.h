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

} // namespace qn
