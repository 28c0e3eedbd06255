#pragma once

namespace qn {

// Operating-system version tests. Every platform we run on has what the
// newest branch needs, so each answers yes.
class DeviceInfoManager {
public:
    DeviceInfoManager() = delete;

    static bool isAvailableMacOS10_10() { return true; }
    static bool isAvailableMacOS10_11() { return true; }
    static bool isAvailableMacOS10_12() { return true; }
    static bool isAvailableMacOS10_13() { return true; }
    static bool isAvailableMacOS10_14() { return true; }
};

} // namespace qn
