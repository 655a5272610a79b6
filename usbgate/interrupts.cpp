#include "usbgate/interrupts.h"

#include "platform/host.h"
#include "usbgate/gate_state.h"
#include "usbgate/requests.h"

namespace usbgate {

namespace {

// One polling thread. It polls while the run flag is set and no later thread has been started; a thread
// that a close could not wait for therefore never polls beside its successor.
void pollingThread(void* argument) {
    GateState& g = gate();
    const auto generation = reinterpret_cast<std::intptr_t>(argument);
    platform::Host& os = platform::host();
    while (g.run && g.pollGeneration == generation) {
        bool completed = false;
        platform::Handle event = platform::kNullHandle;
        {
            platform::Hold hold(*g.lock);
            std::uint8_t cause = 0;
            std::uint32_t returned = 0;
            completed = os.deviceIoControl(g.registrations[0].device, kIoctlInterruptPoll, nullptr, 0, &cause,
                                           1, returned);
            event = g.registrations[0].event;
        }
        if (completed) os.setEvent(event);
        os.sleep(kPollIntervalMs);
    }
}

} // namespace

std::int32_t setInterruptEventHandle(platform::Handle device, platform::Handle event) {
    GateState& g = gate();
    platform::Hold hold(*g.lock);
    if (event == platform::kNullHandle || event == platform::kInvalidHandle ||
        device == platform::kInvalidHandle)
        return 1;
    for (const Registration& r : g.registrations)
        if (r.event == event) return 1;
    std::size_t slot = 0;
    while (slot < g.registrations.size() && g.registrations[slot].device != platform::kInvalidHandle)
        ++slot;
    if (slot == g.registrations.size()) return 1;
    g.registrations[slot] = {device, event};
    if (slot != 0) return 1; // only slot 0 is polled

    // Slot 0 (re)arms the polling: a close stopped it, and a thread it could not wait for has ended or will
    // see that it is no longer the latest.
    platform::Host& os = platform::host();
    g.run = true;
    if (g.pollThread != platform::kNullHandle &&
        os.waitForSingleObject(g.pollThread, 0) == platform::WaitResult::Signalled) {
        os.closeHandle(g.pollThread);
        g.pollThread = platform::kNullHandle;
    }
    if (g.pollThread == platform::kNullHandle) {
        const std::intptr_t generation = ++g.pollGeneration;
        g.pollThread = os.createThread(pollingThread, reinterpret_cast<void*>(generation));
        if (g.pollThread == platform::kNullHandle) return 0;
    }
    if (g.stopEvent == platform::kNullHandle) {
        g.stopEvent = os.createEvent(false, false);
        if (g.stopEvent == platform::kNullHandle) return 0;
    }
    return 1;
}

void stopPollingOnClose(platform::Handle device) {
    GateState& g = gate();
    g.run = false;
    if (device == platform::kInvalidHandle) return;
    for (std::size_t slot = 0; slot < g.registrations.size(); ++slot) {
        if (g.registrations[slot].device != device) continue;
        if (slot == 0 && g.pollThread != platform::kNullHandle) {
            platform::Host& os = platform::host();
            if (g.stopEvent != platform::kNullHandle) os.setEvent(g.stopEvent);
            os.waitForSingleObject(g.pollThread, kPollStopWaitMs);
            os.closeHandle(g.pollThread);
            g.pollThread = platform::kNullHandle;
            if (g.stopEvent != platform::kNullHandle) os.closeHandle(g.stopEvent);
            g.stopEvent = platform::kNullHandle;
        }
        // The handle is closed: its slot is free for the next registration.
        g.registrations[slot] = {};
        return;
    }
}

} // namespace usbgate
