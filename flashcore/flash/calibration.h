// Calibration data. On T460M controllers a factory measures each camera and keeps the result in the
// calibration region of its firmware (region 3 of the long layout), framed by a start and an end pattern;
// before a new image is burnt the camera's calibration block is moved into it and the region's CRC at CRC
// block + 18 refreshed. On T410M to T445M controllers (ChipTable rows 0 to 5) calibration values live in
// controller registers and are captured into records of a parameter table.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace flashcore {

inline constexpr std::array<std::uint8_t, 12> kCalibStartPattern = {0x42, 0x00, 0x04, 0x00, 0x42, 0x57,
                                                                    0x7F, 0x40, 0x42, 0x58, 0xFF, 0x00};
inline constexpr std::array<std::uint8_t, 16> kCalibEndPattern = {
    0x42, 0x00, 0x02, 0x02, 0x42, 0x00, 0x04, 0x04, 0x42, 0x00, 0x01, 0x01, 0x42, 0x00, 0x40, 0x40};

using CalibrationPattern = std::span<const std::uint8_t>;

// Calibration region fields: the header byte (38 or more in a region the firmware takes) and the offset of
// the data area, big-endian, at region + 77.
inline constexpr std::uint32_t kCalibrationRegionStartOffset = 0x017F;
inline constexpr std::uint32_t kCalibrationRegionLengthOffset = 0x0183;
inline constexpr std::uint8_t kLowestCalibrationHeader = 38;
inline constexpr std::uint32_t kCalibrationDataOffsetField = 77;

// The camera's data area is scanned into a work buffer of this size; a larger one is refused.
inline constexpr std::uint32_t kCalibrationWorkBufferSize = 256 * 1024;

// The first position in `window` (n bytes) where `pattern` lies whole; 0 when it lies nowhere or first at
// position 0, which counts as not found.
std::uint32_t findCalibrationPattern(const std::uint8_t* window, std::uint64_t n, CalibrationPattern pattern);

// Whether slot 0 holds a T460M controller (variant 1, signature byte 6 'F'), the one that keeps calibration
// data in its firmware.
bool calibrationChip();

// Images without a length: the image must hold its header and the calibration region the header names.
// The check is true when `pattern` lies whole inside that region at `offset`; the search returns the image
// offset of the first pattern in the region's data area, 0 when there is none.
bool checkImageCalibrationPattern(const std::uint8_t* image, std::uint32_t offset,
                                  CalibrationPattern pattern);
std::uint32_t findImageCalibrationPattern(const std::uint8_t* image, CalibrationPattern pattern);

// Where the patterns lie: hints on entry (0 or an earlier result), results on exit. A position confirmed
// stays even when a later step fails; a hint the scan could not confirm is cleared to 0.
struct CalibrationPositions {
    std::uint32_t imageStart = 0;
    std::uint32_t imageEnd = 0;
    std::uint32_t deviceStart = 0;
    std::uint32_t deviceEnd = 0;
};

// Copies the calibration block of the camera on slot 0 (read from its flash in pieces of `chunk` bytes,
// stopping once both patterns are found) over the image's block and refreshes the region's CRC. True with
// the image unchanged when the camera holds no firmware. The camera's block must fit the room the image's
// block and end pattern take; a shorter one is followed by its end pattern and erased bytes up to the end
// of the image's old end pattern. Refused, with the image unchanged: chunk 0, a camera data area larger
// than the work buffer, a region, data area or CRC word outside the image.
bool reserveCalibration(std::uint8_t* image, std::uint32_t length, CalibrationPositions& positions,
                        std::uint32_t chunk);

// Captures the calibration registers of a T410M to T445M controller into the records at 0x380 to 0x3C8 of
// `table` (which must hold 0x3C9 bytes). False, with the table unchanged, for another controller, a slot not
// open or a register that cannot be read.
bool processLcParam(int slot, std::uint8_t* table);

} // namespace flashcore
