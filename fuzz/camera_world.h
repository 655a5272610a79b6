// The world the virtual camera's request fuzzers send to: fresh for each input, so one input's requests
// cannot change what the next one finds. A T465M-class camera with sample firmware on port 1 of the root
// hub, and a second camera behind an external hub, with the filter driver installed for both.
#pragma once

#include "camsim/image_builder.h"
#include "camsim/world.h"

namespace fuzz {

// Requests an input may carry: enough for a register read or a flash command, few enough to stay fast.
inline constexpr int kMaxRequests = 64;
// The largest buffer a request passes.
inline constexpr std::uint32_t kMaxBuffer = 1024;

inline camsim::World& freshWorld() {
    static const std::vector<std::uint8_t> firmware = camsim::buildImage({});
    camsim::World& world = camsim::World::global();
    world.clear();
    camsim::CameraConfig first;
    first.firmware = firmware;
    first.filterInstance = 1;
    world.attach(first).setLogging(false);
    camsim::CameraConfig second;
    second.ports = {3, 2};
    second.filterInstance = 2;
    world.attach(second).setLogging(false);
    world.hubLog().clear();
    return world;
}

} // namespace fuzz
