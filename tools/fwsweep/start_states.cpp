#include "fwsweep/start_states.h"

#include "camsim/firmware.h"
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashcore.h"
#include "platform/bytes.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace fwsweep {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWpPin = 1;
// Where a board that holds WP# low wires it: a pin the configuration does not name, strapped low.
constexpr int kStrappedLowPin = 7;
constexpr std::uint8_t kStatuses[] = {0x00, 0x8C, 0x84, 0x9C};
constexpr std::uint8_t kBlockProtectBits = 0x1C;
constexpr std::uint8_t kStatusWriteDisable = 0x80;
constexpr std::size_t kSectorSize = 0x1000;
constexpr const char* kNewSerial = "NEW-0002";
constexpr const char* kNewManufacturer = "New Maker";

// The old image the camera may hold, the image a burn writes, and the old image with the new serial number
// or manufacturer, as the in-place string writes should leave it.
struct Images {
    Bytes oldImage, burnImage, serialImage, manufacturerImage;
};

// The write-protect configuration byte of the images: the pin mode, permission 2, pin 1.
std::uint8_t wpConfigOf(int pinMode) {
    return static_cast<std::uint8_t>(kWpPin << 4 | 2 << 2 | pinMode);
}

Images buildImages(const StartState& state, const Options& options) {
    camsim::ImageDescription d;
    d.size = options.imageSize;
    d.wpConfig = wpConfigOf(state.pinMode);
    d.serialNumber = "OLD-0001";
    d.version = "0.9.0";
    Images images;
    images.oldImage = camsim::buildImage(d);
    camsim::ImageDescription serial = d;
    serial.serialNumber = kNewSerial;
    images.serialImage = camsim::buildImage(serial);
    camsim::ImageDescription manufacturer = d;
    manufacturer.manufacturer = kNewManufacturer;
    images.manufacturerImage = camsim::buildImage(manufacturer);
    d.serialNumber = kNewSerial;
    d.version = "1.0.0";
    images.burnImage = camsim::buildImage(d);
    return images;
}

// What a path is asked to leave: the new image (empty for the erase, which leaves an erased flash).
const Bytes& targetOf(Path path, const Images& images) {
    static const Bytes erased;
    switch (path) {
    case Path::Burn:
        return images.burnImage;
    case Path::Erase:
        return erased;
    case Path::SerialSet:
        return images.serialImage;
    case Path::ManufacturerSet:
        return images.manufacturerImage;
    }
    return erased;
}

// A T465M-class camera on register map B with a 128 KB flash, WP# wired as the start state says.
camsim::CameraConfig cameraFor(const StartState& state, const Images& images, Transport transport) {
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
    if (transport == Transport::FilterDriver) c.filterInstance = 1;
    if (state.oldImage) c.firmware = images.oldImage;
    return c;
}

void open(Transport transport) {
    IsUseFilterDriver(transport == Transport::FilterDriver);
    EnableModeXU6(transport == Transport::Xu6);
    if (Initialize_DriverInterface(0, false) <= 0) {
        std::fprintf(stderr, "fwsweep: the virtual camera does not open\n");
        std::exit(2);
    }
}

// Plugs in a camera in its start state and opens it on slot 0, as the line does for every camera.
camsim::Camera& plugIn(const camsim::CameraConfig& config, Transport transport) {
    UnInitialize_DriverInterface();
    camsim::World& world = camsim::World::global();
    world.clear();
    camsim::Camera& camera = world.attach(config);
    camera.setLogging(false);
    open(transport);
    return camera;
}

bool burn(const Bytes& image) {
    Bytes copy = image;
    return BurnBinFileAndStringToDevice(copy.data(), static_cast<fw_ulong>(copy.size()), nullptr, 0, 0,
                                        nullptr);
}

bool writeString(unsigned short kind, const char* text) {
    return WriteSerialNumberToDevice(text, static_cast<fw_ulong>(std::strlen(text)), kind, nullptr);
}

bool run(Path path, const Images& images) {
    switch (path) {
    case Path::Burn:
        return burn(images.burnImage);
    case Path::Erase:
        return EraseDeviceFW();
    case Path::SerialSet:
        return writeString(1, kNewSerial);
    case Path::ManufacturerSet:
        return writeString(0, kNewManufacturer);
    }
    return false;
}

bool holds(const camsim::Camera& camera, const Bytes& image) {
    const auto& flash = camera.flash().contents();
    return std::equal(image.begin(), image.end(), flash.begin());
}

bool erased(const camsim::Camera& camera) {
    const auto& flash = camera.flash().contents();
    return std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool marked(const Bytes& flash) {
    return std::memcmp(flash.data() + camsim::firmware::kPresenceMarkerOffset, "tSec", 4) == 0;
}

// After an in-place string write: the flash differs from `start` only in the sectors from the parameter
// table to its CRC block (where the old image's long layout puts them), and the table there does not match
// its CRC.
bool unsealedTable(const Bytes& flash, const Bytes& start) {
    using namespace camsim::firmware;
    const std::uint8_t* regions = start.data() + kLongRegionsOffset;
    const std::size_t table = endian::readBe32(regions + 8 * kLongTableRegion);
    const std::size_t length = endian::readBe32(regions + 8 * kLongTableRegion + 4);
    const std::size_t crcBlock = endian::readBe32(regions + 8 * kLongCrcRegion);
    const std::size_t first = table / kSectorSize * kSectorSize;
    const std::size_t end = (crcBlock + 0x100 + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (table + length > flash.size() || crcBlock + 0x100 > flash.size() || end > flash.size()) return false;
    if (!std::equal(flash.begin(), flash.begin() + first, start.begin()) ||
        !std::equal(flash.begin() + end, flash.end(), start.begin() + end))
        return false;
    return crc16(&flash[table], length) != endian::readBe16(&flash[crcBlock + kParaTableCrcOffset]);
}

Outcome classify(Path path, const camsim::Camera& camera, const Bytes& start, const Images& images, bool ok,
                 bool faulted) {
    const Bytes& flash = camera.flash().contents();
    const Bytes& target = targetOf(path, images);
    if (ok) {
        if (path == Path::Erase) return erased(camera) ? Outcome::Empty : Outcome::Corrupt;
        return holds(camera, target) ? Outcome::NewImage : Outcome::Corrupt;
    }
    if (flash == start) return faulted ? Outcome::Untouched : Outcome::Refused;
    if (path != Path::Erase && holds(camera, target)) return Outcome::NewImage;
    if (!images.oldImage.empty() && holds(camera, images.oldImage)) return Outcome::OldImage;
    if (!marked(flash)) return Outcome::Empty;
    const bool stringWrite = path == Path::SerialSet || path == Path::ManufacturerSet;
    if (stringWrite && unsealedTable(flash, start)) return Outcome::Empty;
    return Outcome::Corrupt;
}

// The burn the line gives a camera left empty: it must put the whole image in. A flash the library's own
// protect left locked in a way it cannot lift is refused unchanged; the bench clears its status register
// and the burn must then go through.
void burnAgain(camsim::Camera& camera, const StartState& state, const Bytes& image, Tally& tally) {
    const Bytes left = camera.flash().contents();
    if (burn(image) && holds(camera, image)) {
        ++tally.reburnt;
        return;
    }
    const std::uint8_t status = camera.flash().statusRegister();
    const bool unliftable = state.pinMode == 0 || (!state.wpHigh && (status & kStatusWriteDisable) != 0);
    const bool locked = unliftable && camera.flash().contents() == left && (status & kBlockProtectBits) != 0;
    if (locked) {
        camera.flash().setStatusRegister(0x00);
        if (burn(image) && holds(camera, image)) {
            ++tally.reburnt;
            ++tally.reburntAfterBench;
            return;
        }
    }
    ++tally.notReburnable;
}

// A string write tried again over a table a cut left unsealed must refuse it with the flash unchanged, or
// end with the new image; writing the damaged sectors back under a fresh CRC would seal the damage.
void retryString(Path path, camsim::Camera& camera, const Images& images, Tally& tally) {
    const Bytes left = camera.flash().contents();
    const bool ok = run(path, images);
    const bool sound = ok ? holds(camera, targetOf(path, images)) : camera.flash().contents() == left;
    if (!sound) ++tally.notReburnable;
}

struct Cut {
    Fault fault = Fault::FailedTransfer;
    std::uint64_t at = 0; // 0: no fault
};

struct Run {
    Outcome outcome;
    std::uint64_t transfers;
};

// One call on a freshly plugged camera, hit by `cut`, judged into `tally`; then, where it left the flash
// empty, the burn that follows on the line. `refusedUncut`: the same call without a fault is refused, so a
// fault must not let it change anything.
Run runFromStart(Path path, const StartState& state, const camsim::CameraConfig& config, const Images& images,
                 const Options& options, Cut cut, bool refusedUncut, Tally& tally) {
    camsim::Camera& camera = plugIn(config, options.transport);
    const Bytes start = camera.flash().contents();
    const std::uint64_t before = camera.counters().transfers;
    if (cut.at != 0) {
        const std::uint64_t at = before + cut.at;
        switch (cut.fault) {
        case Fault::FailedTransfer:
            camera.faults().failTransfer = at;
            break;
        case Fault::Unplug:
            camera.faults().unplugAtTransfer = at;
            break;
        case Fault::ShortReply:
            camera.faults().shortFilterReplies[at] = 0;
            break;
        }
    }
    const bool ok = run(path, images);
    const std::uint64_t transfers = camera.counters().transfers - before;
    camera.faults() = {};
    if (cut.at != 0 && cut.fault == Fault::Unplug) {
        UnInitialize_DriverInterface();
        camera.plugIn();
        open(options.transport);
    }
    const Outcome outcome = classify(path, camera, start, images, ok, cut.at != 0);
    tally.add(outcome);
    if (refusedUncut) {
        if (outcome != Outcome::Refused && outcome != Outcome::Untouched) ++tally.strayChanges;
    } else if (outcome == Outcome::Empty) {
        if (path == Path::SerialSet || path == Path::ManufacturerSet)
            retryString(path, camera, images, tally);
        burnAgain(camera, state, path == Path::Erase ? images.burnImage : targetOf(path, images), tally);
    }
    return {outcome, transfers};
}

double secondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

} // namespace

std::vector<std::uint64_t> cutPoints(std::uint64_t transfers, const FaultPlan& plan, std::uint64_t phase) {
    const std::uint64_t stride =
        std::max<std::uint64_t>(plan.points ? transfers / plan.points : plan.stride, 1);
    std::vector<std::uint64_t> points;
    if (transfers == 0) return points;
    points.push_back(1);
    for (std::uint64_t k = 1 + phase % stride; k < transfers; k += stride)
        if (k > 1) points.push_back(k);
    if (transfers > 1) points.push_back(transfers);
    return points;
}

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

const char* pathName(Path path) {
    static constexpr const char* kNames[] = {"burn", "erase", "serial-number write", "manufacturer write"};
    return kNames[static_cast<std::size_t>(path)];
}

const char* transportName(Transport transport) {
    static constexpr const char* kNames[] = {"XU6", "8-byte", "filter driver"};
    return kNames[static_cast<std::size_t>(transport)];
}

const char* faultName(Fault fault) {
    static constexpr const char* kNames[] = {"failed transfer", "unplug", "short byte count"};
    return kNames[static_cast<std::size_t>(fault)];
}

bool StateResult::passes() const {
    for (const PathResult& p : paths) {
        const Outcome done = p.path == Path::Erase ? Outcome::Empty : Outcome::NewImage;
        if (p.uncut != done && p.uncut != Outcome::Refused) return false;
        if (!p.uncutTally.passes()) return false;
        for (const Tally& t : p.cuts)
            if (!t.passes()) return false;
    }
    return true;
}

const PathResult& StateResult::of(Path path) const {
    return *std::find_if(paths.begin(), paths.end(), [path](const PathResult& p) { return p.path == path; });
}

StateResult sweepState(const StartState& state, const Options& options) {
    const Images images = buildImages(state, options);
    const camsim::CameraConfig config = cameraFor(state, images, options.transport);
    StateResult result;
    result.state = state;
    for (const PathPlan& pathPlan : options.paths) {
        const Path path = pathPlan.path;
        PathResult p;
        p.path = path;
        auto began = std::chrono::steady_clock::now();
        const Run uncut = runFromStart(path, state, config, images, options, {}, false, p.uncutTally);
        p.uncutTally.seconds = secondsSince(began);
        p.uncut = uncut.outcome;
        p.transfers = uncut.transfers;
        for (const FaultPlan& plan : pathPlan.faults) {
            Tally tally;
            began = std::chrono::steady_clock::now();
            for (std::uint64_t at : cutPoints(p.transfers, plan, options.phase))
                runFromStart(path, state, config, images, options, {plan.fault, at},
                             p.uncut == Outcome::Refused, tally);
            tally.seconds = secondsSince(began);
            p.cuts.push_back(tally);
        }
        result.paths.push_back(p);
    }
    UnInitialize_DriverInterface();
    return result;
}

} // namespace fwsweep
