// The virtual camera's extension unit over arbitrary property calls from the host. Each record: property id
// (u8), flags (u8: bit 0 set, bit 1 a node other than the extension unit), length (u16, at most 1024), and
// for a set the payload.
#include "camera_world.h"
#include "records.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    camsim::Camera& camera = fuzz::freshWorld().camera(0);
    fuzz::Records in(data, size);
    for (int n = 0; n < fuzz::kMaxRequests && !in.done(); ++n) {
        const std::uint32_t id = in.u8();
        const std::uint8_t flags = in.u8();
        const std::uint32_t length = in.u16() % (fuzz::kMaxBuffer + 1);
        const bool set = flags & 1;
        const std::uint32_t node = camera.config().extensionUnitNode + ((flags & 2) ? 1 : 0);
        std::vector<std::uint8_t> buffer = set ? in.bytes(length) : std::vector<std::uint8_t>(length);
        std::uint32_t returned = 0;
        camera.property(id, set, node, buffer.data(), length, returned);
        if (returned > length) __builtin_trap();
    }
    return 0;
}
