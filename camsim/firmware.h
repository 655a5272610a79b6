// How the controller's boot code reads the firmware in its flash, and the byte layout the image builder
// writes: the image header, where each layout group keeps its parameter table and CRC block, the fields of
// the parameter table, the USB string descriptors in their 64-byte slots and the CRC-16/MODBUS checksum.
#pragma once

#include "camsim/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camsim::firmware {

// Image header.
inline constexpr std::size_t kChipNameOffset = 0x0000;
inline constexpr std::size_t kVersionBlockOffset = 0x0148;
inline constexpr std::size_t kVersionTextOffset = 0x0154;
inline constexpr std::size_t kPresenceMarkerOffset = 0x0160; // "tSec" once an image is complete
inline constexpr std::size_t kTableCountOffset = 0x0164;
inline constexpr std::size_t kTableStrideOffset = 0x0165;      // 16-bit, big-endian
inline constexpr std::size_t kShortStartPageOffset = 0x0168;   // short layout: table start / 256
inline constexpr std::size_t kShortLengthPagesOffset = 0x0169; // table length / 256
inline constexpr std::size_t kShortCrcPageOffset = 0x016E;     // CRC block / 256
inline constexpr std::size_t kLongRegionsOffset = 0x0167; // long layout: region k start at + 8k, length + 4
inline constexpr std::size_t kLongTableRegion = 1;
inline constexpr std::size_t kLongCalibrationRegion = 3;
inline constexpr std::size_t kLongCrcRegion = 4;
inline constexpr std::size_t kCodeStart = 0x0190; // first byte after the header fields

// Parameter table.
inline constexpr std::size_t kVendorIdOffset = 6;
inline constexpr std::size_t kProductIdOffset = 8;
inline constexpr std::size_t kDeviceReleaseOffset = 10;
inline constexpr std::size_t kWpConfigOffset = 52;
inline constexpr std::size_t kProductSlot = 64;
inline constexpr std::size_t kManufacturerSlot = 128;
inline constexpr std::size_t kSerialNumberSlot = 192;
inline constexpr std::size_t kInterfaceSlot = 320;
inline constexpr std::size_t kSlotSize = 64;

// CRC block.
inline constexpr std::size_t kCodeCrcOffset = 0;
inline constexpr std::size_t kCalibrationCrcOffset = 18;
inline constexpr std::size_t kParaTableCrcOffset = 20;
inline constexpr std::size_t kPlainManufacturerSlot = 192;

// Fixed and default layouts.
inline constexpr std::uint32_t kFixedTableStart = 0xC000;
inline constexpr std::uint32_t kFixedCrcBlock = 0xCF00;
inline constexpr std::uint32_t kDefaultTableStart = 0x8000;

// Where the boot code finds the first parameter table of `image` for a controller of layout `group`; empty
// when the header fields it needs lie outside the image.
std::optional<std::uint32_t> parameterTableStart(LayoutGroup group, const std::vector<std::uint8_t>& image);

// Whether a long-layout image carries a calibration region the boot code takes: its header names a region
// inside the image whose first byte is 38 or more.
bool hasCalibrationRegion(const std::vector<std::uint8_t>& image);

// The text of a string descriptor held in a 64-byte slot, in UTF-16 units (its length byte counts the 2-byte
// head and one little-endian unit per character; an odd length leaves out the last half unit). Empty when
// the length byte is below 2 or runs past the slot (an erased slot reads 0xFF). The boot code sends what the
// slot holds and does not look at the type byte.
std::u16string descriptorText(const std::uint8_t* slot);

// CRC-16/MODBUS: polynomial 0x8005 reflected (0xA001), initial value 0xFFFF, no final XOR.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

} // namespace camsim::firmware
