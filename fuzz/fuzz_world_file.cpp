// The world-file loader over arbitrary text. The input is written as a world file into a directory that
// also holds a flash and an OTP file (flash0.bin, otp0.bin), so references to them load. A world that loads
// must save and load back.
#include "camsim/image_builder.h"
#include "camsim/world.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The scratch directory, removed at exit (a plain array: it outlives the exit handler).
char scratch[] = "/tmp/fuzz_world_XXXXXX";

std::string directory() {
    static const bool made = [] {
        if (!mkdtemp(scratch)) std::abort();
        const std::vector<std::uint8_t> image = camsim::buildImage({});
        writeFile(std::string(scratch) + "/flash0.bin", image.data(), image.size());
        writeFile(std::string(scratch) + "/otp0.bin", image.data(), 0x100);
        std::atexit([] { std::filesystem::remove_all(scratch); });
        return true;
    }();
    return made ? scratch : "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = directory() + "/world.json";
    writeFile(path, data, size);
    camsim::World& world = camsim::World::global();
    std::string error;
    if (!world.load(path, error)) return 0;
    const std::string saved = directory() + "/saved/world.json";
    std::filesystem::create_directories(directory() + "/saved");
    if (!world.save(saved, error) || !world.load(saved, error)) __builtin_trap();
    return 0;
}
