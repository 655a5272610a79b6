#include "fwsweep/otp_cuts.h"

#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashcore.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fwsweep {

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t kCodeEnd = 0x6E00; // the image builder's long layout: calibration ends here

Bytes otpImage(const std::string& serial, unsigned char codeByte) {
    camsim::ImageDescription d;
    d.chip = "T415M";
    d.size = 0x8000;
    d.serialNumber = serial;
    Bytes image = camsim::buildImage(d);
    std::fill(image.begin() + kCodeEnd, image.end(), 0);
    image[0x1000] = codeByte; // code blocks 8 and 20
    image[0x2800] = codeByte;
    return image;
}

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
    return Initialize_DriverInterface(0, false) > 0 && IsOTPMode();
}

bool burn(const Bytes& image, bool bisr) {
    OTP_SetRemappingcoverBISR(bisr);
    Bytes copy = image;
    return BurnBinFileAndStringToDevice(copy.data(), static_cast<fw_ulong>(copy.size()), nullptr, 0, 0,
                                        nullptr);
}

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
        const std::size_t at = 0x8000 + 109 + 3 * slot;
        n += (cells[at] | cells[at + 1] | cells[at + 2]) != 0;
    }
    return n;
}

bool marked(camsim::Camera& c) {
    const std::vector<std::uint8_t> main = c.otp()->mainArray();
    return std::memcmp(main.data() + 0x160, "tSec", 4) == 0;
}

} // namespace

bool OtpSweepResult::passes() const {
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
        if (!open() || !burn(oldImage, false)) return r;
        UnInitialize_DriverInterface();
        start = c.otp()->cells();
    }
    {
        camsim::Camera& c = camera(start);
        if (!open()) return r;
        const std::uint64_t before = c.counters().transfers;
        r.uncutOk = burn(newImage, bisr) && boots(c, newImage) && marked(c);
        r.transfers = c.counters().transfers - before;
        UnInitialize_DriverInterface();
    }
    for (std::uint64_t k = 1; k <= r.transfers;
         k = k + stride > r.transfers && k != r.transfers ? r.transfers : k + stride) {
        camsim::Camera& c = camera(start);
        if (!open()) return r;
        c.faults().unplugAtTransfer = c.counters().transfers + k;
        const bool ok = burn(newImage, bisr);
        c.faults().unplugAtTransfer = 0;
        UnInitialize_DriverInterface();
        c.plugIn();
        ++r.cuts;
        OtpOutcome outcome;
        const bool marker = marked(c);
        if (ok && !(marker && boots(c, newImage))) ++r.falseSuccess;
        if (c.otp()->cells() ==
            (start.empty() ? std::vector<std::uint8_t>(c.otp()->cells().size(), 0) : start))
            outcome = rewrite ? OtpOutcome::OldImage : OtpOutcome::Blank;
        else if (marker && boots(c, newImage))
            outcome = OtpOutcome::NewImage;
        else if (marker && rewrite && boots(c, oldImage))
            outcome = OtpOutcome::OldImage;
        else if (marker) {
            outcome = OtpOutcome::Corrupt;
            ++r.wrongMarker;
        } else {
            const std::uint64_t needed = conflictingBlocks(c, newImage);
            const std::vector<std::uint32_t> before = placement(c);
            const bool resumed = open() && burn(newImage, bisr);
            UnInitialize_DriverInterface();
            outcome =
                resumed && marked(c) && boots(c, newImage) ? OtpOutcome::Resumable : OtpOutcome::Corrupt;
            // The blocks the resume moved: every other block was continued where it was.
            const std::vector<std::uint32_t> after = placement(c);
            std::uint64_t moved = 0;
            for (std::size_t block = 0; block < after.size(); ++block)
                moved += after[block] != before[block];
            r.resumeDefectRecords += defectRecords(c);
            r.resumeBlocksNeeded += needed;
            r.resumeBlocksUsed += moved;
            if (moved > needed) ++r.resumeOveruse;
        }
        ++r.outcomes[static_cast<std::size_t>(outcome)];
    }
    OTP_SetRemappingcoverBISR(false);
    return r;
}

std::string resumeFigure(const OtpSweepResult& r) {
    char text[64];
    if (r.resumeBlocksNeeded == 0)
        std::snprintf(text, sizeof text, "%llu / 0", static_cast<unsigned long long>(r.resumeBlocksUsed));
    else
        std::snprintf(text, sizeof text, "%llu / %llu = %.2f",
                      static_cast<unsigned long long>(r.resumeBlocksUsed),
                      static_cast<unsigned long long>(r.resumeBlocksNeeded),
                      static_cast<double>(r.resumeBlocksUsed) / static_cast<double>(r.resumeBlocksNeeded));
    return text;
}

void printOtpTable(std::FILE* out, const OtpSweepResult* results, std::size_t count) {
    std::fprintf(
        out, "| write | transfers | cuts | blank | old image | new image | refused, resumable | corrupt | "
             "\"tSec\" over a wrong image | false success | resume: blocks moved / blocks conflicting | "
             "resume: defect records |\n");
    std::fprintf(out, "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < count; ++i) {
        const OtpSweepResult& r = results[i];
        const auto n = [&](OtpOutcome o) {
            return static_cast<unsigned long long>(r.outcomes[static_cast<std::size_t>(o)]);
        };
        std::fprintf(
            out, "| %s%s | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %s | %llu |\n",
            r.name.c_str(), r.uncutOk ? "" : " (uncut write FAILED)",
            static_cast<unsigned long long>(r.transfers), static_cast<unsigned long long>(r.cuts),
            n(OtpOutcome::Blank), n(OtpOutcome::OldImage), n(OtpOutcome::NewImage), n(OtpOutcome::Resumable),
            n(OtpOutcome::Corrupt), static_cast<unsigned long long>(r.wrongMarker),
            static_cast<unsigned long long>(r.falseSuccess), resumeFigure(r).c_str(),
            static_cast<unsigned long long>(r.resumeDefectRecords));
    }
}

} // namespace fwsweep
