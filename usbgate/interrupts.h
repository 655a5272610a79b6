// Interrupt notification: the registration table and the polling thread that sends the interrupt poll on
// slot 0's device every 100 ms and signals slot 0's event after every poll that completes.
#pragma once

#include "platform/handles.h"

#include <cstdint>

namespace usbgate {

inline constexpr std::uint32_t kPollIntervalMs = 100;
inline constexpr std::uint32_t kPollStopWaitMs = 400;

std::int32_t setInterruptEventHandle(platform::Handle device, platform::Handle event);
// The close's part (under the lock): the polling stops, and the handle's registration ends.
void stopPollingOnClose(platform::Handle device);

} // namespace usbgate
