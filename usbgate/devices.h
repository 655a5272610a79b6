// Finding, opening and closing the filter driver's instances.
#pragma once

#include "platform/com.h"
#include "platform/handles.h"
#include "usbgate.h"

#include <cstdint>

namespace usbgate {

// Finds a present interface of the class that something can be opened for, and keeps its path in the
// device-path buffer.
bool probeFilterInstance(const platform::Guid& interfaceClass);
// Probes instance n and opens its numbered device object; kInvalidHandle when it is absent.
platform::Handle openFilterInstance(const platform::Guid& interfaceClass, int n);

std::int32_t enumDevice(USBDeviceInfo* list, std::int32_t max, std::int32_t* count);
std::int32_t openDevice(platform::Handle* handle, USBDeviceInfo* record);
std::int32_t closeDevice(platform::Handle handle);

// Consecutive failures of SetupDiEnumDeviceInterfaces (other than the end of the list) after which the
// probe gives the class up.
inline constexpr int kMaxInterfaceFailuresInARow = 32;
// The largest interface detail the probe allocates.
inline constexpr std::uint32_t kMaxInterfaceDetail = 0x10000;

} // namespace usbgate
