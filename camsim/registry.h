// The registry of the simulated host, as the USB stack fills it: the composite-device driver's list of
// devices ("SYSTEM\CurrentControlSet\Services\usbccgp\Enum"), the hub driver's list of hubs
// ("...\Services\usbhub\Enum") and an instance key per device ("SYSTEM\CurrentControlSet\Enum\<instance>")
// whose "ParentIdPrefix" is the prefix of its children's instance ids. A device's instance id ends in its
// parent's prefix, '&' and the port it sits on, so the keys chain a camera up to its root hub. The registry
// is built from the world's cameras and their port chains each time it is read; edits and faults of the
// world's `RegistrySetup` lie over it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace camsim {

class World;

// A value as the registry stores it: its type (1 string, 4 DWORD) and bytes (strings with terminator).
struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// Keys by path below HKEY_LOCAL_MACHINE, lowercase; values by name, lowercase.
using RegistryContents = std::map<std::string, std::map<std::string, RegistryValue>>;

// What a world changes in its registry: string values set (creating their key) or DWORD values set, by key
// path and value name, and keys whose open fails. Paths and names compare without regard to case.
struct RegistrySetup {
    std::map<std::string, std::map<std::string, std::string>> strings;
    std::map<std::string, std::map<std::string, std::uint32_t>> dwords;
    std::vector<std::string> failOpen;
};

inline constexpr const char* kCompositeListKey = "SYSTEM\\CurrentControlSet\\Services\\usbccgp\\Enum";
inline constexpr const char* kHubListKey = "SYSTEM\\CurrentControlSet\\Services\\usbhub\\Enum";
inline constexpr const char* kInstanceKeyBase = "SYSTEM\\CurrentControlSet\\Enum\\";

// The registry of `world`, its setup applied (the failing keys are left to the caller).
RegistryContents registryOf(const World& world);

// The instance id of the composite device of the camera at `index` (its port chain and USB identity), e.g.
// "USB\VID_FFF0&PID_6362\6&5d2e1a07&0&3".
std::string compositeInstanceId(const World& world, std::size_t index);

std::string lowercase(std::string text);

} // namespace camsim
