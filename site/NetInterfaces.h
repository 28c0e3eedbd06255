#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace qn {

// A network interface with a hardware address.
struct NetInterface {
    QString name;      // "eth0", "wlp2s0", ...
    QString address;   // 12 lower-case hexadecimal digits, no separators
};

// The physical Ethernet and Wi-Fi interfaces under sysfsRoot ("/sys" on a
// running system): every sysfsRoot/class/net entry that does not resolve
// into devices/virtual, whose link type is Ethernet (1) and whose address
// is six bytes and not all zero. Sorted by name.
QList<NetInterface> readPhysicalInterfaces(const QString &sysfsRoot);

// The address of the one named interface, physical or not; nothing when it
// does not exist or has no six-byte address.
std::optional<QString> readInterfaceAddress(const QString &sysfsRoot, const QString &name);

// "aa:bb:cc:dd:ee:ff" as "aabbccddeeff"; nothing unless six bytes.
std::optional<QString> compactHardwareAddress(const QString &text);

} // namespace qn
