// The filter driver's requests on an open handle: register and memory transfers, the parameter block, frame
// reads. All are synchronous device I/O controls (device type 0x22, buffered, any access) or reads.
#pragma once

#include "platform/handles.h"
#include "usbgate.h"

#include <cstdint>

namespace usbgate {

inline constexpr std::uint32_t kIoctlSetParam = 0x220018;
inline constexpr std::uint32_t kIoctlGetParam = 0x22001C;
inline constexpr std::uint32_t kIoctlRegReadWrite = 0x220020;
inline constexpr std::uint32_t kIoctlSetValue = 0x22002C;
inline constexpr std::uint32_t kIoctlInterruptPoll = 0x220030;

// The transfer block: a 4-byte header (command, address high byte, address low byte, length) and at most
// 252 data bytes.
inline constexpr std::uint32_t kTransferBlockSize = 256;
inline constexpr std::uint32_t kTransferHeaderSize = 4;
inline constexpr std::uint32_t kTransferMaxData = kTransferBlockSize - kTransferHeaderSize;
inline constexpr std::uint32_t kTransferRetries = 2;
inline constexpr std::uint32_t kTransferRetryPauseMs = 50;

// The ID word of a USBParamBlock: bytes 8..11, little-endian.
inline constexpr std::uint32_t kIdWordOffset = 8;

// The parameter query of the enumeration: a zeroed block out, the ID word back.
bool queryIdWord(platform::Handle handle, std::uint32_t& idWord);

std::int32_t regReadWrite(platform::Handle handle, std::uint8_t command, std::uint32_t address,
                          std::uint32_t length, std::uint8_t* data);
std::int32_t getParam(platform::Handle handle, USBParamBlock* block);
std::int32_t setParam(platform::Handle handle, USBParamBlock block, std::uint8_t value);
std::int32_t getImageFrame(platform::Handle handle, std::uint8_t* buffer, fw_ulong* size);

} // namespace usbgate
