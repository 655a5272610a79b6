/*
 * Hands out the one FacadeState, created on first call.
 */
#include "flashkit/state.h"

namespace flashkit {

FacadeState& state() {
    static FacadeState instance;
    return instance;
}

} // namespace flashkit
