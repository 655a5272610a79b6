// usbgate's process-wide state, in one place: the lock, the instance being opened, the device-path buffer
// of the last probe, the enumeration handle, and the interrupt registration table with its polling thread.
// Created when the library is loaded, released when it is unloaded.
#pragma once

#include "platform/handles.h"

#include <array>
#include <atomic>
#include <memory>

namespace usbgate {

inline constexpr std::size_t kRegistrationSlots = 24;
inline constexpr std::size_t kDevicePathBuffer = 260;

// One interrupt registration: the device handle (kInvalidHandle when the slot is free) and the caller's
// event.
struct Registration {
    platform::Handle device = platform::kInvalidHandle;
    platform::Handle event = platform::kNullHandle;
};

struct GateState {
    GateState();
    GateState(const GateState&) = delete;
    GateState& operator=(const GateState&) = delete;

    // Guards every export but USBRegReadWrite, and each polling cycle.
    std::unique_ptr<platform::CriticalSection> lock;
    int currentInstance = 0;
    char devicePath[kDevicePathBuffer] = {};
    platform::Handle enumerationHandle = platform::kInvalidHandle;

    std::array<Registration, kRegistrationSlots> registrations;
    // The polling thread and its stop event belong to slot 0.
    platform::Handle pollThread = platform::kNullHandle;
    platform::Handle stopEvent = platform::kNullHandle;
    // Set at load, cleared by every close, set again by a registration that starts the polling.
    std::atomic<bool> run{true};
    // Counts the polling threads started; a thread polls only while it is the latest one.
    std::atomic<std::intptr_t> pollGeneration{0};
};

GateState& gate();

} // namespace usbgate
