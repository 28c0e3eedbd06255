#include "Launch.h"

#include "AppDelegate.h"
#include "SingleInstance.h"

namespace qn {

QStringList openRequestsFromArguments(int argc, char **argv)
{
    QStringList requests;
    for (int i = 1; i < argc; ++i)
        requests << QString::fromLocal8Bit(argv[i]);
    return requests;
}

void routeLaterLaunches(SingleInstance &instance, AppDelegate &delegate)
{
    QObject::connect(&instance, &SingleInstance::requestReceived, &delegate,
                     [&delegate](const QString &request) { delegate.openRequest(request); });
}

} // namespace qn
