// fwsweep: the burn and the erase on the virtual camera from every start state a camera can be in (an old
// image or an erased flash; flash status 0x00, 0x8C, 0x84, 0x9C; WP# high or low; each pin mode of the
// write-protect configuration byte), each cut off at transfer after transfer, printed as a Markdown table
// of what the runs leave. Pass: no corrupt image (a presence marker over the wrong contents), no reported
// success that did not happen, every flash left empty burnt again where the start state lets a burn through,
// and a start state whose protection the library cannot lift ends refused with its flash as it was. Then
// the camera is unplugged at a spread of points of a burn.
//
// Then it cuts a serial-number write (`serial set`, which rewrites the sector of the parameter table in
// place) off at every transfer. A cut before the first sector erase must leave the flash untouched; after
// it, only that sector may differ and the presence marker must stay, and a second serial-number write must
// refuse a sector that is neither the old nor the new one. The sweep counts what those cuts leave, what a
// second serial-number write makes of it, and checks that a full burn repairs it.
//
// Last, a 64 KB burn through the filter driver is cut at every one of its transfers (fwsweep/filter_sweep.*).
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashcore.h"
#include "fwsweep/filter_sweep.h"
#include "fwsweep/otp_cuts.h"
#include "fwsweep/start_states.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Tally {
    std::uint64_t cuts = 0, empty = 0, whole = 0, completed = 0, violations = 0, followingFailed = 0;
};

bool burn(const Bytes& image) {
    Bytes copy = image;
    return BurnBinFileAndStringToDevice(copy.data(), static_cast<fw_ulong>(copy.size()), nullptr, 0, 0,
                                        nullptr);
}

bool holds(camsim::Camera& camera, const Bytes& image) {
    return std::equal(image.begin(), image.end(), camera.flash().contents().begin());
}

camsim::Camera& freshCamera(bool blockMode) {
    camsim::World& world = camsim::World::global();
    world.clear();
    camsim::CameraConfig config;
    config.wpPin = 1;
    config.flash.status = 0x8C;
    camsim::Camera& camera = world.attach(config);
    camera.setLogging(false);
    EnableModeXU6(blockMode);
    IsUseFilterDriver(false);
    Initialize_DriverInterface(0, false);
    return camera;
}

int sweepStartStates(bool blockMode, std::uint64_t stride) {
    const auto began = std::chrono::steady_clock::now();
    std::vector<fwsweep::StateResult> results;
    fwsweep::Options options;
    options.blockMode = blockMode;
    options.cutStride = stride;
    for (const fwsweep::StartState& state : fwsweep::allStartStates())
        results.push_back(fwsweep::sweepState(state, options));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("\n%s mode, 64 KB image, a cut every %llu transfer%s (%.1f s)\n\n",
                blockMode ? "XU6" : "8-byte", static_cast<unsigned long long>(stride), stride == 1 ? "" : "s",
                seconds);
    fwsweep::printTable(stdout, results);
    const auto failed = std::count_if(results.begin(), results.end(),
                                      [](const fwsweep::StateResult& r) { return !r.passes(); });
    std::printf("\n%zu start states, %lld failing\n", results.size(), static_cast<long long>(failed));
    return failed == 0 ? 0 : 1;
}

// Unplugs the camera at a spread of points of a burn into an erased, protected flash; after each it is
// plugged in and opened again, and the flash must read empty or hold the whole image and burn again.
int sweepUnplug(bool blockMode) {
    camsim::ImageDescription d;
    d.size = 0x10000;
    const Bytes image = camsim::buildImage(d);
    camsim::Camera& camera = freshCamera(blockMode);
    const std::uint64_t start = camera.counters().transfers;
    if (!burn(image)) return 1;
    const std::uint64_t transfers = camera.counters().transfers - start;
    camera.flash().contents().assign(camera.flash().contents().size(), 0xFF);

    Tally t;
    for (std::uint64_t k = 1; k <= transfers; k += transfers / 50) {
        camera.faults().unplugAtTransfer = camera.counters().transfers + k;
        const bool ok = burn(image);
        camera.faults().unplugAtTransfer = 0;
        ++t.cuts;
        UnInitialize_DriverInterface();
        camera.plugIn();
        Initialize_DriverInterface(0, false);
        if (ok)
            ++t.completed;
        else if (holds(camera, image))
            ++t.whole;
        else if (QUELT_IsFWEmpty())
            ++t.empty;
        else
            ++t.violations;
        if (!burn(image)) ++t.followingFailed;
    }
    UnInitialize_DriverInterface();
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("\n%s mode, unplugged at %llu points of a burn: %llu left empty, %llu the whole image, %llu "
                "completed, %llu violations; following burns failed: %llu\n",
                blockMode ? "XU6" : "8-byte", n(t.cuts), n(t.empty), n(t.whole), n(t.completed),
                n(t.violations), n(t.followingFailed));
    return t.violations + t.followingFailed == 0 ? 0 : 1;
}

// The serial-number write's sector: the image builder's long layout keeps the parameter table (0x5000) and
// its CRC block (0x5D00) in one 4 KB sector.
constexpr std::size_t kPatchedSector = 0x5000;
constexpr std::size_t kSectorSize = 0x1000;

struct PatchTally {
    std::uint64_t cuts = 0, completed = 0, violations = 0;
    std::uint64_t untouched = 0;            // failed before the first erase: flash as it was
    std::uint64_t patched = 0, damaged = 0; // failed after it: the sector holds the new slot, or neither
    std::uint64_t unprotected = 0;          // failed after it with the flash's protection left off
    // A second serial-number write over a damaged sector: refused, restoring the intended sector, or writing
    // the damaged one back with the new slot and a fresh CRC.
    std::uint64_t retryFailed = 0, retryRestored = 0, retryDamaged = 0;
    std::uint64_t repairFailed = 0; // a full burn afterwards did not restore the image
};

bool sectorEquals(camsim::Camera& camera, const Bytes& image) {
    const auto& flash = camera.flash().contents();
    return std::equal(image.begin() + kPatchedSector, image.begin() + kPatchedSector + kSectorSize,
                      flash.begin() + kPatchedSector);
}

bool outsideSectorEquals(camsim::Camera& camera, const Bytes& image) {
    const auto& flash = camera.flash().contents();
    return std::equal(image.begin(), image.begin() + kPatchedSector, flash.begin()) &&
           std::equal(image.begin() + kPatchedSector + kSectorSize, image.end(),
                      flash.begin() + kPatchedSector + kSectorSize);
}

bool writeSerial(const char* text) {
    return WriteSerialNumberToDevice(text, static_cast<fw_ulong>(std::strlen(text)), 1, nullptr);
}

int sweepSerialSet(bool blockMode) {
    camsim::ImageDescription d;
    d.size = 0x10000;
    const Bytes image = camsim::buildImage(d);
    Bytes patched = image;
    camsim::Camera& camera = freshCamera(blockMode);
    std::copy(image.begin(), image.end(), camera.flash().contents().begin());
    if (!QUELT_SetSerialNumberBinFile("SWEEP-0001", 10, patched.data(),
                                      static_cast<fw_ulong>(patched.size())))
        return 1;
    const std::uint64_t start = camera.counters().transfers;
    if (!writeSerial("SWEEP-0001") || !holds(camera, patched)) return 1;
    const std::uint64_t transfers = camera.counters().transfers - start;

    PatchTally t;
    for (std::uint64_t k = 1; k <= transfers; ++k) {
        // Every cut starts from the burnt image, protected as after its burn.
        std::copy(image.begin(), image.end(), camera.flash().contents().begin());
        camera.flash().setStatusRegister(0x8C);
        const std::uint64_t erases = camera.flash().erasesExecuted();
        camera.faults().failTransfer = camera.counters().transfers + k;
        const bool ok = writeSerial("SWEEP-0001");
        camera.faults().failTransfer = 0;
        ++t.cuts;
        if (ok) {
            ++t.completed;
            if (!holds(camera, patched)) ++t.violations;
            continue;
        }
        if (camera.flash().erasesExecuted() == erases) {
            if (holds(camera, image))
                ++t.untouched;
            else
                ++t.violations;
            continue;
        }
        if (!outsideSectorEquals(camera, image) || QUELT_IsFWEmpty()) ++t.violations;
        if (camera.flash().statusRegister() != 0x8C) ++t.unprotected;
        if (sectorEquals(camera, patched)) {
            ++t.patched;
        } else {
            ++t.damaged;
            if (!writeSerial("SWEEP-0001"))
                ++t.retryFailed;
            else if (holds(camera, patched))
                ++t.retryRestored;
            else
                ++t.retryDamaged;
        }
        Bytes copy = patched;
        if (!BurnBinFileAndStringToDevice(copy.data(), static_cast<fw_ulong>(copy.size()), nullptr, 0, 0,
                                          nullptr) ||
            !holds(camera, patched))
            ++t.repairFailed;
    }
    UnInitialize_DriverInterface();

    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("%s mode, serial-number write of one 4 KB sector, %llu transfers\n",
                blockMode ? "XU6" : "8-byte", n(transfers));
    std::printf(
        "  %6llu cut points: %llu before the erase left the flash untouched; %llu after it left the new "
        "sector, %llu an erased or partly written one (%llu with the flash unprotected); %llu "
        "completed, %llu violations\n",
        n(t.cuts), n(t.untouched), n(t.patched), n(t.damaged), n(t.unprotected), n(t.completed),
        n(t.violations));
    std::printf(
        "  a second write over the %llu damaged sectors: %llu refused, %llu restored the intended sector, "
        "%llu wrote the damaged one back with a fresh CRC; full burns that failed to repair: %llu\n",
        n(t.damaged), n(t.retryFailed), n(t.retryRestored), n(t.retryDamaged), n(t.repairFailed));
    return t.violations + t.retryDamaged + t.repairFailed == 0 ? 0 : 1;
}

// Power cuts at every transfer (or every `stride`) of a first OTP write and of an OTP rewrite.
int sweepOtp(std::uint64_t stride) {
    const auto began = std::chrono::steady_clock::now();
    const fwsweep::OtpSweepResult results[] = {
        fwsweep::sweepOtpCuts(false, stride), fwsweep::sweepOtpCuts(true, stride),
        fwsweep::sweepOtpCuts(false, stride, true), fwsweep::sweepOtpCuts(true, stride, true)};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("\nOTP writes on a camera running from OTP, a power cut every %llu transfer%s (%.1f s)\n\n",
                static_cast<unsigned long long>(stride), stride == 1 ? "" : "s", seconds);
    fwsweep::printOtpTable(stdout, results, std::size(results));
    return std::all_of(std::begin(results), std::end(results), [](const auto& r) { return r.passes(); }) ? 0
                                                                                                         : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The start-state sweeps cut every 2 transfers in XU6 mode and every 16 in 8-byte mode (where a burn
    // takes five times as many transfers), which keeps a whole run near a minute and a half; --stride N cuts
    // every N transfers in both. --xu6-only skips the 8-byte sweeps, --serial-set-only the burn and erase
    // sweeps; --filter-only runs only the filter-driver sweep, --otp-only only the OTP power-cut sweep.
    bool xu6Only = false, serialSetOnly = false, filterOnly = false, otpOnly = false;
    std::uint64_t stride = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--xu6-only") {
            xu6Only = true;
        } else if (arg == "--serial-set-only") {
            serialSetOnly = true;
        } else if (arg == "--filter-only") {
            filterOnly = true;
        } else if (arg == "--otp-only") {
            otpOnly = true;
        } else if (arg == "--stride" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            stride = static_cast<std::uint64_t>(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: fwsweep [--xu6-only] [--serial-set-only] [--filter-only] [--otp-only] "
                         "[--stride N]\n");
            return 2;
        }
    }
    if (filterOnly) return fwsweep::sweepFilterDriver();
    int status = 0;
    if (otpOnly) return sweepOtp(stride ? stride : 1);
    if (!serialSetOnly) {
        status |= sweepStartStates(true, stride ? stride : 2);
        if (!xu6Only) status |= sweepStartStates(false, stride ? stride : 16);
        status |= sweepUnplug(true);
        if (!xu6Only) status |= sweepUnplug(false);
    }
    std::printf("\n");
    status |= sweepSerialSet(true);
    if (!xu6Only) status |= sweepSerialSet(false);
    if (!serialSetOnly) {
        std::printf("\n");
        status |= fwsweep::sweepFilterDriver();
        status |= sweepOtp(stride ? stride : 16);
    }
    return status;
}
