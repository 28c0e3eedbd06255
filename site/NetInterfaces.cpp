/*
 * Reads network interfaces from a sysfs tree. readLine gives the first 256 bytes of a file,
 * trimmed. compactHardwareAddress turns "aa:bb:cc:dd:ee:ff" text into twelve lower-case hex
 * digits. readInterfaceAddress checks the name and reads its address file. readPhysicalInterfaces
 * walks class/net and keeps the entries that pass the virtual, link-type and address checks.
 */
#include "NetInterfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qn {
namespace {

// A file that cannot be opened gives an empty string, which fails both the type check and the
// address parse.
QString readLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.read(256)).trimmed();
}

} // namespace

std::optional<QString> compactHardwareAddress(const QString &text)
{
    const QStringList bytes = text.trimmed().split(QLatin1Char(':'));
    if (bytes.size() != 6)
        return std::nullopt;
    QString out;
    for (const QString &b : bytes) {
        bool ok = false;
        // The comma expression calls toUInt only for its ok flag. "0C" passes and is stored as
        // "0c", while "g1" or "abc" returns nothing.
        if (b.size() != 2 || (b.toUInt(&ok, 16), !ok))
            return std::nullopt;
        out += b.toLower();
    }
    return out;
}

std::optional<QString> readInterfaceAddress(const QString &sysfsRoot, const QString &name)
{
    // Rejecting "/" and a leading "." (such as "..") keeps the path inside class/net.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    return compactHardwareAddress(readLine(sysfsRoot + QStringLiteral("/class/net/") + name + QStringLiteral("/address")));
}

QList<NetInterface> readPhysicalInterfaces(const QString &sysfsRoot)
{
    QList<NetInterface> out;
    const QString classNet = sysfsRoot + QStringLiteral("/class/net");
    const QDir dir(classNet);
    // canonicalFilePath is empty when devices/virtual is missing, so the test below also looks for
    // "/devices/virtual/" in the resolved path.
    const QString virtualDevices = QFileInfo(sysfsRoot + QStringLiteral("/devices/virtual")).canonicalFilePath();
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString entry = classNet + QLatin1Char('/') + name;
        const QString resolved = QFileInfo(entry).canonicalFilePath();
        // Bridges, tunnels, loopback and the like live under devices/virtual.
        if (resolved.isEmpty() ||
            (!virtualDevices.isEmpty() && resolved.startsWith(virtualDevices + QLatin1Char('/'))) ||
            resolved.contains(QLatin1String("/devices/virtual/")))
            continue;
        if (readLine(entry + QStringLiteral("/type")) != QLatin1String("1"))
            continue;
        const std::optional<QString> address = readInterfaceAddress(sysfsRoot, name);
        // An all-zero address counts as none.
        if (!address || *address == QLatin1String("000000000000"))
            continue;
        out.append({name, *address});
    }
    return out;
}

} // namespace qn
