// fwbench: how many transfers flashcore's memory transfers make on the virtual camera, against the fewest
// the transfer rules allow, with the modeled bus time and the host CPU time per transfer; what whole burns
// cost: transfers, register accesses, modeled duration and host CPU time, each on the extension unit's 8-byte
// and XU6 block modes (property calls) and through the filter driver (device I/O controls); and what OTP
// writes program: a first write, an identical rewrite and rewrites that change a few blocks.
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashcore.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

enum class Transport { EightByte, Blocks, Filter };

const char* nameOf(Transport t) {
    switch (t) {
    case Transport::EightByte:
        return "8-byte";
    case Transport::Blocks:
        return "XU6";
    case Transport::Filter:
        return "filter";
    }
    return "?";
}

constexpr std::uint32_t kBank = 0x10000;

// The bank switches a transfer of `length` bytes from address 0 needs: one per 64 KB bank after the first.
std::uint64_t bankSwitches(std::uint32_t length) {
    return length == 0 ? 0 : (length - 1) / kBank;
}

// The fewest transfers a memory transfer of `length` bytes at address 0 can take: 8-byte mode moves 8 bytes
// per call and reads need one request below 0x10000 plus one per piece above it; XU6 block mode moves 64
// bytes per call after one header; the filter driver moves 64 bytes per request and writes the four bank
// registers at each bank switch. All add the two register writes of the family preparation.
std::uint64_t minimumTransfers(Transport t, bool write, std::uint32_t length) {
    const std::uint64_t preparation = 2;
    switch (t) {
    case Transport::Blocks:
        return preparation + 1 + (length + 63) / 64;
    case Transport::Filter:
        return preparation + (length + 63) / 64 + 4 * bankSwitches(length);
    case Transport::EightByte:
        break;
    }
    const std::uint64_t pieces = (length + 7) / 8;
    if (write) return preparation + pieces;
    const std::uint64_t high = length > kBank ? (length - kBank) / 8 : 0;
    return preparation + 1 + pieces + high;
}

// Opens a fresh camera on the transport; the filter-driver camera keeps its request log, so that the bank
// switches can be counted.
camsim::Camera* openCamera(Transport t, camsim::CameraConfig config) {
    camsim::World& world = camsim::World::global();
    world.clear();
    config.flash.size = 0x20000;
    if (t == Transport::Filter) config.filterInstance = 1;
    camsim::Camera& camera = world.attach(config);
    camera.setLogging(t == Transport::Filter);
    EnableModeXU6(t == Transport::Blocks);
    IsUseFilterDriver(t == Transport::Filter);
    const int expected = t == Transport::Filter ? 1 : t == Transport::Blocks ? 3 : 2;
    return Initialize_DriverInterface(0, false) == expected ? &camera : nullptr;
}

std::uint64_t transfersOf(Transport t, camsim::Camera& camera) {
    return t == Transport::Filter ? camera.counters().filterRequests : camera.counters().propertyCalls();
}

// Bank switches the filter driver saw: writes of the bank's low byte register (command 0, register 0x03C1).
std::uint64_t bankSwitchesSeen(camsim::Camera& camera) {
    std::uint64_t n = 0;
    for (const auto& r : camera.filterLog())
        n += r.code == 0x220020 && r.in[0] == 0 && r.in[1] == 0x03 && r.in[2] == 0xC1;
    return n;
}

int run(Transport t, bool write, std::uint32_t length) {
    camsim::Camera* camera = openCamera(t, {});
    if (!camera) return 1;
    for (int i = 0; i < 4; ++i)
        ProcWriteToASIC(static_cast<unsigned short>(0x05F8 + i), i < 2 ? 0x12 : 0xED);

    camsim::World& world = camsim::World::global();
    std::vector<unsigned char> data(length, 0x5A);
    camera->counters() = {};
    camera->filterLog().clear();
    const std::uint64_t startUs = world.clock().nowUs();
    const std::clock_t startCpu = std::clock();
    const bool ok = ReqToDriver2(write ? 6 : 7, 0, data.data(), length);
    const double cpuUs = 1e6 * static_cast<double>(std::clock() - startCpu) / CLOCKS_PER_SEC;
    const std::uint64_t calls = transfersOf(t, *camera);
    const std::uint64_t minimum = minimumTransfers(t, write, length);
    UnInitialize_DriverInterface();
    if (!ok) return 1;
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf(
        "| %-6s | %-5s | %3u KB | %7llu | %7llu | %-3s | %s | %8.3f | %6.2f |\n", nameOf(t),
        write ? "write" : "read", length / 1024, n(calls), n(minimum), calls == minimum ? "yes" : "no",
        t == Transport::Filter ? std::to_string(bankSwitchesSeen(*camera)).c_str() : "-",
        static_cast<double>(world.clock().nowUs() - startUs) / 1e6, cpuUs / static_cast<double>(calls));
    return 0;
}

// A whole burn (unprotect, erase, write, protect, read-back and compare) of an image of `length` bytes.
int runBurn(Transport t, std::uint32_t length) {
    camsim::CameraConfig config;
    config.flash.status = 0x8C;
    config.wpPin = 1;
    camsim::Camera* camera = openCamera(t, config);
    if (!camera) return 1;
    camsim::ImageDescription description;
    description.size = length;
    std::vector<unsigned char> image = camsim::buildImage(description);

    camsim::World& world = camsim::World::global();
    camera->counters() = {};
    camera->filterLog().clear();
    const std::uint64_t startUs = world.clock().nowUs();
    const std::clock_t startCpu = std::clock();
    const bool ok = BurnBinFileAndStringToDevice(image.data(), length, nullptr, 0, 0, nullptr);
    const double cpuMs = 1e3 * static_cast<double>(std::clock() - startCpu) / CLOCKS_PER_SEC;
    const camsim::Counters& c = camera->counters();
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("| %-6s | %3u KB | %7llu | %6llu | %6llu | %s | %7.3f | %7.1f |\n", nameOf(t), length / 1024,
                n(transfersOf(t, *camera)), n(c.registerReads), n(c.registerWrites),
                t == Transport::Filter ? std::to_string(bankSwitchesSeen(*camera)).c_str() : "-",
                static_cast<double>(world.clock().nowUs() - startUs) / 1e6, cpuMs);
    UnInitialize_DriverInterface();
    return ok ? 0 : 1;
}

// An OTP write on a camera running from OTP: blocks and bytes programmed, spare bytes changed, property calls
// and modeled duration. `changed` blocks of the code area differ from what the camera already holds (all of
// them for a first write into a blank OTP).
struct OtpFigures {
    int blocks = 0;
    int fresh = 0; // blocks that were blank before
    std::uint64_t bytes = 0;
    int spareBytes = 0;
    std::uint64_t calls = 0;
    double seconds = 0;
};

OtpFigures otpWrite(camsim::Camera& camera, std::vector<unsigned char>& image, bool& ok) {
    camsim::World& world = camsim::World::global();
    IsNeedOTPcheck(true);
    ok = Initialize_DriverInterface(0, false) > 0 && IsOTPMode();
    const std::vector<std::uint8_t> before = camera.otp()->cells();
    const std::uint64_t bytesBefore = camera.otp()->bytesProgrammed();
    camera.counters() = {};
    const std::uint64_t startUs = world.clock().nowUs();
    unsigned code = 0;
    ok = ok && OTPWrite(0, image.data(), static_cast<unsigned>(image.size()), &code);
    OtpFigures f;
    f.seconds = static_cast<double>(world.clock().nowUs() - startUs) / 1e6;
    f.calls = camera.counters().propertyCalls();
    UnInitialize_DriverInterface();
    const std::vector<std::uint8_t>& after = camera.otp()->cells();
    for (std::size_t block = 0; block < 64; ++block) {
        const auto was = before.begin() + static_cast<std::ptrdiff_t>(block * 512);
        const auto now = after.begin() + static_cast<std::ptrdiff_t>(block * 512);
        if (std::equal(now, now + 512, was)) continue;
        ++f.blocks;
        f.fresh += std::all_of(was, was + 512, [](std::uint8_t b) { return b == 0; });
    }
    for (std::size_t i = 0x8000; i < after.size(); ++i)
        f.spareBytes += after[i] != before[i];
    f.bytes = camera.otp()->bytesProgrammed() - bytesBefore;
    return f;
}

void printOtp(const char* what, int changed, const OtpFigures& f) {
    std::printf(
        "%-26s %2d changed  %2d blocks programmed (%2d fresh)  %5llu bytes  %2d spare bytes  %6llu calls  "
        "modeled %6.3f s",
        what, changed, f.blocks, f.fresh, static_cast<unsigned long long>(f.bytes), f.spareBytes,
        static_cast<unsigned long long>(f.calls), f.seconds);
    if (changed > 0) std::printf("  ratio %.2f", static_cast<double>(f.blocks) / changed);
    std::printf("\n");
}

// A first write into a blank OTP, the same image again, and rewrites that change k blocks of the code.
int runOtp() {
    camsim::World& world = camsim::World::global();
    camsim::ImageDescription description;
    description.chip = "T415M";
    description.size = 0x8000;
    std::vector<unsigned char> image = camsim::buildImage(description);
    std::fill(image.begin() + 0x6E00, image.end(), 0); // beyond the code end: blank, as the OTP holds it
    int status = 0;
    for (const int k : {0, 1, 2, 4, 8}) {
        world.clear();
        camsim::CameraConfig config;
        config.family = 10;
        config.registerMap = 'A';
        config.otp = true;
        camsim::Camera& camera = world.attach(config);
        camera.setLogging(false);
        EnableModeXU6(false);
        IsUseFilterDriver(false);
        bool ok = false;
        std::vector<unsigned char> first = image;
        const OtpFigures f = otpWrite(camera, first, ok);
        const int codeBlocks = static_cast<int>((0x6E00 + 511) / 512);
        if (k == 0) printOtp("first write (blank OTP)", codeBlocks, f);
        std::vector<unsigned char> second = image;
        for (int b = 0; b < k; ++b)
            second[static_cast<std::size_t>(2 + 3 * b) * 512 + 17] ^= 0x5A; // code blocks 2, 5, 8, ...
        bool ok2 = false;
        const OtpFigures g = otpWrite(camera, second, ok2);
        if (k == 0)
            printOtp("identical rewrite", 0, g);
        else {
            char what[40];
            std::snprintf(what, sizeof what, "rewrite changing %d block%s", k, k == 1 ? "" : "s");
            printOtp(what, k, g);
        }
        status |= !(ok && ok2) ||
                  camera.otp()->mainArray() != std::vector<std::uint8_t>(second.begin(), second.end());
    }
    return status;
}

} // namespace

int main() {
    const Transport transports[] = {Transport::EightByte, Transport::Blocks, Transport::Filter};
    std::puts("memory transfers from address 0 on the virtual camera (1 ms modeled bus time per transfer)\n");
    std::puts("| mode | kind | size | transfers | minimum | calls = minimum | bank switches | bus s | host "
              "us/transfer |");
    std::puts("|---|---|---|---|---|---|---|---|---|");
    int status = 0;
    for (Transport t : transports)
        for (bool write : {false, true})
            for (std::uint32_t length : {0x10000u, 0x20000u})
                status |= run(t, write, length);
    std::puts("\nwhole burns (unprotect, erase, write, protect, read-back) of sample images\n");
    std::puts("| mode | size | transfers | register reads | register writes | bank switches | modeled s | "
              "host ms |");
    std::puts("|---|---|---|---|---|---|---|---|");
    for (Transport t : transports)
        for (std::uint32_t length : {0x10000u, 0x20000u})
            status |= runBurn(t, length);
    std::puts("\nOTP writes on a camera running from OTP (32 KB image, code end 0x6E00: 55 blocks)");
    status |= runOtp();
    return status;
}
