// The camera filter driver in the camera's device stack: its device I/O controls, frame reads and interrupt
// poll, answered from the controller's state. Requests count as transfers of the camera (numbered together
// with the extension unit's property calls, with the same bus time and faults).
#include "camsim/camera.h"

#include "fwconfig.h"
#include "platform/bytes.h"

#include <algorithm>
#include <cstdio>

namespace camsim {

namespace {

// Device I/O control codes: device type 0x22, buffered, any access; function n gives 0x220000 | n << 2.
constexpr std::uint32_t kSetParameters = 0x220018;
constexpr std::uint32_t kGetParameters = 0x22001C;
constexpr std::uint32_t kRegisterTransfer = 0x220020;
constexpr std::uint32_t kSetValue = 0x22002C;
constexpr std::uint32_t kInterruptPoll = 0x220030;

constexpr std::uint32_t kParameterBlockSize = 16;
constexpr std::uint32_t kTransferHeader = 4;
constexpr std::uint32_t kTransferMaxData = 252;

// The bank registers: the high and low byte of bits 16..31 of a memory address.
constexpr std::uint16_t kBankHigh = 0x03C0;
constexpr std::uint16_t kBankLow = 0x03C1;

} // namespace

std::string Camera::filterInterfacePath() const {
    if (!config_.filterInterfacePath.empty()) return config_.filterInterfacePath;
    std::string chain;
    for (int port : config_.ports)
        chain += std::to_string(port) + ".";
    std::string guid = FWT_FILTER_CLASS_GUID_PREFIX_TEXT;
    char tail[3];
    std::snprintf(tail, sizeof tail, "%02X", static_cast<unsigned>(config_.filterInstance & 0xFF));
    guid += tail;
    std::transform(guid.begin(), guid.end(), guid.begin(), [](unsigned char c) { return std::tolower(c); });
    char text[200];
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#6&%s0#{%s}", identity_.vendorId,
                  identity_.productId, chain.c_str(), guid.c_str());
    return text;
}

// One command of the transfer block, in place: the header (command, address high and low byte, data
// length) and the data. Bit 0 of the command marks a read, whose data the reply carries.
bool Camera::registerTransfer(std::uint8_t* block, std::uint32_t length) {
    const std::uint8_t command = block[0];
    const std::uint16_t address = static_cast<std::uint16_t>(block[1] << 8 | block[2]);
    std::uint8_t* data = block + kTransferHeader;
    const std::uint32_t memoryAddress =
        static_cast<std::uint32_t>(regs_[kBankHigh] << 24 | regs_[kBankLow] << 16) | address;
    switch (command) {
    case 0x00: // register write
        if (length != 1) return false;
        writeRegister(address, data[0]);
        return true;
    case 0x01: // register read
        if (length != 1) return false;
        data[0] = readRegister(address);
        return true;
    case 0x06: // serial flash write through the controller's flash writer
        writeMemory(memoryAddress, data, length);
        return true;
    case 0x07: // serial flash read
        readMemory(memoryAddress, data, length);
        return true;
    case 0x09: // ROM read
        for (std::uint32_t i = 0; i < length; ++i)
            data[i] = rom_[static_cast<std::uint16_t>(address + i)];
        return true;
    case 0x0A: // controller data memory write
        for (std::uint32_t i = 0; i < length; ++i)
            dataMemory_[static_cast<std::uint16_t>(address + i)] = data[i];
        return true;
    case 0x12: // write duplication: a, then b low byte first
        if (address != 0 || length != 3) return false;
        std::copy_n(data, 3, duplication_.begin());
        return true;
    case 0x13: // memory information: sector table address (low byte first), memory type
        if (address != 0 || length != 3) return false;
        endian::writeLe16(data, config_.sectorTableAddress);
        data[2] = config_.memoryType;
        return true;
    case 0x2C:
    case 0x2E:
    case 0x40:
    case 0x42: // burner-board writes
        if (!config_.burnerBoard) return false;
        for (std::uint32_t i = 0; i < length; ++i)
            boardMemory_[static_cast<std::uint16_t>(address + i)] = data[i];
        return true;
    case 0x31:
    case 0x33:
    case 0x45:
    case 0x47: // burner-board reads
        if (!config_.burnerBoard) return false;
        for (std::uint32_t i = 0; i < length; ++i)
            data[i] = boardMemory_[static_cast<std::uint16_t>(address + i)];
        return true;
    default:
        return false;
    }
}

bool Camera::filterRequest(std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                           std::uint8_t* out, std::uint32_t outSize, std::uint32_t& returned) {
    returned = 0;
    if (!plugged_) return false;
    ++counters_.filterRequests;
    const std::uint64_t number = counters_.transfers + 1;
    if (transferFails()) return false;
    std::vector<std::uint8_t> sent(in, in + (in ? inSize : 0));
    bool ok = false;
    switch (code) {
    case kRegisterTransfer: {
        if (!in || !out || inSize < kTransferHeader) break;
        const std::uint32_t length = in[3];
        if (length > kTransferMaxData || inSize != kTransferHeader + length || outSize < inSize) break;
        std::vector<std::uint8_t> block(sent);
        if (!registerTransfer(block.data(), length)) break;
        std::copy(block.begin(), block.end(), out);
        returned = inSize;
        ok = true;
        break;
    }
    case kGetParameters:
        if (!out || outSize < kParameterBlockSize) break;
        std::copy(parameterBlock_.begin(), parameterBlock_.end(), out);
        // Bytes 8..11: the product id in the low half, the vendor id in the high half.
        endian::writeLe32(out + 8,
                          static_cast<std::uint32_t>(identity_.vendorId) << 16 | identity_.productId);
        returned = kParameterBlockSize;
        ok = true;
        break;
    case kSetParameters:
        if (!in || inSize != kParameterBlockSize || !out || outSize < kParameterBlockSize) break;
        std::copy_n(in, kParameterBlockSize, parameterBlock_.begin());
        std::copy(parameterBlock_.begin(), parameterBlock_.end(), out);
        returned = kParameterBlockSize;
        ok = true;
        break;
    case kSetValue:
        if (!in || inSize != 1 || !out || outSize < 1) break;
        parameterValue_ = in[0];
        out[0] = parameterValue_;
        returned = 1;
        ok = true;
        break;
    case kInterruptPoll:
        // Completes when an interrupt is waiting, with its cause.
        if (inSize != 0 || !out || outSize < 1 || interrupts_.empty()) break;
        out[0] = interrupts_.front();
        interrupts_.erase(interrupts_.begin());
        returned = 1;
        ok = true;
        break;
    default:
        break;
    }
    if (!ok) ++counters_.failedTransfers;
    if (const auto shortReply = faults_.shortFilterReplies.find(number);
        ok && shortReply != faults_.shortFilterReplies.end())
        returned = shortReply->second;
    if (logging_)
        filterLog_.push_back({code, std::move(sent), std::vector<std::uint8_t>(out, out + returned)});
    return ok;
}

bool Camera::readFrame(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& read) {
    read = 0;
    if (!plugged_) return false;
    ++counters_.filterRequests;
    if (transferFails() || (!buffer && size > 0)) return false;
    // Frame n carries the bytes n, n + 1, ... (mod 256); a smaller buffer gets the frame's start.
    read = std::min(size, kFrameSize);
    for (std::uint32_t i = 0; i < read; ++i)
        buffer[i] = static_cast<std::uint8_t>(frameNumber_ + i);
    ++frameNumber_;
    return true;
}

} // namespace camsim
