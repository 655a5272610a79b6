// The virtual USB tree's hub driver over arbitrary device I/O controls from the host. Each record: hub (u8:
// an index into the world's hubs; past them a hub that does not exist), control code (u32), flags (u8: bit 0
// input and output share one buffer, bit 1 no input buffer), input size and output size (u16 each, at most
// 1024), then the input bytes.
#include "camera_world.h"
#include "camsim/hub.h"
#include "records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    camsim::World& world = fuzz::freshWorld();
    const std::vector<camsim::HubChain> hubs = camsim::hubsOf(world);
    fuzz::Records in(data, size);
    for (int n = 0; n < fuzz::kMaxRequests && !in.done(); ++n) {
        const std::size_t pick = in.u8();
        const camsim::HubChain hub = pick < hubs.size() ? hubs[pick] : camsim::HubChain{9, 9};
        const std::uint32_t code = in.u32();
        const std::uint8_t flags = in.u8();
        const std::uint32_t inSize = in.u16() % (fuzz::kMaxBuffer + 1);
        const std::uint32_t outSize = in.u16() % (fuzz::kMaxBuffer + 1);
        std::vector<std::uint8_t> input = in.bytes(inSize);
        std::uint32_t returned = 0;
        if (flags & 1) {
            input.resize(std::max(inSize, outSize));
            camsim::hubIoControl(world, hub, code, input.data(), inSize, input.data(), outSize, returned);
        } else {
            std::vector<std::uint8_t> output(outSize);
            camsim::hubIoControl(world, hub, code, (flags & 2) ? nullptr : input.data(), inSize,
                                 output.data(), outSize, returned);
        }
        if (returned > outSize) __builtin_trap();
    }
    world.hubLog().clear();
    return 0;
}
