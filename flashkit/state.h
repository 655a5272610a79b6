// flashkit's process-wide state: the stored device ID, the extension-unit flag and the filter-device list.
// Zero at load; nothing else lives between calls.
#pragma once

#include "usbgate.h"

#include <array>
#include <cstdint>

namespace flashkit {

inline constexpr std::size_t kDeviceIdCapacity = 260; // wide characters, with the terminating NUL
inline constexpr std::size_t kFilterDeviceCount = 24;

struct FacadeState {
    std::array<char16_t, kDeviceIdCapacity> deviceId{};
    std::uint8_t xuFlag = 0;
    std::array<USBDeviceInfo, kFilterDeviceCount> filterDevices{};
};

FacadeState& state();

} // namespace flashkit
