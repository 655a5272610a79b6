/*
 * Maps an 8-byte ROM signature to a layout group, reads where an image's parameter tables and CRC
 * blocks lie for that group, converts text to and from 64-byte string slots, and checks or
 * rewrites a table's CRC-16/MODBUS through a FlashWindow. In the CRC functions a crcBlock of 0
 * means the table has no CRC. paraTableCrcHolds and refreshParaTableCrc index the window with no
 * bounds check, so paraTableCrcFits must pass before either is called.
 */
#include "flashcore/flash/image_layout.h"

#include "flashcore/flash/crc16.h"
#include "platform/bytes.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace flashcore {

namespace {

bool modelIs(const std::uint8_t* signature, const char* model4) {
    return std::memcmp(signature, model4, 4) == 0;
}

} // namespace

// Byte 5 is the variant. Any model or variant not matched below, including T410 variant 3, falls
// to Default.
LayoutGroup layoutGroupOf(const std::uint8_t* signature) {
    const std::uint8_t variant = signature[5];
    const bool variant1 = variant == 1;
    if (modelIs(signature, "T410") && variant1) return LayoutGroup::Fixed;
    if (modelIs(signature, "T410") && variant == 2) return LayoutGroup::Short;
    for (const char* m : {"T420", "T425", "T440", "T445"})
        if (modelIs(signature, m) && variant1) return LayoutGroup::Short;
    for (const char* m : {"T435", "T470", "T455", "T465"})
        if (modelIs(signature, m) && variant1) return LayoutGroup::Long;
    for (const char* m : {"T430", "T450", "T460", "T415"})
        if (modelIs(signature, m) && variant1 && signature[6] == 'F') return LayoutGroup::Long;
    return LayoutGroup::Default;
}

bool locateParaTable(LayoutGroup group, const std::uint8_t* image, std::size_t length, unsigned index,
                     std::uint32_t defaultEnd, ParaTableLocation& out) {
    switch (group) {
    case LayoutGroup::Fixed:
        out = {0xC000, 0xCF00, 0xCF00};
        return true;
    case LayoutGroup::Default:
        out = {0x8000, defaultEnd, 0};
        return true;
    case LayoutGroup::Short:
    case LayoutGroup::Long:
        break;
    }
    // The stride is read only for index > 0, so table 0 needs no header beyond the fields of its
    // own group.
    std::size_t stride = 0;
    if (index > 0) {
        if (length < kTableStrideOffset + 2) return false;
        stride = endian::readBe16(image + kTableStrideOffset);
    }
    // For example, stride 0x0200 and index 2 give shift 0x0400, so a Short table's start byte is
    // read at 0x0568.
    const std::size_t shift = index * stride;
    if (group == LayoutGroup::Short) {
        // 0x016F bytes cover the last field read, at 0x016E. Short fields count 256-byte units, so
        // a start byte of 0x40 gives 0x4000.
        if (length < 0x016F + shift) return false;
        const std::uint8_t* d = image + shift;
        out.start = std::uint32_t{d[0x0168]} * 256;
        out.end = out.start + std::uint32_t{d[0x0169]} * 256;
        out.crcBlock = std::uint32_t{d[0x016E]} * 256;
        return true;
    }
    // 0x018B covers the 4-byte CRC block address at 0x0187.
    if (length < 0x018B + shift) return false;
    const std::uint8_t* d = image + shift;
    out.start = endian::readBe32(d + 0x016F);
    out.end = out.start + endian::readBe32(d + 0x0173);
    out.crcBlock = endian::readBe32(d + 0x0187);
    return true;
}

// The largest unit a plain slot stores: 0xFF ends its text.
constexpr char16_t kLastPlainUnit = 0xFE;

bool decodeStringSlot(const std::uint8_t* slot, SlotFormat format, std::u16string& units) {
    units.clear();
    if (format == SlotFormat::Plain) {
        // A plain slot with no 0xFF in its first 32 bytes is read as 32 characters.
        for (std::uint32_t i = 0; i < kMaxPlainSlotText && slot[i] != 0xFF; ++i)
            units.push_back(slot[i]);
        return true;
    }
    const int lengthByte = slot[0];
    if (lengthByte == 0 || lengthByte > static_cast<int>(kStringSlotSize)) return false;
    // A length byte of 64 gives 31 units, read from bytes 2 to 63, the whole slot.
    const int n = (lengthByte - 2) / 2; // truncates toward zero: a length byte of 1 gives 0
    for (int i = 0; i < n; ++i)
        units.push_back(static_cast<char16_t>(endian::readLe16(slot + 2 + 2 * i)));
    return true;
}

bool decodeStringSlot(const std::uint8_t* slot, SlotFormat format, std::string& text) {
    std::u16string units;
    const bool ok = decodeStringSlot(slot, format, units);
    // On a false decode the units are already cleared, so `text` comes back empty.
    text.assign(units.size(), '\0');
    std::transform(units.begin(), units.end(), text.begin(), [](char16_t u) { return static_cast<char>(u); });
    return ok;
}

bool encodeStringSlot(const char16_t* units, std::uint32_t count, SlotFormat format, std::uint8_t* slot) {
    if (!units || count > kMaxSlotText) return false;
    const bool plain = format == SlotFormat::Plain;
    if (plain && std::any_of(units, units + count, [](char16_t u) { return u > kLastPlainUnit; }))
        return false;
    // Every check comes before this fill, so a false return leaves the slot untouched.
    std::fill_n(slot, kStringSlotSize, std::uint8_t{0xFF});
    if (plain) {
        std::transform(units, units + count, slot, [](char16_t u) { return static_cast<std::uint8_t>(u); });
        return true;
    }
    // For example, 31 units give length byte 64, with the last unit at bytes 62 and 63.
    slot[0] = static_cast<std::uint8_t>((count + 1) * 2);
    slot[1] = 3;
    for (std::uint32_t i = 0; i < count; ++i)
        endian::writeLe16(slot + 2 + 2 * i, units[i]);
    return true;
}

bool paraTableCrcFits(const FlashWindow& window, const ParaTableLocation& table) {
    if (table.crcBlock == 0) return true;
    // start <= end comes first so that end - start cannot wrap to a huge size.
    return table.start <= table.end && window.holds(table.start, table.end - table.start) &&
           window.holds(std::uint64_t{table.crcBlock} + kParaTableCrcOffset, 2);
}

namespace {

std::uint16_t paraTableCrc(const FlashWindow& window, const ParaTableLocation& table) {
    return crc16Modbus(window.at(table.start), table.end - table.start);
}

} // namespace

bool paraTableCrcHolds(const FlashWindow& window, const ParaTableLocation& table) {
    if (table.crcBlock == 0) return true;
    return endian::readBe16(window.at(std::uint64_t{table.crcBlock} + kParaTableCrcOffset)) ==
           paraTableCrc(window, table);
}

void refreshParaTableCrc(const FlashWindow& window, const ParaTableLocation& table) {
    if (table.crcBlock == 0) return;
    endian::writeBe16(window.at(std::uint64_t{table.crcBlock} + kParaTableCrcOffset),
                      paraTableCrc(window, table));
}

} // namespace flashcore
