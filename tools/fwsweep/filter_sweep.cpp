/*
 * Burns a 64 KB new image over an old one through the filter driver, first uncut to count its
 * transfers, then once per transfer with the camera unplugged at that transfer, and once per
 * transfer with only that request failing. Before each run the old image and status register are
 * restored, so every cut starts from the same flash. classify sorts what each run leaves by
 * reading the simulated flash, and any wrong image or false success makes the result 1.
 */
#include "fwsweep/filter_sweep.h"

#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashcore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fwsweep {

namespace {

using Bytes = std::vector<unsigned char>;

// Offset of the four-byte presence marker classify checks; a flash without it there counts as
// empty.
constexpr std::size_t kMarkerOffset = 0x160;

struct FilterTally {
    unsigned long long cuts = 0, completed = 0, newImage = 0, oldImage = 0, empty = 0;
    unsigned long long wrongImages = 0;    // a presence marker over neither the old nor the new image
    unsigned long long falseSuccesses = 0; // the burn reported success without the new image in the flash
};

// The burn call takes a mutable pointer, so it gets a copy and the caller's const image stays as
// it is.
bool burn(const Bytes& image) {
    Bytes copy = image;
    return BurnBinFileAndStringToDevice(copy.data(), static_cast<fw_ulong>(copy.size()), nullptr, 0, 0,
                                        nullptr);
}

// Compares only the first image.size() bytes, so the flash must be at least that large; bytes past
// the image are ignored.
bool holds(const camsim::Camera& camera, const Bytes& image) {
    return std::equal(image.begin(), image.end(), camera.flash().contents().begin());
}

// What the flash holds after a cut, judged from the camera's own flash.
void classify(const camsim::Camera& camera, const Bytes& oldImage, const Bytes& newImage, bool ok,
              FilterTally& t) {
    ++t.cuts;
    // A reported success is only checked against the flash, never classified further.
    if (ok) {
        ++t.completed;
        if (!holds(camera, newImage)) ++t.falseSuccesses;
        return;
    }
    const auto& flash = camera.flash().contents();
    if (holds(camera, newImage)) {
        ++t.newImage;
    } else if (holds(camera, oldImage)) {
        ++t.oldImage;
    } else if (std::memcmp(flash.data() + kMarkerOffset, "tSec", 4) != 0) {
        ++t.empty;
    } else {
        ++t.wrongImages;
    }
}

} // namespace

int sweepFilterDriver() {
    camsim::ImageDescription d;
    d.size = 0x10000;
    d.serialNumber = "OLD-IMAGE";
    const Bytes oldImage = camsim::buildImage(d);
    d.serialNumber = "NEW-IMAGE";
    const Bytes newImage = camsim::buildImage(d);

    camsim::World& world = camsim::World::global();
    world.clear();
    camsim::CameraConfig config;
    config.wpPin = 1;
    config.flash.status = 0x8C;
    config.filterInstance = 1;
    config.firmware = oldImage;
    camsim::Camera& camera = world.attach(config);
    camera.setLogging(false);
    EnableModeXU6(false);
    IsUseFilterDriver(true);
    if (Initialize_DriverInterface(0, false) != 1) return 1;
    // The transfer counter is cumulative, so the uncut burn's count is a difference.
    const std::uint64_t start = camera.counters().transfers;
    if (!burn(newImage) || !holds(camera, newImage)) return 1;
    const std::uint64_t transfers = camera.counters().transfers - start;

    const char* kinds[] = {"unplugged at", "one failed request at"};
    int status = 0;
    for (int kind = 0; kind < 2; ++kind) {
        FilterTally t;
        for (std::uint64_t k = 1; k <= transfers; ++k) {
            std::copy(oldImage.begin(), oldImage.end(), camera.flash().contents().begin());
            camera.flash().setStatusRegister(0x8C);
            // The fault lands on the k-th transfer of the coming burn: with 500 transfers, k runs
            // 1 to 500.
            const std::uint64_t at = camera.counters().transfers + k;
            if (kind == 0) {
                camera.faults().unplugAtTransfer = at;
            } else {
                camera.faults().failTransfer = at;
            }
            const bool ok = burn(newImage);
            // Cleared right away so that neither re-initialization nor the next run is cut by a
            // stale fault.
            camera.faults().unplugAtTransfer = 0;
            camera.faults().failTransfer = 0;
            if (kind == 0) {
                // After an unplug the interface is torn down, the camera plugged back in and the
                // interface opened again, with the same result of 1 that setup required.
                UnInitialize_DriverInterface();
                camera.plugIn();
                if (Initialize_DriverInterface(0, false) != 1) return 1;
            }
            classify(camera, oldImage, newImage, ok, t);
        }
        std::printf("filter driver, 64 KB burn over an old image, %s each of its %llu transfers: %llu "
                    "completed, %llu left the new image, %llu the old one, %llu a flash that reads empty; "
                    "valid-looking wrong images: %llu; successes reported without the image: %llu\n",
                    kinds[kind], static_cast<unsigned long long>(transfers), t.completed, t.newImage,
                    t.oldImage, t.empty, t.wrongImages, t.falseSuccesses);
        if (t.wrongImages + t.falseSuccesses != 0) status = 1;
    }
    UnInitialize_DriverInterface();
    return status;
}

} // namespace fwsweep
