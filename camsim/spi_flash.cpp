/*
 * Models the flash chip's SPI protocol as a byte-by-byte state machine: select starts a command
 * buffer, each transfer appends the host's byte and returns the chip's answer for that position
 * (status, array data or identification bytes), and deselect executes write, erase and status
 * commands from the collected bytes. Erases, programs and status writes set a busy deadline on the
 * virtual clock; while busy, only status reads answer and deselect drops the command.
 */
#include "camsim/spi_flash.h"

#include <algorithm>

namespace camsim {

namespace {

constexpr std::uint8_t kOpWriteStatus = 0x01;
constexpr std::uint8_t kOpPageProgram = 0x02;
constexpr std::uint8_t kOpRead = 0x03;
constexpr std::uint8_t kOpWriteDisable = 0x04;
constexpr std::uint8_t kOpReadStatus = 0x05;
constexpr std::uint8_t kOpWriteEnable = 0x06;
constexpr std::uint8_t kOpFastRead = 0x0B;
constexpr std::uint8_t kOpSectorErase = 0x20;
constexpr std::uint8_t kOpEnableWriteStatus = 0x50;
constexpr std::uint8_t kOpChipErase = 0x60;
constexpr std::uint8_t kOpReadId = 0x9F;
constexpr std::uint8_t kOpReadManufacturerId = 0x90;
constexpr std::uint8_t kOpReleasePowerDownId = 0xAB;
constexpr std::uint8_t kOpChipEraseAlt = 0xC7;
constexpr std::uint8_t kOpSectorEraseAlt = 0xD7;
constexpr std::uint8_t kOpBlockErase = 0xD8;

// Status bits a write-status command can change: block protect 0..2 and the status-register write disable.
constexpr std::uint8_t kWritableStatusBits = 0x9C;

} // namespace

// The array starts erased, and the stored status keeps only the bits a write-status can set.
SpiFlash::SpiFlash(const FlashChipConfig& config, VirtualClock& clock)
    : config_(config), clock_(clock),
      protection_(config.protection.value_or(standardProtection(config.size))), array_(config.size, 0xFF),
      statusReg_(config.status & kWritableStatusBits) {}

std::uint8_t SpiFlash::status() const {
    std::uint8_t s = statusReg_;
    if (wel_) s |= kWel;
    // WIP is not stored: it follows the busy deadline and the stuck fault, and WEL comes from its
    // latch.
    if (busy() || stuckBusy_) s |= kWip;
    return s;
}

bool SpiFlash::isProtected(std::uint32_t address, std::uint32_t length) const {
    // The guarded part is the top of the array: its upper 1/n for the table's n.
    const std::uint16_t fraction = protection_[(statusReg_ & kBpMask) >> 2];
    if (fraction == 0) return false;
    const std::uint64_t size = array_.size();
    const std::uint64_t guardedFrom = size - size / fraction;
    // The address wraps at the array size like the chip's reads and erases do.
    return std::uint64_t{address % size} + length > guardedFrom;
}

void SpiFlash::select() {
    selected_ = true;
    command_.clear();
}

std::vector<std::uint8_t> SpiFlash::idAnswer(std::uint8_t opcode) const {
    if (auto it = config_.idAnswers.find(opcode); it != config_.idAnswers.end()) return it->second;
    if (opcode != kOpReadId && opcode != kOpReadManufacturerId && opcode != kOpReleasePowerDownId) return {};
    std::vector<std::uint8_t> answer(static_cast<std::size_t>(config_.continuationBytes), 0x7F);
    answer.insert(answer.end(), {config_.manufacturer, config_.id1, config_.id2});
    return answer;
}

std::uint32_t SpiFlash::commandAddress() const {
    // Bytes 1..3 form a 24-bit address, high byte first; callers ensure four bytes are there.
    return (std::uint32_t{command_[1]} << 16) | (std::uint32_t{command_[2]} << 8) | command_[3];
}

std::uint8_t SpiFlash::transfer(std::uint8_t mosi) {
    if (!selected_) return 0xFF;
    command_.push_back(mosi);
    const std::size_t k = command_.size() - 1; // index of this byte within the command
    // The opcode byte itself is answered with 0xFF.
    if (k == 0) return 0xFF;
    const std::uint8_t opcode = command_[0];
    // Status reads repeat the live status on every byte after the opcode, busy or not.
    if (opcode == kOpReadStatus) return status();
    if (busy() || stuckBusy_) return 0xFF;
    const std::uint32_t size = static_cast<std::uint32_t>(array_.size());
    switch (opcode) {
    case kOpRead:
    case kOpFastRead: {
        const std::size_t dataStart = opcode == kOpRead ? 4 : 5;
        if (k < dataStart) return 0xFF;
        // Read has three address bytes, Fast Read one dummy more; the address is latched at the
        // first data byte and then increments, wrapping at the array end.
        if (k == dataStart) readAddress_ = commandAddress();
        return array_[readAddress_++ % size];
    }
    default: {
        // Identification commands; 0x90 and 0xAB answer after three dummy address bytes.
        const std::vector<std::uint8_t> answer = idAnswer(opcode);
        // For 0x9F the byte after the opcode gives answer[0]; for 0x90 and 0xAB the fifth byte of
        // the command does.
        const std::size_t skip = (opcode == kOpReadManufacturerId || opcode == kOpReleasePowerDownId) ? 3 : 0;
        if (k <= skip) return 0xFF;
        const std::size_t index = k - 1 - skip;
        return index < answer.size() ? answer[index] : 0xFF;
    }
    }
}

void SpiFlash::deselect() {
    if (!selected_) return;
    selected_ = false;
    // A command deselected while the chip is busy is dropped without effect.
    if (!command_.empty() && !busy() && !stuckBusy_) executeAtDeselect();
    command_.clear();
}

void SpiFlash::startBusy(std::uint64_t us) {
    busyUntilUs_ = clock_.nowUs() + us;
}

void SpiFlash::executeAtDeselect() {
    const std::uint8_t opcode = command_[0];
    const std::uint32_t size = static_cast<std::uint32_t>(array_.size());
    switch (opcode) {
    case kOpWriteEnable:
        wel_ = true;
        break;
    case kOpWriteDisable:
        wel_ = false;
        break;
    case kOpEnableWriteStatus:
        ewsr_ = true;
        break;
    case kOpWriteStatus: {
        // Enable-write-status covers only the next write-status, and is consumed even if that
        // write is refused.
        const bool enabled = wel_ || ewsr_;
        ewsr_ = false;
        if (command_.size() < 2 || !enabled) break;
        // With SRWD set and WP# held low the status register is read-only.
        if ((statusReg_ & kSrwd) && !wpHigh_) break;
        statusReg_ = command_[1] & kWritableStatusBits;
        wel_ = false;
        startBusy(config_.timings.writeStatusUs);
        break;
    }
    case kOpChipErase:
    case kOpChipEraseAlt:
        if (!wel_ || command_.size() != 1) break;
        // Any nonzero block-protect bit refuses the whole chip erase, whatever the table guards.
        if (statusReg_ & kBpMask) break; // refused while any block is protected
        std::fill(array_.begin(), array_.end(), 0xFF);
        ++erases_;
        wel_ = false;
        // Busy time scales per 128 KiB, at least one unit: a 0x80000-byte chip takes four times
        // chipEraseUsPer128K.
        startBusy(std::uint64_t{config_.timings.chipEraseUsPer128K} * std::max<std::uint32_t>(size, 0x20000) /
                  0x20000);
        break;
    case kOpSectorErase:
    case kOpSectorEraseAlt:
    case kOpBlockErase: {
        if (!wel_ || command_.size() != 4) break;
        // The unit is capped at the array size; the start is aligned down, so a sector erase at
        // 0x12345 with 0x1000 sectors clears from 0x12000.
        const std::uint32_t unit = std::min(opcode == kOpBlockErase ? kBlockSize : config_.sectorSize, size);
        const std::uint32_t start = (commandAddress() % size) / unit * unit;
        // WEL is cleared even when protection then refuses the erase.
        wel_ = false;
        if (isProtected(start, unit)) break;
        std::fill_n(array_.begin() + start, std::min(unit, size - start), 0xFF);
        ++erases_;
        startBusy(opcode == kOpBlockErase ? config_.timings.blockEraseUs : config_.timings.sectorEraseUs);
        break;
    }
    case kOpPageProgram: {
        if (!wel_ || command_.size() < 5) break;
        const std::uint32_t address = commandAddress() % size;
        wel_ = false;
        if (isProtected(address)) break;
        // Data wraps within the 256-byte page, and programming can only clear bits.
        const std::uint32_t page = address / kPageSize * kPageSize;
        std::uint32_t offset = address % kPageSize;
        // Data bytes start at index 4 and wrap inside the page: address 0x1FE with four bytes
        // programs 0x1FE, 0x1FF, 0x100 and 0x101.
        for (std::size_t i = 4; i < command_.size(); ++i) {
            array_[page + offset] &= command_[i];
            offset = (offset + 1) % kPageSize;
        }
        startBusy(config_.timings.pageProgramUs);
        break;
    }
    default:
        break;
    }
}

} // namespace camsim
