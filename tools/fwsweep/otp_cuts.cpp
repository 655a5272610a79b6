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

bool burn(const Bytes& image) {
    Bytes copy = image;
    return BurnBinFileAndStringToDevice(copy.data(), static_cast<fw_ulong>(copy.size()), nullptr, 0, 0,
                                        nullptr);
}

bool boots(camsim::Camera& c, const Bytes& image) {
    const std::vector<std::uint8_t> main = c.otp()->mainArray();
    return std::equal(image.begin(), image.begin() + kCodeEnd, main.begin());
}

bool marked(camsim::Camera& c) {
    const std::vector<std::uint8_t> main = c.otp()->mainArray();
    return std::memcmp(main.data() + 0x160, "tSec", 4) == 0;
}

} // namespace

bool OtpSweepResult::passes() const {
    return uncutOk && wrongMarker == 0 && falseSuccess == 0 &&
           outcomes[static_cast<std::size_t>(OtpOutcome::Corrupt)] == 0;
}

OtpSweepResult sweepOtpCuts(bool rewrite, std::uint64_t stride) {
    OtpSweepResult r;
    r.name = rewrite ? "rewrite changing 4 blocks" : "first write into blank OTP";
    const Bytes oldImage = otpImage("OLD-0001", 0x11);
    const Bytes newImage = otpImage("NEW-0002", 0x33);

    std::vector<std::uint8_t> start; // blank
    if (rewrite) {
        camsim::Camera& c = camera({});
        if (!open() || !burn(oldImage)) return r;
        UnInitialize_DriverInterface();
        start = c.otp()->cells();
    }
    {
        camsim::Camera& c = camera(start);
        if (!open()) return r;
        const std::uint64_t before = c.counters().transfers;
        r.uncutOk = burn(newImage) && boots(c, newImage) && marked(c);
        r.transfers = c.counters().transfers - before;
        UnInitialize_DriverInterface();
    }
    for (std::uint64_t k = 1; k <= r.transfers;
         k = k + stride > r.transfers && k != r.transfers ? r.transfers : k + stride) {
        camsim::Camera& c = camera(start);
        if (!open()) return r;
        c.faults().unplugAtTransfer = c.counters().transfers + k;
        const bool ok = burn(newImage);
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
            const bool resumed = open() && burn(newImage);
            UnInitialize_DriverInterface();
            outcome =
                resumed && marked(c) && boots(c, newImage) ? OtpOutcome::Resumable : OtpOutcome::Corrupt;
        }
        ++r.outcomes[static_cast<std::size_t>(outcome)];
    }
    return r;
}

void printOtpTable(std::FILE* out, const OtpSweepResult* results, std::size_t count) {
    std::fprintf(
        out, "| write | transfers | cuts | blank | old image | new image | refused, resumable | corrupt | "
             "\"tSec\" over a wrong image | false success |\n");
    std::fprintf(out, "|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < count; ++i) {
        const OtpSweepResult& r = results[i];
        const auto n = [&](OtpOutcome o) {
            return static_cast<unsigned long long>(r.outcomes[static_cast<std::size_t>(o)]);
        };
        std::fprintf(
            out, "| %s%s | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu |\n", r.name.c_str(),
            r.uncutOk ? "" : " (uncut write FAILED)", static_cast<unsigned long long>(r.transfers),
            static_cast<unsigned long long>(r.cuts), n(OtpOutcome::Blank), n(OtpOutcome::OldImage),
            n(OtpOutcome::NewImage), n(OtpOutcome::Resumable), n(OtpOutcome::Corrupt),
            static_cast<unsigned long long>(r.wrongMarker), static_cast<unsigned long long>(r.falseSuccess));
    }
}

} // namespace fwsweep
