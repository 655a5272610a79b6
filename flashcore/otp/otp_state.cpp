/*
 * Decodes the spare-header slots and the image's layout words, encodes new defect records, and
 * holds the single library-wide globals instance. An all-zero slot ends its table, and a record
 * from encodeDefectRecord always parses as a valid entry.
 */
#include "flashcore/otp/otp_state.h"

#include "platform/bytes.h"

namespace flashcore::otp {

OtpGlobals& globals() {
    static OtpGlobals instance;
    return instance;
}

ImageLayout parseLayout(const std::uint8_t* words) {
    ImageLayout layout;
    for (int k = 0; k < 4; ++k) {
        layout.start[k] = endian::readBe32(words + 8 * k);
        layout.length[k] = endian::readBe32(words + 8 * k + 4);
    }
    layout.start[4] = endian::readBe32(words + 32);
    layout.length[4] = 256;
    layout.valid = true;
    for (int k = 0; k < 5; ++k) {
        // The sum is taken in 64 bits so that a huge start cannot wrap: 0xFFFFFF00 + 0x200 would
        // give 0x100 in 32 bits and pass the check.
        const std::uint64_t end = std::uint64_t{layout.start[k]} + layout.length[k];
        if (layout.length[k] == 0 || end >= kMainSize) layout.valid = false;
    }
    return layout;
}

SlotParse parseRemapSlot(const std::uint8_t* bytes, RemapEntry& out) {
    if (bytes[0] == 0 && bytes[1] == 0) return SlotParse::End;
    // Six bits reach blocks 0-63, the whole array.
    out.from = bytes[0] & 0x3F;
    out.to = bytes[1] & 0x3F;
    out.killed = ((bytes[0] | bytes[1]) & 0x80) != 0;
    return SlotParse::Entry;
}

SlotParse parseDefectSlot(const std::uint8_t* bytes, DefectRecord& out) {
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
    if (value == 0) return SlotParse::End;
    // Eighteen bits cover all 0x8000 × 8 = 0x40000 bit addresses of the main array.
    out.value = value & 0x3FFFF;
    out.invalid = (value & 0xC00000) != 0 || (value & 0x200000) == 0;
    return SlotParse::Entry;
}

void encodeDefectRecord(std::uint32_t bitAddress, std::uint8_t* bytes) {
    const std::uint32_t value = (bitAddress & 0x3FFFF) | 0x200000;
    bytes[0] = static_cast<std::uint8_t>(value >> 16);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value);
}

} // namespace flashcore::otp
