/*
 * Runs power-cut sweeps over OTP writes on a simulated camera and judges each run from the OTP
 * cells. Each run rebuilds the global world with one camera (camera), opens the driver in OTP mode
 * (open) and burns an image (burn) with an unplug armed at a chosen transfer. It then closes the
 * driver and powers the camera up again before reading it. judgeCut sorts what the cut left; a cut
 * with no "tSec" marker goes to resume, which burns the new image again and compares the blocks it
 * moved with the blocks that had to move. All counts land in one OtpSweepResult that the two
 * sweeps fill and return.
 */
#include "fwsweep/otp_cuts.h"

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
// With 512-byte blocks this gives 55 code blocks (0x6E00 / 512), numbered 0 to 54, for placement
// and conflictingBlocks.
constexpr std::size_t kCodeEnd = 0x6E00; // the image builder's long layout: calibration ends here

// Two images built this way differ in the serial number and in the byte at offsets 0x1000 and
// 0x2800. The sweeps use 0x11 for the old image and 0x33 for the new one.
Bytes otpImage(const std::string& serial, unsigned char codeByte) {
    camsim::ImageDescription d;
    d.chip = "T415M";
    d.size = 0x8000;
    d.serialNumber = serial;
    Bytes image = camsim::buildImage(d);
    // Every byte from kCodeEnd to 0x8000 is zeroed; boots and conflictingBlocks read only below
    // kCodeEnd.
    std::fill(image.begin() + kCodeEnd, image.end(), 0);
    // 0x1000 / 512 = 8 and 0x2800 / 512 = 20.
    image[0x1000] = codeByte; // code blocks 8 and 20
    image[0x2800] = codeByte;
    return image;
}

// Clears the global world first, so every earlier camera is gone. An empty `cells` gives a blank
// OTP.
camsim::Camera& camera(const std::vector<std::uint8_t>& cells) {
    camsim::World& world = camsim::World::global();
    world.clear();
    camsim::CameraConfig config;
    config.family = 10;
    config.registerMap = 'A';
    config.otp = true;
    config.otpContent = cells;
    camsim::Camera& c = world.attach(config);
    c.setLogging(false);
    return c;
}

bool open() {
    EnableModeXU6(false);
    IsUseFilterDriver(false);
    IsNeedOTPcheck(true);
    // Fails both when the driver finds no device and when the device it opens is not in OTP mode.
    return Initialize_DriverInterface(0, false) > 0 && IsOTPMode();
}

bool burn(const Bytes& image, bool bisr) {
    // The switch is set again on every burn, so a resume uses the same setting as the write it
    // continues.
    OTP_SetRemappingcoverBISR(bisr);
    // The call takes a non-const buffer, so it gets a copy and the caller's const image stays as
    // it is.
    Bytes copy = image;
    return BurnBinFileAndStringToDevice(copy.data(), static_cast<fw_ulong>(copy.size()), nullptr, 0, 0,
                                        nullptr);
}

// Compares only the first kCodeEnd bytes, so the main array must be at least that long.
bool boots(camsim::Camera& c, const Bytes& image) {
    const std::vector<std::uint8_t> main = c.otp()->mainArray();
    return std::equal(image.begin(), image.begin() + kCodeEnd, main.begin());
}

// The code blocks whose content conflicts bit-wise with the image (a bit set that the image has clear):
// they cannot be continued in place and need a fresh block.
std::uint64_t conflictingBlocks(camsim::Camera& c, const Bytes& image) {
    const std::vector<std::uint8_t> main = c.otp()->mainArray();
    std::uint64_t n = 0;
    for (std::size_t block = 0; block * 512 < kCodeEnd; ++block) {
        bool conflict = false;
        for (std::size_t i = block * 512; i < (block + 1) * 512; ++i)
            conflict = conflict || (main[i] & ~image[i]) != 0;
        n += conflict;
    }
    return n;
}

std::vector<std::uint32_t> placement(camsim::Camera& c) {
    std::vector<std::uint32_t> physical;
    for (std::uint32_t block = 0; block * 512 < kCodeEnd; ++block)
        physical.push_back(c.otp()->physicalBlock(block));
    return physical;
}

// The defect record slots of the spare area that hold a record.
std::uint64_t defectRecords(camsim::Camera& c) {
    const std::vector<std::uint8_t>& cells = c.otp()->cells();
    std::uint64_t n = 0;
    for (std::size_t slot = 0; slot < 6; ++slot) {
        // Slot 0 starts at 0x806D and slot 5 at 0x807C. A slot counts when any of its three bytes
        // is nonzero.
        const std::size_t at = 0x8000 + 109 + 3 * slot;
        n += (cells[at] | cells[at + 1] | cells[at + 2]) != 0;
    }
    return n;
}

bool marked(camsim::Camera& c) {
    const std::vector<std::uint8_t> main = c.otp()->mainArray();
    // Reads the marker from the main array at 0x160.
    return std::memcmp(main.data() + 0x160, "tSec", 4) == 0;
}

// A camera a cut left without a presence marker, written again: the resume must end with the new image.
// Counts the blocks it moved against the blocks whose content conflicted with the image.
OtpOutcome resume(camsim::Camera& c, const Bytes& newImage, bool bisr, OtpSweepResult& r) {
    // Both needed and before are taken on the OTP as the cut left it, before the resume writes
    // anything.
    const std::uint64_t needed = conflictingBlocks(c, newImage);
    const std::vector<std::uint32_t> before = placement(c);
    const bool resumed = open() && burn(newImage, bisr);
    // The driver is closed before the OTP is inspected, whether or not open succeeded.
    UnInitialize_DriverInterface();
    const OtpOutcome outcome =
        resumed && marked(c) && boots(c, newImage) ? OtpOutcome::Resumable : OtpOutcome::Corrupt;
    // The blocks the resume moved: every other block was continued where it was.
    const std::vector<std::uint32_t> after = placement(c);
    std::uint64_t moved = 0;
    for (std::size_t block = 0; block < after.size(); ++block)
        moved += after[block] != before[block];
    // Counts every record in the spare area after the resume, including any a cut had already
    // left.
    r.resumeDefectRecords += defectRecords(c);
    r.resumeBlocksNeeded += needed;
    r.resumeBlocksUsed += moved;
    // A resume counts as overuse only when it moved more blocks than had conflicts. Fewer moves
    // are not flagged here; they show up in boots instead.
    if (moved > needed) ++r.resumeOveruse;
    return outcome;
}

// What a cut write left on the powered-up camera `c`: the OTP as it was (`asItWas`, counted as `unchanged`),
// the new image, the old one (when there is one), a marker over a wrong image, or no marker: resumed.
OtpOutcome judgeCut(camsim::Camera& c, const std::vector<std::uint8_t>& asItWas, OtpOutcome unchanged,
                    const Bytes* oldImage, const Bytes& newImage, bool ok, bool bisr, OtpSweepResult& r) {
    // falseSuccess is checked before anything else, so it counts a reported success even when the
    // OTP ends unchanged.
    ++r.cuts;
    const bool marker = marked(c);
    if (ok && !(marker && boots(c, newImage))) ++r.falseSuccess;
    // Checked first: an OTP byte for byte as it was is `unchanged` whatever its marker says.
    if (c.otp()->cells() == asItWas) return unchanged;
    if (marker && boots(c, newImage)) return OtpOutcome::NewImage;
    if (marker && oldImage && boots(c, *oldImage)) return OtpOutcome::OldImage;
    if (marker) {
        ++r.wrongMarker;
        return OtpOutcome::Corrupt;
    }
    // No marker but changed cells: the write is resumed, and the resume's result decides between
    // Resumable and Corrupt.
    return resume(c, newImage, bisr, r);
}

} // namespace

bool OtpSweepResult::passes() const {
    // The resume block counts themselves are not part of the verdict; only resumeOveruse is.
    return uncutOk && wrongMarker == 0 && falseSuccess == 0 && resumeOveruse == 0 &&
           resumeDefectRecords == 0 && outcomes[static_cast<std::size_t>(OtpOutcome::Corrupt)] == 0;
}

OtpSweepResult sweepOtpCuts(bool rewrite, std::uint64_t stride, bool bisr) {
    OtpSweepResult r;
    r.name = rewrite ? "rewrite changing 4 blocks" : "first write into blank OTP";
    if (bisr) r.name += ", remap-cover-BISR";
    const Bytes oldImage = otpImage("OLD-0001", 0x11);
    const Bytes newImage = otpImage("NEW-0002", 0x33);

    std::vector<std::uint8_t> start; // blank
    if (rewrite) {
        camsim::Camera& c = camera({});
        // The old image is always burnt without BISR. Its cells become the start state of every
        // run in a rewrite sweep.
        if (!open() || !burn(oldImage, false)) return r;
        UnInitialize_DriverInterface();
        start = c.otp()->cells();
    }
    {
        camsim::Camera& c = camera(start);
        if (!open()) return r;
        const std::uint64_t before = c.counters().transfers;
        // The uncut run also sets r.transfers, the number of cut points the loop below walks
        // through.
        r.uncutOk = burn(newImage, bisr) && boots(c, newImage) && marked(c);
        r.transfers = c.counters().transfers - before;
        UnInitialize_DriverInterface();
    }
    for (std::uint64_t k = 1; k <= r.transfers;
         k = k + stride > r.transfers && k != r.transfers ? r.transfers : k + stride) {
        camsim::Camera& c = camera(start);
        if (!open()) return r;
        // The counter is absolute, so the cut offset is added to what open already spent.
        c.faults().unplugAtTransfer = c.counters().transfers + k;
        const bool ok = burn(newImage, bisr);
        c.faults().unplugAtTransfer = 0;
        UnInitialize_DriverInterface();
        // Powers the camera up again after the unplug, so the judging below reads it as a fresh
        // start.
        c.plugIn();
        const std::vector<std::uint8_t> asItWas =
            start.empty() ? std::vector<std::uint8_t>(c.otp()->cells().size(), 0) : start;
        const OtpOutcome outcome = judgeCut(c, asItWas, rewrite ? OtpOutcome::OldImage : OtpOutcome::Blank,
                                            rewrite ? &oldImage : nullptr, newImage, ok, bisr, r);
        ++r.outcomes[static_cast<std::size_t>(outcome)];
    }
    // Turns the library's BISR switch off so a later sweep does not inherit it.
    OTP_SetRemappingcoverBISR(false);
    return r;
}

OtpSweepResult sweepOtpResumeCuts(std::uint64_t stride, std::uint64_t resumePoints) {
    OtpSweepResult r;
    r.name = "resume of a cut first write";
    const Bytes newImage = otpImage("NEW-0002", 0x33);
    std::uint64_t firstTransfers = 0;
    {
        camsim::Camera& c = camera({});
        if (!open()) return r;
        const std::uint64_t before = c.counters().transfers;
        if (!burn(newImage, false)) return r;
        firstTransfers = c.counters().transfers - before;
        UnInitialize_DriverInterface();
    }
    r.uncutOk = true;
    // Unlike sweepOtpCuts, there is no cut at transfer 1 or at the last transfer: the cuts fall at
    // stride, 2·stride, and so on, below firstTransfers.
    for (std::uint64_t k = stride; k < firstTransfers; k += stride) {
        camsim::Camera& first = camera({});
        if (!open()) return r;
        first.faults().unplugAtTransfer = first.counters().transfers + k;
        burn(newImage, false);
        first.faults().unplugAtTransfer = 0;
        UnInitialize_DriverInterface();
        first.plugIn();
        // A cut that left the marker has nothing to resume, so it adds nothing to the result.
        if (marked(first)) continue; // only a cut that leaves a write to resume
        const std::vector<std::uint8_t> cut = first.otp()->cells();

        camsim::Camera& uncut = camera(cut);
        if (!open()) return r;
        const std::uint64_t start = uncut.counters().transfers;
        // ANDed over every cut, so a single failed uncut resume fails the whole sweep.
        r.uncutOk = r.uncutOk && burn(newImage, false) && marked(uncut) && boots(uncut, newImage);
        const std::uint64_t transfers = uncut.counters().transfers - start;
        UnInitialize_DriverInterface();
        // r.transfers holds the longest uncut resume seen.
        r.transfers = std::max(r.transfers, transfers);

        const std::uint64_t step =
            std::max<std::uint64_t>(transfers / std::max<std::uint64_t>(resumePoints, 1), 1);
        for (std::uint64_t j = 1; j <= transfers; j += step) {
            camsim::Camera& c = camera(cut);
            if (!open()) return r;
            c.faults().unplugAtTransfer = c.counters().transfers + j;
            const bool ok = burn(newImage, false);
            c.faults().unplugAtTransfer = 0;
            UnInitialize_DriverInterface();
            c.plugIn();
            // Here "unchanged" means the OTP as the first cut left it, reported as Blank.
            const OtpOutcome outcome = judgeCut(c, cut, OtpOutcome::Blank, nullptr, newImage, ok, false, r);
            ++r.outcomes[static_cast<std::size_t>(outcome)];
        }
    }
    UnInitialize_DriverInterface();
    return r;
}

std::string resumeFigure(const OtpSweepResult& r) {
    char text[64];
    // With nothing needed there is no ratio: 3 used gives "3 / 0". Otherwise 5 over 4 gives "5 / 4
    // = 1.25".
    if (r.resumeBlocksNeeded == 0)
        std::snprintf(text, sizeof text, "%llu / 0", static_cast<unsigned long long>(r.resumeBlocksUsed));
    else
        std::snprintf(text, sizeof text, "%llu / %llu = %.2f",
                      static_cast<unsigned long long>(r.resumeBlocksUsed),
                      static_cast<unsigned long long>(r.resumeBlocksNeeded),
                      static_cast<double>(r.resumeBlocksUsed) / static_cast<double>(r.resumeBlocksNeeded));
    return text;
}

} // namespace fwsweep
