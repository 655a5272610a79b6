// The burn engine: writes a whole firmware image into the flash of slot 0 between an unprotect and a
// protect, then reads it back and compares; and the small operations around a burn.
#pragma once

#include <cstdint>

namespace flashcore {

// `kind` (with `count` above 0): the string kind whose slot `units` are stamped into first (see strings.h).
// An image larger than the flash (or the OTP) is refused before anything in the camera changes.
bool burnImage(std::uint8_t* image, std::uint32_t length, const char16_t* units, std::uint32_t count,
               std::uint16_t kind, std::uint32_t* protectedOut);
// Compares what was read back from flash address `base` with what was written; records the first
// differing address.
bool verifyFlash(std::uint32_t base, const std::uint8_t* readBack, const std::uint8_t* expected,
                 std::uint32_t length);
// The OTP writer on the main array from address 0, its result code recorded as the reason of a failure.
bool otpWriteWhole(std::uint8_t* data, std::uint32_t length);
// Raises the controller clock on the chips that support it.
bool burstDevice();
// True when the flash holds no complete image (no presence marker), a failed read included.
bool isFirmwareEmpty();
bool eraseDeviceFirmware();
int burnPercent();

} // namespace flashcore
