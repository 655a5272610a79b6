/*
 * Implements the boot code's reads of a firmware image: the parameter table start for each layout,
 * the calibration check, slot strings and CRC-16. Header fields outside the image give empty or
 * false instead of an overrun.
 */
#include "camsim/firmware.h"

#include "platform/bytes.h"

namespace camsim::firmware {

namespace {

bool holds(const std::vector<std::uint8_t>& image, std::size_t offset, std::size_t count) {
    // Subtracts only after offset <= size is known, so offset + count is never computed and cannot
    // overflow.
    return offset <= image.size() && count <= image.size() - offset;
}

} // namespace

std::optional<std::uint32_t> parameterTableStart(LayoutGroup group, const std::vector<std::uint8_t>& image) {
    switch (group) {
    case LayoutGroup::Fixed:
        return kFixedTableStart;
    case LayoutGroup::Default:
        return kDefaultTableStart;
    case LayoutGroup::Short:
        if (!holds(image, kShortStartPageOffset, 1)) return std::nullopt;
        // The byte is a page number times 256: 0x90 gives 0x9000.
        return std::uint32_t{image[kShortStartPageOffset]} << 8;
    case LayoutGroup::Long: {
        // Region 1's start field is at 0x167 + 8 = 0x16F, read big-endian.
        const std::size_t field = kLongRegionsOffset + 8 * kLongTableRegion;
        if (!holds(image, field, 4)) return std::nullopt;
        return endian::readBe32(image.data() + field);
    }
    }
    return std::nullopt;
}

bool hasCalibrationRegion(const std::vector<std::uint8_t>& image) {
    constexpr std::uint8_t kLowestCalibrationHeader = 38;
    // Region 3's start and length sit at 0x17F and 0x183, both big-endian.
    const std::size_t field = kLongRegionsOffset + 8 * kLongCalibrationRegion;
    if (!holds(image, field, 8)) return false;
    const std::uint32_t start = endian::readBe32(image.data() + field);
    const std::uint32_t length = endian::readBe32(image.data() + field + 4);
    return length != 0 && holds(image, start, 1) && image[start] >= kLowestCalibrationHeader;
}

std::u16string descriptorText(const std::uint8_t* slot) {
    const std::size_t length = slot[0];
    if (length < 2 || length > kSlotSize) return {};
    std::u16string text;
    // A length byte of 11 yields units at 2, 4, 6 and 8, four characters, the same as a length of
    // 10.
    for (std::size_t unit = 2; unit + 2 <= length; unit += 2)
        text.push_back(static_cast<char16_t>(endian::readLe16(slot + unit)));
    return text;
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (crc & 0x0001) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            // Bits leave from the low end, which is why the reflected polynomial is applied.
            if (carry) crc = static_cast<std::uint16_t>(crc ^ 0xA001);
        }
    }
    return crc;
}

} // namespace camsim::firmware
