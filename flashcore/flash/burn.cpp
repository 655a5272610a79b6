#include "flashcore/flash/burn.h"

#include "flashcore/connection/chunked_transfer.h"
#include "flashcore/connection/device_control.h"
#include "flashcore/connection/failure.h"
#include "flashcore/connection/register_access.h"
#include "flashcore/connection/state.h"
#include "flashcore/flash/image_format.h"
#include "flashcore/flash/serial_flash.h"
#include "flashcore/flash/strings.h"
#include "flashcore/flash/write_protect.h"
#include "flashcore/otp/commands.h"
#include "flashcore/otp/otp_state.h"
#include "flashcore/otp/write_engine.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace flashcore {

namespace {

constexpr std::uint32_t kEmptyCheckLength = 80;
constexpr std::uint16_t kNoGpioRegister = 0xFFFF;

// The T430M variant that runs from serial flash (signature byte 6 'F') needs its clock set up before the
// first burn into an empty flash.
bool needsClockSetup(const std::uint8_t* signature) {
    return std::memcmp(signature, "T430", 4) == 0 && signature[5] == 1 && signature[6] == 'F';
}

// After an erase: the presence marker reads erased. A flash that ignored the erase still holds it, and a
// write over it would make the old marker vouch for whatever the flash then holds.
bool presenceMarkerErased() {
    std::uint8_t marker[4] = {};
    if (!reqToDriver(0, kCmdReadFlash, kPresenceMarkerOffset, marker, sizeof marker)) return false;
    return std::all_of(std::begin(marker), std::end(marker), [](std::uint8_t b) { return b == 0xFF; }) ||
           fail(FC_FAIL_ERASE, kPresenceMarkerOffset);
}

// An image that does not fit the flash would wrap around in it, its upper part programmed over its lower. A
// flash whose size cannot be told (an unknown part, or one that does not answer, which the unprotect then
// finds) is burnt as before.
bool fitsFlash(std::uint32_t length) {
    std::uint32_t size = 0;
    return !getSfByteSize(0, &size) || length <= size || fail(FC_FAIL_IMAGE_TOO_LARGE);
}

} // namespace

bool burstDevice() {
    std::uint8_t chipId = 0;
    if (!readRegister(0, kMapSelectRegister, &chipId)) return false;
    std::uint8_t rate = 0;
    if (chipId == 0x72 || chipId == 0x83)
        rate = 0x01;
    else if (chipId == 0x92)
        rate = 0x40;
    else
        return true;
    std::uint8_t current = 0;
    return readRegister(0, mapRegister(kCpuRateEntry), &current) &&
           writeRegister(0, mapRegister(kCpuRateEntry), rate);
}

bool isFirmwareEmpty() {
    std::uint8_t header[kEmptyCheckLength] = {};
    if (!reqToDriver(0, kCmdReadFlash, kPresenceMarkerOffset, header, kEmptyCheckLength)) return true;
    return std::memcmp(header, "tSec", 4) != 0;
}

bool verifyFlash(std::uint32_t base, const std::uint8_t* readBack, const std::uint8_t* expected,
                 std::uint32_t length) {
    const auto differs = std::mismatch(readBack, readBack + length, expected);
    return differs.first == readBack + length ||
           fail(FC_FAIL_VERIFY, base + static_cast<std::uint32_t>(differs.first - readBack));
}

bool otpWriteWhole(std::uint8_t* data, std::uint32_t length) {
    std::uint32_t code = 0;
    return otp::otpWrite(0, data, length, &code) || fail(static_cast<int>(code));
}

bool burnImage(std::uint8_t* image, std::uint32_t length, const char16_t* units, std::uint32_t count,
               std::uint16_t kind, std::uint32_t* protectedOut) {
    if (!image || length == 0) return fail(FC_FAIL_ARGUMENT);
    // The kind is looked at only when there is a string to stamp.
    if (count != 0 && !stampImageString(image, length, units, count, kind)) return false;
    std::uint8_t signature[8];
    if (!getRomVersion(0, signature)) return false;

    // The write-protect configuration travels in the image's parameter table. An image too short for the
    // header fields its layout needs, whose table lies outside it, or that ends before the CRC word of its
    // table (where its layout keeps a CRC block) is refused before anything in the camera is changed.
    ParaTableLocation table;
    if (!locateImageParaTable(image, length, table)) return fail(FC_FAIL_IMAGE_LAYOUT);
    const FlashWindow whole{image, 0, length};
    const std::uint64_t wpAddress = std::uint64_t{table.start} + kWpConfigOffset;
    if (!whole.holds(wpAddress, 1) || !paraTableCrcFits(whole, table)) return fail(FC_FAIL_IMAGE_LAYOUT);
    const std::uint8_t wpConfig = *whole.at(wpAddress);
    const bool otpMode = otp::isOtpMode(0);
    if (otpMode ? length > otp::kMainSize && !fail(FC_FAIL_IMAGE_TOO_LARGE) : !fitsFlash(length))
        return false;

    if (needsClockSetup(signature) && isFirmwareEmpty()) {
        if (!setCpuRate(0, 1) || !setSerialFlashClock(0, 1)) return false;
    }

    // A flash that stays block-protected is refused with its old contents: erased in part (or not at all)
    // and programmed over, it would end up holding a mixture of both images under a valid presence marker.
    std::uint16_t gpioRegister = kNoGpioRegister;
    if (!unprotectForWriting(0, gpioRegister, wpConfig, protectedOut)) return false;
    if (otpMode) {
        // The image goes to the OTP writer as a whole main array, the rest blank as the OTP is, so that the
        // writer compares it inside the image's code: a shorter range would be merged into what the OTP
        // holds and left unwritten. The writer reads back every block it programs.
        std::vector<std::uint8_t> main(otp::kMainSize, 0);
        std::copy(image, image + length, main.begin());
        flashPhase(FC_FLASH_PARTIAL);
        if (!otpWriteWhole(main.data(), otp::kMainSize)) return false;
        flashPhase(FC_FLASH_WRITTEN);
        return setWriteProtect(0, true, gpioRegister, wpConfig, protectedOut);
    }
    burstDevice();
    flashPhase(FC_FLASH_PARTIAL);
    if (!eraseSf(0, protectedOut) || !presenceMarkerErased()) return false;
    burstDevice();
    if (!reqToDriver(0, kCmdWriteFlash, 0, image, length)) return false;
    flashPhase(FC_FLASH_WRITTEN);
    if (!setWriteProtect(0, true, gpioRegister, wpConfig, protectedOut)) return false;

    std::vector<std::uint8_t> readBack(length, 0);
    burstDevice();
    return reqToDriver(0, kCmdReadFlash, 0, readBack.data(), length) &&
           verifyFlash(0, readBack.data(), image, length);
}

bool eraseDeviceFirmware() {
    std::uint32_t wpAddress = 0;
    wpConfigAddressOfDevice(wpAddress);
    std::uint8_t wpConfig = 0;
    if (!reqToDriver(0, kCmdReadFlash, wpAddress, &wpConfig, 1)) return false;
    std::uint16_t gpioRegister = kNoGpioRegister;
    if (!unprotectForWriting(0, gpioRegister, wpConfig, nullptr)) return false;
    flashPhase(FC_FLASH_PARTIAL);
    return eraseSf(0, nullptr) && presenceMarkerErased() &&
           setWriteProtect(0, true, gpioRegister, wpConfig, nullptr);
}

int burnPercent() {
    return state().ctx.burnPercent;
}

} // namespace flashcore
