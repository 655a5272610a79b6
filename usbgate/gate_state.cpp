/*
 * Holds one static GateState whose constructor creates the lock; gate() returns it.
 */
#include "usbgate/gate_state.h"

#include "platform/host.h"

namespace usbgate {

namespace {

GateState state;

} // namespace

GateState::GateState() : lock(platform::host().createCriticalSection()) {}

GateState& gate() {
    return state;
}

} // namespace usbgate
