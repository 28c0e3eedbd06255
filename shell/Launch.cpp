#include "Launch.h"

#include "AppDelegate.h"
#include "SingleInstance.h"

#include <QFile>

#include <sys/stat.h>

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

bool sessionBusReachable(const QString &busAddress, const QString &runtimeFolder)
{
    if (!busAddress.trimmed().isEmpty())
        return true;
    if (runtimeFolder.isEmpty())
        return false;
    struct stat info {};
    return stat(QFile::encodeName(runtimeFolder + QStringLiteral("/bus")).constData(), &info) == 0 &&
           S_ISSOCK(info.st_mode);
}

bool sessionBusReachable()
{
    return sessionBusReachable(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                               qEnvironmentVariable("XDG_RUNTIME_DIR"));
}

} // namespace qn
