// The OTP spare header over arbitrary bytes, as flashcore reads it from an OTP camera: its remap entries
// and defect records, with the main array they describe, then one 512-byte block write planned from them.
// Input: the block to write (u8, modulo 64), the 128 spare bytes, then the main array (zero past the input,
// as blank cells read).
#include "camsim/world.h"
#include "flashcore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kMainSize = 0x8000;
constexpr std::size_t kSpareSize = 128;
constexpr int kOtpFamily = 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned block = data[0] % 64;
    std::vector<std::uint8_t> spare(kSpareSize, 0), main(kMainSize, 0);
    std::copy_n(data + 1, std::min(size - 1, kSpareSize), spare.begin());
    if (size > 1 + kSpareSize)
        std::copy_n(data + 1 + kSpareSize, std::min(size - 1 - kSpareSize, kMainSize), main.begin());

    camsim::World& world = camsim::World::global();
    world.clear();
    camsim::CameraConfig config;
    config.family = kOtpFamily;
    config.otp = true;
    config.registerMap = 'A';
    config.otpContent = main;
    config.otpContent.insert(config.otpContent.end(), spare.begin(), spare.end());
    world.attach(config).setLogging(false);

    IsNeedOTPcheck(true);
    if (Initialize_DriverInterface(0, true) > 0) {
        int freeBytes = 0;
        char status = 0;
        OTPGetFreeSize(&freeBytes);
        OTPGetStatus(&status, &freeBytes);
        int report[20];
        GetOTPReport(report);
        if (report[0] < 0 || report[0] > 19) __builtin_trap(); // the count of the bit addresses that follow
        std::vector<unsigned char> piece(512, 0x5A);
        unsigned result = 0;
        OTPWrite(block * 512, piece.data(), static_cast<unsigned>(piece.size()), &result);
    }
    UnInitialize_DriverInterface();
    return 0;
}
