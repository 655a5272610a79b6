// The virtual camera's filter driver over arbitrary device I/O controls and frame reads from the host. Each
// record: control code (u32), flags (u8: bit 0 no input buffer, bit 1 no output buffer, bit 2 a frame read
// instead of a control), input size and output size (u16 each, at most 1024), then the input bytes.
#include "camera_world.h"
#include "records.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    camsim::Camera& camera = fuzz::freshWorld().camera(0);
    fuzz::Records in(data, size);
    for (int n = 0; n < fuzz::kMaxRequests && !in.done(); ++n) {
        const std::uint32_t code = in.u32();
        const std::uint8_t flags = in.u8();
        const std::uint32_t inSize = in.u16() % (fuzz::kMaxBuffer + 1);
        const std::uint32_t outSize = in.u16() % (fuzz::kMaxBuffer + 1);
        std::vector<std::uint8_t> input = in.bytes(inSize);
        std::vector<std::uint8_t> output(outSize);
        std::uint32_t returned = 0;
        if (flags & 4) {
            camera.readFrame((flags & 2) ? nullptr : output.data(), outSize, returned);
            if (returned > outSize) __builtin_trap();
            continue;
        }
        camera.filterRequest(code, (flags & 1) ? nullptr : input.data(), inSize,
                             (flags & 2) ? nullptr : output.data(), outSize, returned);
        if (returned > outSize) __builtin_trap();
    }
    camera.filterLog().clear();
    return 0;
}
