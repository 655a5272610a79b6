// Power cuts during OTP writes on a virtual camera running from OTP: a first write into a blank OTP and a
// rewrite that changes blocks of a complete image, each cut at transfer after transfer. After every cut the
// camera powers up again and is opened anew; what it holds is classified:
//   blank       the OTP cells are as they were before the write (a blank OTP)
//   old image   the camera boots the old image ("tSec" over the old contents)
//   new image   the camera boots the new image
//   resumable   no presence marker (the camera refuses to boot it), and a second write of the new image
//               completes with the new image
//   corrupt     "tSec" over contents that are neither image, or no marker and a second write that fails
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fwsweep {

enum class OtpOutcome { Blank, OldImage, NewImage, Resumable, Corrupt };
inline constexpr std::size_t kOtpOutcomes = 5;

struct OtpSweepResult {
    std::string name;
    std::uint64_t transfers = 0; // of the uncut write
    std::uint64_t cuts = 0;
    std::array<std::uint64_t, kOtpOutcomes> outcomes{};
    std::uint64_t wrongMarker = 0;  // "tSec" over a wrong image: must stay 0
    std::uint64_t falseSuccess = 0; // the write reported success without the new image
    // Over the resumed writes: blocks a resume placed anew, blocks whose content conflicted bit-wise with the
    // image (those that must move), and resumes that moved a block without a conflict (must stay 0).
    std::uint64_t resumeBlocksUsed = 0;
    std::uint64_t resumeBlocksNeeded = 0;
    std::uint64_t resumeOveruse = 0;
    // Defect records the resumed writes left (the camera has no defective cell: must stay 0).
    std::uint64_t resumeDefectRecords = 0;
    bool uncutOk = false;
    bool passes() const;
};

// `rewrite`: the OTP holds a complete old image and the new one changes four blocks of it (the parameter
// table with a new serial number, its CRC block, two code blocks); otherwise the OTP is blank. A cut every
// `stride` transfers. `bisr`: remap-cover-BISR is switched on before the write and before its resume (a
// rewrite's own planning switches it off: it serves first and resumed writes only).
OtpSweepResult sweepOtpCuts(bool rewrite, std::uint64_t stride, bool bisr = false);

// Power cuts during resumes: a first write into a blank OTP cut every `stride` transfers; each cut that left
// no presence marker is resumed, and that resume cut at `resumePoints` points spread over it. Blank here
// means the OTP as the first cut left it; "resumable", that a further write completed the image.
OtpSweepResult sweepOtpResumeCuts(std::uint64_t stride, std::uint64_t resumePoints);

// "used / needed = ratio" of the resumed writes.
std::string resumeFigure(const OtpSweepResult& r);

} // namespace fwsweep
