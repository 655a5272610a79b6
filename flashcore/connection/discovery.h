// Discovery beside the opens: the capture devices whose controller answers the chip identification, and
// where an opened camera sits in the USB tree, read from the registry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace flashcore {

// A USB tree has seven tiers: the root hub, at most five hubs, the device. So a location names at most six
// ports, each at most 255.
inline constexpr std::size_t kMaxLocationPorts = 6;
inline constexpr int kMaxPortNumber = 255;
// "Device -> Port255", five times " -> Port255", " -> RootHub" and the terminator.
inline constexpr std::size_t kLocationTextSize = 17 + 5 * 11 + 11 + 1;

bool getDeviceList(char16_t* buffer, int maxCount, int stride, int* count);
bool getDevLocation(int slot, char* text);

// The instance prefix of a device path or instance id: of the pieces between '#' and '\\' that start with a
// hexadecimal digit and contain '&', the last one up to its last '&'; the port is the decimal number after
// that '&' (none when it is missing or above 255).
struct InstancePrefix {
    std::string prefix;
    std::optional<int> port;
};
std::optional<InstancePrefix> instancePrefixOf(std::string_view path);

} // namespace flashcore
