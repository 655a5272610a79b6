/*
 * Models the OTP array's cells, stuck and weak bits, a one-command engine, programming and the
 * repaired read. program and commit charge chip time through keepBusy; program, commit and read
 * first move the clock to the end of the previous busy time. Reads map logical blocks through the
 * spare area's remap slots and apply its defect records.
 */
#include "camsim/otp_macro.h"

#include "platform/bytes.h"

#include <algorithm>
#include <array>

namespace camsim {

namespace {

// The spare area: 53 remap slots of two bytes (logical block, physical block) at bytes 1-62 and 65-108, then
// six defect records of three bytes at bytes 109-126. Bit 7 of a slot byte (bits 23-22 of a record) cancels
// it; a slot or record of all zero bytes ends its table.
constexpr std::uint32_t kRemapSlots = 53;
constexpr std::uint32_t kDefectSlots = 6;
constexpr std::uint8_t kKill = 0x80;
// Six bits, enough for the 64 blocks.
constexpr std::uint8_t kBlockBits = 0x3F;
constexpr std::uint32_t kRecordKill = 0xC00000;
constexpr std::uint32_t kRecordValid = 0x200000;
// 18 bits: the 32768 main bytes hold 262144 = 2^18 bits.
constexpr std::uint32_t kRecordBitAddress = 0x3FFFF;

// Slots 0-30 sit at bytes 1-61; later slots skip two bytes, so slot 31 starts at 65.
constexpr std::uint32_t remapSlotOffset(std::uint32_t slot) {
    return slot < 31 ? 2 * slot + 1 : 2 * slot + 3;
}
constexpr std::uint32_t defectSlotOffset(std::uint32_t slot) {
    return 3 * slot + 109;
}
static_assert(remapSlotOffset(30) == 61 && remapSlotOffset(31) == 65);
static_assert(remapSlotOffset(kRemapSlots - 1) + 2 == defectSlotOffset(0));
static_assert(defectSlotOffset(kDefectSlots - 1) + 3 == OtpMacro::kSpareSize - 1);

} // namespace

// Short `cells` leave the rest blank, out-of-range defect and weak bits are dropped, and a weak
// bit counts only if that cell already reads 1.
OtpMacro::OtpMacro(const std::vector<std::uint8_t>& cells, const std::vector<std::uint32_t>& defects,
                   VirtualClock& clock, const std::vector<std::uint32_t>& weak)
    : clock_(clock), cells_(kSize, 0x00), stuck_(kSize, 0x00), weak_(kMainSize, 0x00), defects_(defects),
      pendingSpare_(kSpareSize, 0) {
    std::copy_n(cells.begin(), std::min<std::size_t>(cells.size(), kSize), cells_.begin());
    for (std::uint32_t bit : defects)
        if (bit / 8 < kSize) stuck_[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    for (std::uint32_t bit : weak)
        if (bit / 8 < kMainSize)
            weak_[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8) & cells_[bit / 8]);
}

void OtpMacro::powerUp() {
    wel_ = false;
    selected_ = false;
    commandBytes_ = 0;
    std::fill(pendingSpare_.begin(), pendingSpare_.end(), 0);
}

void OtpMacro::select() {
    selected_ = true;
    commandBytes_ = 0;
}

std::uint8_t OtpMacro::transfer(std::uint8_t mosi) {
    // Deselected, the engine answers 0xFF; the first byte after select is the opcode.
    if (!selected_) return 0xFF;
    if (commandBytes_++ == 0) {
        opcode_ = mosi;
        return 0x00;
    }
    return opcode_ == kReadStatus ? status() : 0x00;
}

void OtpMacro::release() {
    // Only a one-byte command acts; a status read of several bytes changes nothing.
    if (selected_ && commandBytes_ == 1) {
        if (opcode_ == kWriteEnable) wel_ = true;
        if (opcode_ == kReadSetup) wel_ = false;
    }
    selected_ = false;
    commandBytes_ = 0;
}

std::uint8_t OtpMacro::status() const {
    return static_cast<std::uint8_t>((busy() ? kStatusBusy : 0) | (wel_ ? kStatusWel : 0));
}

void OtpMacro::keepBusy(std::uint64_t us) {
    // Busy time stacks from the later of now and the current end: at 1000 us with busy until 1500,
    // 50 us more gives 1550.
    busyUntilUs_ = std::max(busyUntilUs_, clock_.nowUs()) + us;
}

int OtpMacro::program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    clock_.advanceToUs(busyUntilUs_);
    int firstFailure = -1;
    std::uint64_t us = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + i;
        if (at >= kSize) break;
        std::uint8_t missing = 0;
        if (at >= kMainSize) {
            // Spare bytes take at the commit; the bits that will not take are known now.
            pendingSpare_[at - kMainSize] |= data[i];
            // Spare writes charge no time; only the commit does.
            missing = static_cast<std::uint8_t>(data[i] & stuck_[at] & ~cells_[at]);
        } else {
            weak_[at] &= static_cast<std::uint8_t>(~data[i]); // programmed again: with full margin
            // Bits already 1 cost nothing; e.g. cell 0x01, data 0x03, stuck 0x02: wanted 0x02 is
            // refused, the cell stays 0x01, and bit 1 is reported.
            const auto wanted = static_cast<std::uint8_t>(data[i] & ~cells_[at]);
            if (wanted != 0) {
                cells_[at] |= static_cast<std::uint8_t>(wanted & ~stuck_[at]);
                ++bytesProgrammed_;
                us += kProgramByteUs;
            }
            missing = static_cast<std::uint8_t>(data[i] & ~cells_[at]);
        }
        if (missing != 0 && firstFailure < 0) {
            int bit = 0;
            while ((missing & (1u << bit)) == 0)
                ++bit;
            // The bit counts from the start of this write, not from address 0.
            firstFailure = static_cast<int>(i * 8) + bit;
        }
    }
    keepBusy(us);
    return firstFailure;
}

void OtpMacro::commit() {
    clock_.advanceToUs(busyUntilUs_);
    for (std::uint32_t i = 0; i < kSpareSize; ++i)
        cells_[kMainSize + i] |= static_cast<std::uint8_t>(pendingSpare_[i] & ~stuck_[kMainSize + i]);
    std::fill(pendingSpare_.begin(), pendingSpare_.end(), 0);
    wel_ = false;
    keepBusy(kCommitUs);
}

// Scanning stops at the first all-zero slot; a slot with bit 7 in either byte is skipped; a later
// matching slot overrides an earlier one.
std::uint32_t OtpMacro::physicalBlock(std::uint32_t logical) const {
    std::uint32_t physical = logical;
    for (std::uint32_t slot = 0; slot < kRemapSlots; ++slot) {
        const std::uint8_t* s = cells_.data() + kMainSize + remapSlotOffset(slot);
        if (s[0] == 0 && s[1] == 0) break;
        if (((s[0] | s[1]) & kKill) != 0) continue;
        if ((s[0] & kBlockBits) == logical) physical = s[1] & kBlockBits;
    }
    return physical;
}

bool OtpMacro::repaired(std::uint32_t bitAddress) const {
    for (std::uint32_t slot = 0; slot < kDefectSlots; ++slot) {
        const std::uint8_t* r = cells_.data() + kMainSize + defectSlotOffset(slot);
        // A record is a big-endian 24-bit value: r[0] is the high byte.
        const std::uint32_t value = static_cast<std::uint32_t>(r[0]) << 16 | endian::readBe16(r + 1);
        if (value == 0) break;
        if ((value & kRecordKill) == 0 && (value & kRecordValid) != 0 &&
            (value & kRecordBitAddress) == bitAddress)
            return true;
    }
    return false;
}

void OtpMacro::read(std::uint32_t address, std::uint8_t* data, std::uint32_t length, bool verifyRead) const {
    clock_.advanceToUs(busyUntilUs_);
    // The remap table is resolved once per read rather than per byte.
    std::array<std::uint32_t, kBlocks> physical{};
    for (std::uint32_t b = 0; b < kBlocks; ++b)
        physical[b] = physicalBlock(b);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + i;
        if (at >= kSize) {
            data[i] = 0x00;
        } else if (at >= kMainSize) {
            data[i] = cells_[at];
        } else {
            // E.g. address 0x0203 is block 1, offset 3; if block 1 maps to 40, the cell is 40 *
            // 512 + 3 = 20483, and defect records match that physical cell's bits.
            const std::uint32_t cell = physical[at / kBlockSize] * kBlockSize + at % kBlockSize;
            std::uint8_t byte = cells_[cell];
            if (verifyRead)
                byte &= static_cast<std::uint8_t>(~weak_[cell]);
            else
                for (std::uint32_t bit = 0; bit < 8; ++bit)
                    if (repaired(cell * 8 + bit)) byte |= static_cast<std::uint8_t>(1u << bit);
            data[i] = byte;
        }
    }
}

std::vector<std::uint8_t> OtpMacro::mainArray() const {
    std::vector<std::uint8_t> image(kMainSize);
    read(0, image.data(), kMainSize, false);
    return image;
}

} // namespace camsim
