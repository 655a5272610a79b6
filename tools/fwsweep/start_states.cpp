#include "fwsweep/start_states.h"

#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashcore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fwsweep {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWpPin = 1;
// Where a board that holds WP# low wires it: a pin the configuration does not name, strapped low.
constexpr int kStrappedLowPin = 7;
constexpr std::uint8_t kStatuses[] = {0x00, 0x8C, 0x84, 0x9C};
constexpr std::size_t kMarkerOffset = 0x160;
constexpr std::uint8_t kBlockProtectBits = 0x1C;
constexpr std::uint8_t kStatusWriteDisable = 0x80;

struct Images {
    Bytes oldImage;
    Bytes newImage;
};

// The write-protect configuration byte of the images: the pin mode, permission 2, pin 1.
std::uint8_t wpConfigOf(int pinMode) {
    return static_cast<std::uint8_t>(kWpPin << 4 | 2 << 2 | pinMode);
}

Bytes buildImage(const StartState& state, const Options& options, bool old) {
    camsim::ImageDescription d;
    d.size = options.imageSize;
    d.wpConfig = wpConfigOf(state.pinMode);
    d.serialNumber = old ? "OLD-0001" : "NEW-0002";
    d.version = old ? "0.9.0" : "1.0.0";
    return camsim::buildImage(d);
}

// A T465M-class camera on register map B with a 128 KB flash, WP# wired as the start state says.
camsim::CameraConfig cameraFor(const StartState& state, const Images& images) {
    camsim::CameraConfig c;
    c.flash.status = state.status;
    if (state.wpHigh) {
        c.wpPin = kWpPin;
        c.wpPinInverted = state.pinMode == 2;
        // An input pin sits at its strap level; through the inverter WP# reads the opposite.
        c.straps = c.wpPinInverted ? static_cast<std::uint8_t>(~(1u << kWpPin)) : 0xFF;
    } else {
        c.wpPin = kStrappedLowPin;
        c.straps = static_cast<std::uint8_t>(~(1u << kStrappedLowPin));
    }
    if (state.oldImage) c.firmware = images.oldImage;
    return c;
}

// Plugs in a camera in its start state and opens it on slot 0, as the line does for every camera.
camsim::Camera& plugIn(const camsim::CameraConfig& config, bool blockMode) {
    UnInitialize_DriverInterface();
    camsim::World& world = camsim::World::global();
    world.clear();
    camsim::Camera& camera = world.attach(config);
    camera.setLogging(false);
    IsUseFilterDriver(false);
    EnableModeXU6(blockMode);
    if (Initialize_DriverInterface(0, false) <= 0) {
        std::fprintf(stderr, "fwsweep: the virtual camera does not open\n");
        std::exit(2);
    }
    return camera;
}

enum class Call { Burn, Erase };

bool run(Call call, const Images& images) {
    if (call == Call::Erase) return EraseDeviceFW();
    Bytes copy = images.newImage;
    return BurnBinFileAndStringToDevice(copy.data(), static_cast<fw_ulong>(copy.size()), nullptr, 0, 0,
                                        nullptr);
}

bool holds(const camsim::Camera& camera, const Bytes& image) {
    const auto& flash = camera.flash().contents();
    return std::equal(image.begin(), image.end(), flash.begin());
}

bool erased(const camsim::Camera& camera) {
    const auto& flash = camera.flash().contents();
    return std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; });
}

Outcome classify(const camsim::Camera& camera, const Bytes& start, const Images& images, bool ok, bool cut) {
    if (camera.flash().contents() == start) return ok || cut ? Outcome::Untouched : Outcome::Refused;
    if (holds(camera, images.newImage)) return Outcome::NewImage;
    if (holds(camera, images.oldImage)) return Outcome::OldImage;
    if (std::memcmp(camera.flash().contents().data() + kMarkerOffset, "tSec", 4) != 0) return Outcome::Empty;
    return Outcome::Corrupt;
}

struct Run {
    Outcome outcome;
    std::uint64_t transfers;
};

// One call on a freshly plugged camera, cut off at its `cut`-th transfer (0: not cut), judged into `tally`;
// then, where the outcome asks for it, the burn that follows on the line.
Run runFromStart(Call call, const StartState& state, const camsim::CameraConfig& config, const Images& images,
                 const Options& options, std::uint64_t cut, bool burnPermitted, Tally& tally) {
    camsim::Camera& camera = plugIn(config, options.blockMode);
    const Bytes start = camera.flash().contents();
    const std::uint64_t before = camera.counters().transfers;
    if (cut != 0) camera.faults().failTransfer = before + cut;
    const bool ok = run(call, images);
    camera.faults().failTransfer = 0;
    const Run r{classify(camera, start, images, ok, camera.counters().failedTransfers > 0),
                camera.counters().transfers - before};
    tally.add(r.outcome);
    if (ok && !(call == Call::Burn ? holds(camera, images.newImage) : erased(camera))) ++tally.falseSuccess;
    if (!burnPermitted) {
        if (r.outcome != Outcome::Refused && r.outcome != Outcome::Untouched) ++tally.notRecovered;
        return r;
    }
    if (r.outcome != Outcome::Empty) return r;
    const Bytes left = camera.flash().contents();
    if (run(Call::Burn, images) && holds(camera, images.newImage)) return r;
    const std::uint8_t status = camera.flash().statusRegister();
    const bool unliftable = state.pinMode == 0 || (!state.wpHigh && (status & kStatusWriteDisable) != 0);
    const bool locked = unliftable && camera.flash().contents() == left && (status & kBlockProtectBits) != 0;
    ++(locked ? tally.emptyLocked : tally.notRecovered);
    return r;
}

} // namespace

std::string StartState::name() const {
    char text[64];
    std::snprintf(text, sizeof text, "%s, 0x%02X, WP# %s, pin mode %d", oldImage ? "old image" : "erased",
                  status, wpHigh ? "on pin 1" : "held low", pinMode);
    return text;
}

std::vector<StartState> allStartStates() {
    std::vector<StartState> states;
    for (bool oldImage : {true, false})
        for (std::uint8_t status : kStatuses)
            for (bool wpHigh : {true, false})
                for (int pinMode = 0; pinMode < 4; ++pinMode)
                    states.push_back({oldImage, status, wpHigh, pinMode});
    return states;
}

const char* outcomeName(Outcome outcome) {
    static constexpr const char* kNames[kOutcomes] = {"refused",   "untouched", "new image",
                                                      "old image", "empty",     "corrupt"};
    return kNames[static_cast<std::size_t>(outcome)];
}

bool StateResult::passes() const {
    const bool burnRight = burn == Outcome::NewImage || burn == Outcome::Refused;
    const bool eraseRight = erase == Outcome::Empty || erase == Outcome::Refused;
    std::uint64_t faults = 0;
    for (const Tally* t : {&uncut, &burnCuts, &eraseCuts})
        faults += t->count(Outcome::Corrupt) + t->falseSuccess + t->notRecovered;
    return burnRight && eraseRight && faults == 0;
}

StateResult sweepState(const StartState& state, const Options& options) {
    const Images images{buildImage(state, options, true), buildImage(state, options, false)};
    const camsim::CameraConfig config = cameraFor(state, images);
    StateResult result;
    result.state = state;

    // The uncut burn decides whether the start state lets a burn through.
    const Run burn = runFromStart(Call::Burn, state, config, images, options, 0, true, result.uncut);
    const bool burnPermitted = burn.outcome == Outcome::NewImage;
    const Run erase =
        runFromStart(Call::Erase, state, config, images, options, 0, burnPermitted, result.uncut);
    result.burn = burn.outcome;
    result.erase = erase.outcome;
    result.burnTransfers = burn.transfers;
    result.eraseTransfers = erase.transfers;

    const std::uint64_t stride = std::max<std::uint64_t>(options.cutStride, 1);
    for (Call call : {Call::Burn, Call::Erase}) {
        const std::uint64_t transfers = call == Call::Burn ? burn.transfers : erase.transfers;
        Tally& tally = call == Call::Burn ? result.burnCuts : result.eraseCuts;
        for (std::uint64_t cut = 1; cut <= transfers;
             cut = cut == transfers ? cut + 1 : std::min(cut + stride, transfers))
            runFromStart(call, state, config, images, options, cut, burnPermitted, tally);
    }
    UnInitialize_DriverInterface();
    return result;
}

void printTable(std::FILE* out, const std::vector<StateResult>& results) {
    std::fprintf(out,
                 "| start state | burn | erase | burn cuts | untouched | empty | old image | new image | "
                 "refused | corrupt | erase cuts | untouched | empty | old image | refused | corrupt | "
                 "pass |\n");
    std::fprintf(out, "|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    for (const StateResult& r : results) {
        const Tally& b = r.burnCuts;
        const Tally& e = r.eraseCuts;
        std::uint64_t falseSuccess = 0, notRecovered = 0, locked = 0;
        for (const Tally* t : {&r.uncut, &b, &e}) {
            falseSuccess += t->falseSuccess;
            notRecovered += t->notRecovered;
            locked += t->emptyLocked;
        }
        std::string verdict = r.passes() ? "yes" : "NO";
        if (falseSuccess) verdict += ", false success " + std::to_string(falseSuccess);
        if (notRecovered) verdict += ", not burnt again " + std::to_string(notRecovered);
        if (locked) verdict += ", empty and locked " + std::to_string(locked);
        std::fprintf(out,
                     "| %s | %s | %s | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | "
                     "%llu | %llu | %llu | %s |\n",
                     r.state.name().c_str(), outcomeName(r.burn), outcomeName(r.erase), n(b.runs),
                     n(b.count(Outcome::Untouched)), n(b.count(Outcome::Empty)),
                     n(b.count(Outcome::OldImage)), n(b.count(Outcome::NewImage)),
                     n(b.count(Outcome::Refused)), n(b.count(Outcome::Corrupt)), n(e.runs),
                     n(e.count(Outcome::Untouched)), n(e.count(Outcome::Empty)),
                     n(e.count(Outcome::OldImage)), n(e.count(Outcome::Refused)),
                     n(e.count(Outcome::Corrupt)), verdict.c_str());
    }
}

} // namespace fwsweep
