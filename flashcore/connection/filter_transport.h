// The filter-driver transport through usbgate: the three opens (by index, by path, by record), register and
// memory requests in the 68-byte request buffer with the 64 KB bank registers kept current, the
// burner-board request, the close of a slot's gate entry, and the filter-driver device list.
#pragma once

#include "usbgate.h"

#include <cstdint>
#include <string_view>

namespace flashcore::gate {

// By-index open (under the library lock): may move the connection to another gate entry's slot.
bool openByIndex(int& slot);
bool openByPath(std::u16string_view path);
bool openByRecord(USBDeviceInfo* record);
// Closes the slot's gate entry; true when it holds no handle.
bool closeEntry(int slot);

// Installs the filter-driver entries; the I2C entries stay as they were.
void installTransport();
// Writes the four bank registers and makes `bank` current; false (and the bank unchanged) when a write fails.
bool selectBank(int slot, std::uint16_t bank);

// Transport entries.
bool writeRegister(int slot, std::uint16_t reg, std::uint8_t value);
bool readRegister(int slot, std::uint16_t reg, std::uint8_t* value);
bool memoryRequest(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
                   std::uint32_t length, std::uint32_t chunk);
bool readMemoryInfo(int slot, std::uint8_t* record);
bool setDuplication(int slot, std::uint8_t a, std::uint16_t b);
const char* devicePath(int slot);

// GetISPDevList: the filter-driver cameras, into room for 24 records.
std::int32_t deviceList(USBDeviceInfo* list, std::int32_t* count);

// The request buffer and the largest piece of a memory request.
inline constexpr std::uint32_t kRequestBufferSize = 68;
inline constexpr std::uint32_t kFilterChunkCap = 64;

} // namespace flashcore::gate
