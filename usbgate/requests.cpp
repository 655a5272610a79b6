/*
 * Sends the filter driver's requests through the host's device I/O control and read calls.
 * getParam, setParam and getImageFrame hold the gate lock for their request. regReadWrite takes no
 * lock and retries. queryIdWord takes no lock of its own; enumDevice calls it under the lock.
 */
#include "usbgate/requests.h"

#include "platform/bytes.h"
#include "platform/host.h"
#include "usbgate/gate_state.h"

#include <algorithm>
#include <array>

namespace usbgate {

// The parameter requests send and expect sizeof block.bytes, and the ID word at bytes 8..11 must
// lie inside the block.
static_assert(sizeof(USBParamBlock) == 16);

bool queryIdWord(platform::Handle handle, std::uint32_t& idWord) {
    USBParamBlock block{};
    std::uint32_t returned = 0;
    // The same zeroed block is both the input and the reply buffer.
    if (!platform::host().deviceIoControl(handle, kIoctlGetParam, block.bytes, sizeof block.bytes,
                                          block.bytes, sizeof block.bytes, returned))
        return false;
    // A reply too short to hold the ID word leaves the record's word alone.
    if (returned < kIdWordOffset + 4) return false;
    idWord = endian::readLe32(block.bytes + kIdWordOffset);
    return true;
}

std::int32_t regReadWrite(platform::Handle handle, std::uint8_t command, std::uint32_t address,
                          std::uint32_t length, std::uint8_t* data) {
    // The block holds at most 252 data bytes: a longer transfer is refused before anything is sent.
    if (length > kTransferMaxData || (length > 0 && !data)) return 0;
    std::array<std::uint8_t, kTransferBlockSize> block{};
    block[0] = command;
    // Only the low 16 bits of address are sent; 0x12345 becomes 0x23 and 0x45. Length fits one
    // byte because it is at most 252.
    block[1] = static_cast<std::uint8_t>(address >> 8);
    block[2] = static_cast<std::uint8_t>(address);
    block[3] = static_cast<std::uint8_t>(length);
    // With length 0 and a null data pointer, this copies nothing.
    std::copy_n(data, length, block.begin() + kTransferHeaderSize);
    // For example, a 16-byte transfer sends a 20-byte block and expects all 20 bytes back.
    const std::uint32_t size = kTransferHeaderSize + length;

    // An attempt succeeds when the driver completes it with the whole block returned; a short reply would
    // hand the caller bytes the device never sent. Two retries, 50 ms apart.
    platform::Host& os = platform::host();
    bool done = false;
    // At most three attempts, with the pause only before the second and third.
    for (std::uint32_t attempt = 0; attempt <= kTransferRetries && !done; ++attempt) {
        if (attempt > 0) os.sleep(kTransferRetryPauseMs);
        std::uint32_t returned = 0;
        done = os.deviceIoControl(handle, kIoctlRegReadWrite, block.data(), size, block.data(), size,
                                  returned) &&
               returned == size;
    }
    if (!done) return 0;
    // Bit 0 of the command marks a read; only then are the returned data bytes copied back, and a
    // write leaves data untouched.
    if (command & 0x01) std::copy_n(block.begin() + kTransferHeaderSize, length, data);
    return 1;
}

std::int32_t getParam(platform::Handle handle, USBParamBlock* block) {
    platform::Hold hold(*gate().lock);
    if (!block) return 0;
    std::uint32_t returned = 0;
    return platform::host().deviceIoControl(handle, kIoctlGetParam, block->bytes, sizeof block->bytes,
                                            block->bytes, sizeof block->bytes, returned)
               ? 1
               : 0;
}

std::int32_t setParam(platform::Handle handle, USBParamBlock block, std::uint8_t value) {
    platform::Hold hold(*gate().lock);
    platform::Host& os = platform::host();
    std::uint32_t returned = 0;
    // The value goes first; if it fails, the block is never sent. The block is a copy, so its
    // reply is discarded.
    if (!os.deviceIoControl(handle, kIoctlSetValue, &value, 1, &value, 1, returned)) return 0;
    return os.deviceIoControl(handle, kIoctlSetParam, block.bytes, sizeof block.bytes, block.bytes,
                              sizeof block.bytes, returned)
               ? 1
               : 0;
}

std::int32_t getImageFrame(platform::Handle handle, std::uint8_t* buffer, fw_ulong* size) {
    platform::Hold hold(*gate().lock);
    // On entry, *size is the buffer's capacity; a null buffer is accepted only when it is 0.
    if (!size || (!buffer && *size > 0)) return 0;
    std::uint32_t read = 0;
    const bool ok = platform::host().readFile(handle, buffer, *size, read);
    *size = read;
    return ok ? 1 : 0;
}

} // namespace usbgate
