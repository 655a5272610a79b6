/*
 * Keeps the camera's hardware tables as compile-time constants: controller models indexed by
 * family number, two register maps indexed by role, and flash parts keyed by three ID bytes. Each
 * model's signature is built from its own code and variant, so a row cannot contradict itself. The
 * lookups keep no state and return references or pointers into static arrays that stay valid for
 * the program's life.
 */
#include "camsim/catalogue.h"

#include <algorithm>

namespace camsim {

namespace {

// The signature is the first five characters of the code, then the variant and the two given
// bytes, so the code needs at least five characters. T410M variant 2 ends in 2, 0x50, 0x07.
constexpr std::array<std::uint8_t, 8> signature(std::string_view model, std::uint8_t variant, std::uint8_t b6,
                                                std::uint8_t b7) {
    return {static_cast<std::uint8_t>(model[0]),
            static_cast<std::uint8_t>(model[1]),
            static_cast<std::uint8_t>(model[2]),
            static_cast<std::uint8_t>(model[3]),
            static_cast<std::uint8_t>(model[4]),
            variant,
            b6,
            b7};
}

constexpr ControllerModel model(std::string_view code, std::uint8_t variant, std::uint16_t romAddress,
                                std::uint8_t b6, std::uint8_t b7, LayoutGroup layout,
                                bool calibration = false) {
    return {code, variant, romAddress, signature(code, variant, b6, b7), layout, calibration};
}

using enum LayoutGroup;

// The row index is the family number: T410M variants 1 and 2 are families 0 and 1, and T465M is
// family 13. Only T460M, family 9, has the calibration flag.
constexpr std::array<ControllerModel, kFamilyCount> kModels = {{
    model("T410M", 1, 0xC7F8, 0x20, 0x05, Fixed),
    model("T410M", 2, 0xC7F8, 0x50, 0x07, Short),
    model("T420M", 1, 0xBFF8, 0x43, 0x22, Short),
    model("T425M", 1, 0xBFF8, 0x43, 0x22, Short),
    model("T440M", 1, 0xBFF8, 0x45, 0x23, Short),
    model("T445M", 1, 0xBFF8, 0x45, 0x23, Short),
    model("T470M", 1, 0x9FF8, 0x61, 0x08, Long),
    model("T430M", 1, 0xAFF8, 0x46, 0x25, Long),
    model("T450M", 1, 0xAFF8, 0x46, 0x24, Long),
    model("T460M", 1, 0xAFF8, 0x46, 0x31, Long, true),
    model("T415M", 1, 0xAFF8, 0x46, 0x32, Long),
    model("T435M", 1, 0xAFF8, 0x46, 0x35, Long),
    model("T455M", 1, 0xAFF8, 0x46, 0x36, Long),
    model("T465M", 1, 0xAFF8, 0x46, 0x37, Long),
}};

// Register numbers in the order of the roles (camsim/catalogue.h).
constexpr RegisterMap kMapA = {0x1002, 0x1006, 0x1007, 0x1073, 0x1080, 0x1081, 0x1082, 0x1083,
                               0x1084, 0x1091, 0x05F3, 0x05F5, 0x05F8, 0x05F9, 0x05FA, 0x05FB};
constexpr RegisterMap kMapB = {0x8041, 0x8201, 0x8202, 0x8C00, 0x8E00, 0x8E01, 0x8E02, 0x8E03,
                               0x8E04, 0x8E11, 0x05F3, 0x05F5, 0x05F8, 0x05F9, 0x05FA, 0x05FB};

constexpr std::uint32_t k64K = 0x10000;

// JEDEC id, size (from the capacity byte where the part follows that convention), sector size and the type
// code the controller reports for it.
constexpr FlashPart kFlashParts[] = {
    {0xC2, 0x20, 0x10, 0x10000, 0x1000, 1},   {0xC2, 0x20, 0x11, 0x20000, 0x1000, 1},
    {0xC2, 0x20, 0x13, 0x80000, 0x1000, 1},   {0xC2, 0x20, 0x14, 0x100000, 0x1000, 1},
    {0xC2, 0x20, 0x16, 0x400000, 0x1000, 1},  {0xC2, 0x22, 0x10, 0x10000, 0x1000, 1},
    {0xC2, 0x22, 0x11, 0x20000, 0x1000, 1},   {0xEF, 0x30, 0x10, 0x10000, 0x1000, 7},
    {0xEF, 0x30, 0x11, 0x20000, 0x1000, 7},   {0xEF, 0x30, 0x12, 0x40000, 0x1000, 7},
    {0xEF, 0x30, 0x13, 0x80000, 0x1000, 7},   {0xEF, 0x40, 0x13, 0x80000, 0x1000, 7},
    {0xEF, 0x40, 0x14, 0x100000, 0x1000, 7},  {0xEF, 0x40, 0x15, 0x200000, 0x1000, 7},
    {0x1C, 0x30, 0x12, 0x40000, 0x1000, 11},  {0x1C, 0x30, 0x13, 0x80000, 0x1000, 11},
    {0x1C, 0x30, 0x14, 0x100000, 0x1000, 11}, {0x1C, 0x31, 0x11, 0x20000, 0x1000, 11},
    {0x1C, 0x38, 0x11, 0x20000, 0x1000, 11},  {0xA1, 0x31, 0x10, 0x10000, 0x1000, 14},
    {0xA1, 0x31, 0x11, 0x20000, 0x1000, 14},  {0xC8, 0x40, 0x10, 0x10000, 0x1000, 13},
    {0xC8, 0x40, 0x11, 0x20000, 0x1000, 13},  {0xC8, 0x40, 0x16, 0x400000, 0x1000, 13},
    {0x9D, 0x20, 0x7F, 0x10000, 0x1000, 8},   {0x9D, 0x7B, 0x00, 0x10000, 0x1000, 8},
    {0xE0, 0x40, 0x10, 0x10000, 0x1000, 15},  {0xE0, 0x40, 0x11, 0x20000, 0x1000, 15},
    {0x64, 0x60, 0x10, 0x10000, 0x1000, 15},  {0x68, 0x40, 0x10, 0x10000, 0x1000, 15},
    {0x68, 0x40, 0x11, 0x20000, 0x1000, 16},  {0x68, 0x40, 0x13, 0x80000, 0x1000, 16},
    {0x37, 0x30, 0x10, 0x10000, 0x1000, 10},  {0x1F, 0x65, 0x01, 0x10000, 0x1000, 4},
    {0x8C, 0x30, 0x10, 0x10000, 0x1000, 12},  {0xBF, 0x48, 0x00, 0x10000, 0x1000, 3},
    {0x20, 0x20, 0x13, 0x80000, 0x8000, 1},   {0x5E, 0x60, 0x13, 0x80000, 0x1000, 18},
    {0x20, 0x40, 0x13, 0x80000, 0x1000, 19},  {0x85, 0x40, 0x11, 0x20000, 0x1000, 20},
};

} // namespace

const std::array<ControllerModel, kFamilyCount>& controllerModels() {
    return kModels;
}

// Out-of-range families are clamped, not rejected: -1 gives family 0 and 20 gives family 13.
const ControllerModel& controllerModel(int family) {
    return kModels[static_cast<std::size_t>(std::clamp(family, 0, kFamilyCount - 1))];
}

// Only four characters are compared, so the variant alone tells the two T410M rows apart. The
// first match wins, and no match or a code under four characters gives empty. ("T410X", 2) yields
// family 1.
std::optional<int> familyOf(std::string_view model, std::uint8_t variant) {
    if (model.size() < 4) return std::nullopt;
    for (int family = 0; family < kFamilyCount; ++family) {
        const ControllerModel& m = kModels[static_cast<std::size_t>(family)];
        if (m.model.substr(0, 4) == model.substr(0, 4) && m.variant == variant) return family;
    }
    return std::nullopt;
}

// Any character other than 'B', even 'b', selects map A.
const RegisterMap& registerMap(char map) {
    return map == 'B' ? kMapB : kMapA;
}

// For 512 KB, 0x80000 / 0x10000 = 8, so BP 1..6 get 8, 4, 2, 1, 1, 1 and BP 7 gets 1. Entry 0
// stays 0 from value initialisation, which means nothing is guarded.
ProtectionTable standardProtection(std::uint32_t size) {
    // Parts of 256 KB or less, and a size of zero, start at 4, so BP 1 guards the upper quarter.
    std::uint32_t fraction = std::max<std::uint32_t>(size / k64K, 4);
    ProtectionTable table{};
    for (std::size_t bp = 1; bp + 1 < table.size(); ++bp) {
        // Once halving reaches 0, the entry stays 1 (the whole array) rather than 0 (unguarded).
        table[bp] = static_cast<std::uint16_t>(std::max<std::uint32_t>(fraction, 1));
        fraction /= 2;
    }
    table.back() = 1; // all three bits: the whole array
    return table;
}

std::span<const FlashPart> flashParts() {
    return kFlashParts;
}

// This is an exact match on all three ID bytes, and the first row wins; an unknown part gives
// null.
const FlashPart* findFlashPart(std::uint8_t manufacturer, std::uint8_t id1, std::uint8_t id2) {
    for (const FlashPart& part : kFlashParts)
        if (part.manufacturer == manufacturer && part.id1 == id1 && part.id2 == id2) return &part;
    return nullptr;
}

} // namespace camsim
