// The virtual camera's own catalogue of hardware facts: the controller models with their ROM signatures and
// the firmware layout their boot code reads, the two register maps of the controller family, and the serial
// flash parts a camera may carry. These are the camera's data, kept apart from the libraries they test: a
// library that disagrees with them fails its tests instead of mirroring them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace camsim {

// Where the boot code of a controller model finds the parameter table of its firmware.
enum class LayoutGroup { Fixed, Short, Long, Default };

struct ControllerModel {
    std::string_view model; // model code, 5 characters
    std::uint8_t variant;
    std::uint16_t romAddress; // where the mask ROM holds the 8-byte signature
    std::array<std::uint8_t, 8> signature;
    LayoutGroup layout;
    bool calibrationRegion; // its firmware carries framed calibration data with a CRC
};

// The 14 controller families, by family number.
inline constexpr int kFamilyCount = 14;
const std::array<ControllerModel, kFamilyCount>& controllerModels();
const ControllerModel& controllerModel(int family);
// The family whose model code (first four characters compared) and variant byte are given.
std::optional<int> familyOf(std::string_view model, std::uint8_t variant);

// Register roles of the controller. The register numbers of a role depend on the chip's register map.
enum RegisterRole : int {
    kCpuRate,
    kGpioOut,
    kGpioEnable,
    kReset,
    kSfManualMode,
    kSfTrigger,
    kSfDataOut,
    kSfDataIn,
    kSfReady,
    kSfChipSelect,
    kWriteEnableOpcode,
    kProgramOpcode,
    kPermission0,
    kPermission1,
    kPermission2,
    kPermission3,
    kRoleCount
};
using RegisterMap = std::array<std::uint16_t, kRoleCount>;
const RegisterMap& registerMap(char map); // 'A' or 'B'

// Registers whose number is the same on both maps.
inline constexpr std::uint16_t kChipIdRegister = 0x101F; // reads 0xAA on map B chips
inline constexpr std::uint16_t kFlashTypeRegister = 0x05F0;
inline constexpr std::uint16_t kGpioInputRegister = 0x1005;
inline constexpr std::uint16_t kChipIdControlRegister = 0x100A;

// Block protection: for each value of BP2..BP0 the part of the array the bits guard, counted from the top of
// the array: 0 = nothing, 1 = everything, n = the upper 1/n.
using ProtectionTable = std::array<std::uint16_t, 8>;

// The protection table of a part of `size` bytes, in the style of the parts' datasheets: BP = 1 guards the
// upper 64 KB block (the upper quarter on parts of 256 KB and less), each further value doubles the guarded
// part until it is the whole array, and BP = 7 always guards the whole array. With BP1 and BP0 set (the
// status 0x8C of a protect) a part of up to 256 KB is guarded whole, a 512 KB part in its upper half and a
// 2 MB part in its upper 256 KB.
ProtectionTable standardProtection(std::uint32_t size);

struct FlashTimings {
    std::uint32_t pageProgramUs = 700;
    std::uint32_t sectorEraseUs = 45000;
    std::uint32_t blockEraseUs = 150000;
    std::uint32_t chipEraseUsPer128K = 1000000;
    std::uint32_t writeStatusUs = 5000;
};

struct FlashPart {
    std::uint8_t manufacturer;
    std::uint8_t id1;
    std::uint8_t id2;
    std::uint32_t size;
    std::uint32_t sectorSize; // what one sector erase (0x20 / 0xD7) clears
    // The flash type code the controller's boot code leaves in register 0x05F0 for this part.
    std::uint8_t controllerTypeCode;
};

std::span<const FlashPart> flashParts();
const FlashPart* findFlashPart(std::uint8_t manufacturer, std::uint8_t id1, std::uint8_t id2);

} // namespace camsim
