/*
 * Every command goes through `request`, which copies the data into a zeroed 68-byte buffer and
 * calls USBRegReadWrite. Memory commands are cut into pieces by `runChunkedTransfer`. The filter
 * path rewrites the four bank registers whenever a piece's bits 16..31 differ from
 * `ctx.currentBank`; the burner-board path sends full addresses. The opens fill a slot's gate
 * entry (handle, friendly name, device path) from the usbgate enumeration, and `installTransport`
 * points the connection's transport table at these functions, so that later register and memory
 * calls land here.
 */
#include "flashcore/connection/filter_transport.h"

#include "flashcore/connection/chunked_transfer.h"
#include "flashcore/connection/state.h"
#include "flashcore/flash/strings.h"
#include "flashcore/otp/controls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace flashcore::gate {

namespace {

constexpr std::uint8_t kCmdRegisterWrite = 0x00;
constexpr std::uint8_t kCmdRegisterRead = 0x01;
constexpr std::uint8_t kCmdPassThrough = 0x0A;
constexpr std::uint8_t kCmdDuplication = 0x12;
constexpr std::uint8_t kCmdMemoryInfo = 0x13;
constexpr std::array<std::uint8_t, 8> kBurnerBoardCommands = {0x2C, 0x2E, 0x31, 0x33, 0x40, 0x42, 0x45, 0x47};

// Bits 16..31 of a memory address: high byte, low byte, then two registers that stay 0.
constexpr std::array<std::uint16_t, 4> kBankRegisters = {0x03C0, 0x03C1, 0x03C2, 0x03C3};

// The entry stores the handle as an integer; it is converted back for each usbgate call.
fw_handle handleOf(int slot) {
    return reinterpret_cast<fw_handle>(slotState(slot).gate.handle);
}

// One command through usbgate: the data to send in the zeroed request buffer, and for a read (odd command)
// the reply copied back.
bool request(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* data,
             std::uint32_t length) {
    // Null data is accepted only with length 0, where the copies below move nothing.
    if (length > kRequestBufferSize || (length > 0 && !data)) return false;
    std::array<std::uint8_t, kRequestBufferSize> buffer{};
    std::copy_n(data, length, buffer.begin());
    if (!USBRegReadWrite(handleOf(slot), command, address, length, buffer.data())) return false;
    // Odd commands are reads, so their reply overwrites the caller's bytes; even commands leave
    // them as they were.
    if (command & 0x01) std::copy_n(buffer.begin(), length, data);
    return true;
}

// A piece sent again by the OTP piece check, into the bank its first sending selected.
bool writePiece(int slot, std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    if (length > kFilterChunkCap) return false;
    // The zeroed copy gives `request` a writable buffer, since the piece arrives as const.
    std::array<std::uint8_t, kFilterChunkCap> piece{};
    std::copy_n(data, length, piece.begin());
    return request(slot, kCmdWriteFlash, address, piece.data(), length);
}

bool isBurnerBoardCommand(std::uint8_t command) {
    return std::find(kBurnerBoardCommands.begin(), kBurnerBoardCommands.end(), command) !=
           kBurnerBoardCommands.end();
}

// The filter-driver request: commands 6, 7, 9 and 10 in pieces of at most 64 bytes, each in its bank.
bool filterRequest(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
                   std::uint32_t length, std::uint32_t chunk) {
    // Any other command resets `progress` to 0 and fails without recording a reason.
    if (command != kCmdWriteFlash && command != kCmdReadFlash && command != kCmdReadRom &&
        command != kCmdPassThrough) {
        state().ctx.progress = 0;
        return false;
    }
    if (!buffer && length > 0) return false;
    return runChunkedTransfer(command, address, length, chunk, kFilterChunkCap, [&](const Piece& p) {
        // Bank is bits 16..31, so address 0x012340 lies in bank 1. The registers are written only
        // when the bank changes.
        const auto bank = static_cast<std::uint16_t>(p.address >> 16);
        if (bank != state().ctx.currentBank && !selectBank(slot, bank)) return false;
        if (!request(slot, command, p.address, buffer + p.offset, p.length)) return false;
        // The piece check may resend this piece through `writePiece`; its outcome does not change
        // the piece's result.
        if (command == kCmdWriteFlash && otp::pieceCheckActive())
            otp::pieceCheck(slot, p.address, p.length, buffer + p.offset, writePiece);
        return true;
    });
}

// The burner-board request: the eight board commands, each piece with its full address and no bank select.
bool burnerBoardRequest(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
                        std::uint32_t length, std::uint32_t chunk) {
    if (!isBurnerBoardCommand(command)) {
        state().ctx.progress = 0;
        return false;
    }
    if (!buffer && length > 0) return false;
    return runChunkedTransfer(command, address, length, chunk, kFilterChunkCap, [&](const Piece& p) {
        // No bank select here: `request` carries the piece's full 32-bit address.
        return request(slot, command, p.address, buffer + p.offset, p.length);
    });
}

// Texts of at most `size` bytes compared without regard to case.
bool sameName(const char* a, const char* b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
        // Both texts ended together, so they are equal. Texts that match for all `size` bytes
        // without a terminator also count as equal.
        if (a[i] == '\0') return true;
    }
    return true;
}

void copyText(char* field, std::size_t fieldSize, const char* source, std::size_t sourceSize) {
    // `strnlen` keeps the read within `sourceSize`, and the copy is cut to fit `fieldSize - 1`
    // bytes plus the terminator.
    const std::size_t length = std::min(strnlen(source, sourceSize), fieldSize - 1);
    std::memcpy(field, source, length);
    field[length] = '\0';
}

void resetEntry(GateEntry& entry) {
    entry.handle = kNoGateHandle;
    // Unlike `closeEntry`, this clears the path as well.
    std::memset(entry.name, 0, sizeof entry.name);
    std::memset(entry.path, 0, sizeof entry.path);
}

void openInto(GateEntry& entry, USBDeviceInfo& device) {
    fw_handle handle = nullptr;
    // Callers judge the open by the stored handle alone, which stays null unless USBOpenDevice
    // sets it.
    USBOpenDevice(&handle, &device);
    entry.handle = reinterpret_cast<std::intptr_t>(handle);
}

// The "vid_%04x&pid_%04x" text of a device's ID word (vendor id in the high half), as UTF-16.
std::u16string idText(std::uint32_t idWord) {
    char text[24];
    // idWord 0x12345678 gives "vid_1234&pid_5678": 17 characters, which fits the 24-byte buffer.
    std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", static_cast<unsigned>(idWord >> 16),
                  static_cast<unsigned>(idWord & 0xFFFF));
    return std::u16string(text, text + std::strlen(text));
}

} // namespace

bool openByIndex(int& slot) {
    LibraryState& s = state();
    // Entries are reset only while no enumeration has been listed, so later opens keep the entries
    // already held.
    if (s.gateListCount == 0)
        for (SlotState& record : s.slots)
            resetEntry(record.gate);
    USBEnumDevice(s.gateList.data(), kSlotCount, &s.gateListCount);
    // The count is clamped so that a negative or oversized value cannot index past `gateList`.
    const int listed = std::clamp<int>(s.gateListCount, 0, kSlotCount);
    for (int i = 0; i < listed; ++i) {
        USBDeviceInfo& device = s.gateList[static_cast<std::size_t>(i)];
        // A device is skipped when any entry already holds its friendly name, compared without
        // regard to case.
        const bool openAlready = std::any_of(s.slots.begin(), s.slots.end(), [&](const SlotState& r) {
            return sameName(r.gate.name, device.friendlyName, sizeof device.friendlyName);
        });
        if (openAlready) continue;
        const auto free = std::find_if(s.slots.begin(), s.slots.end(),
                                       [](const SlotState& r) { return r.gate.handle == kNoGateHandle; });
        if (free == s.slots.end()) continue;
        GateEntry& entry = free->gate;
        openInto(entry, device);
        // With `needFilterId` set, a device whose open failed or that does not match the burn
        // target is closed again and the search moves on.
        if (s.flags.needFilterId) {
            // A device whose open failed is never taken, whatever its identity.
            if (entry.handle != kNoGateHandle && matchesBurnTarget(device.idWord, slot)) {
                // The returned slot is the free entry's index, which may differ from the slot
                // asked for.
                slot = static_cast<int>(free - s.slots.begin());
                copyText(entry.name, sizeof entry.name, device.friendlyName, sizeof device.friendlyName);
                copyText(entry.path, sizeof entry.path, device.devicePath, sizeof device.devicePath);
                return true;
            }
            if (entry.handle != kNoGateHandle) USBCloseDevice(reinterpret_cast<fw_handle>(entry.handle));
            entry.handle = kNoGateHandle;
            continue;
        }
        // Without `needFilterId`, a failed open of the first untaken device ends the search
        // instead of trying the next.
        if (entry.handle == kNoGateHandle) return false;
        slot = static_cast<int>(free - s.slots.begin());
        copyText(entry.name, sizeof entry.name, device.friendlyName, sizeof device.friendlyName);
        copyText(entry.path, sizeof entry.path, device.devicePath, sizeof device.devicePath);
        return true;
    }
    return false;
}

bool openByPath(std::u16string_view path) {
    // Path and record opens use slot 0 only and refuse while it holds a handle.
    GateEntry& entry = slotState(0).gate;
    if (entry.handle != kNoGateHandle) return false;
    std::vector<USBDeviceInfo> list(kSlotCount);
    std::int32_t count = 0;
    USBEnumDevice(list.data(), kSlotCount, &count);
    for (int i = 0; i < std::clamp<int>(count, 0, kSlotCount); ++i) {
        USBDeviceInfo& device = list[static_cast<std::size_t>(i)];
        // The match is exact and case-sensitive against lowercase hex, so the path must contain
        // text such as "vid_1234&pid_5678". The first listed device that matches is taken.
        if (path.find(idText(device.idWord)) == std::u16string_view::npos) continue;
        openInto(entry, device);
        break;
    }
    return entry.handle != kNoGateHandle;
}

bool openByRecord(USBDeviceInfo* record) {
    GateEntry& entry = slotState(0).gate;
    if (entry.handle != kNoGateHandle || !record) return false;
    openInto(entry, *record);
    return entry.handle != kNoGateHandle;
}

bool closeEntry(int slot) {
    GateEntry& gate = slotState(slot).gate;
    if (gate.handle == kNoGateHandle) return true;
    if (!USBCloseDevice(reinterpret_cast<fw_handle>(gate.handle))) return false;
    gate.handle = kNoGateHandle;
    // The path is left in place. A failed close keeps both handle and name, so the close can be
    // tried again.
    std::memset(gate.name, 0, sizeof gate.name);
    return true;
}

void installTransport() {
    TransportTable& t = state().ctx.transport;
    t.writeRegister = writeRegister;
    t.readRegister = readRegister;
    t.memoryRequest = memoryRequest;
    t.readMemoryInfo = readMemoryInfo;
    t.setDuplication = setDuplication;
    t.closeTransport = closeEntry;
    t.devicePathOf = devicePath;
}

bool selectBank(int slot, std::uint16_t bank) {
    const std::array<std::uint8_t, 4> values = {static_cast<std::uint8_t>(bank >> 8),
                                                static_cast<std::uint8_t>(bank), 0, 0};
    for (std::size_t i = 0; i < kBankRegisters.size(); ++i)
        if (!writeRegister(slot, kBankRegisters[i], values[i])) return false;
    state().ctx.currentBank = bank;
    return true;
}

bool writeRegister(int slot, std::uint16_t reg, std::uint8_t value) {
    return request(slot, kCmdRegisterWrite, reg, &value, 1);
}

bool readRegister(int slot, std::uint16_t reg, std::uint8_t* value) {
    return value && request(slot, kCmdRegisterRead, reg, value, 1);
}

bool memoryRequest(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
                   std::uint32_t length, std::uint32_t chunk) {
    // The `zetaBurner` flag chooses the path for every memory request, not per command.
    return state().flags.zetaBurner ? burnerBoardRequest(slot, command, address, buffer, length, chunk)
                                    : filterRequest(slot, command, address, buffer, length, chunk);
}

bool readMemoryInfo(int slot, std::uint8_t* record) {
    std::array<std::uint8_t, 3> reply{};
    // The reply lands in a local array first, so `record` is written only on success.
    if (!record || !request(slot, kCmdMemoryInfo, 0, reply.data(), 3)) return false;
    std::copy(reply.begin(), reply.end(), record);
    return true;
}

bool setDuplication(int slot, std::uint8_t a, std::uint16_t b) {
    // `b` goes low byte first.
    std::array<std::uint8_t, 3> data = {a, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8)};
    return request(slot, kCmdDuplication, 0, data.data(), 3);
}

const char* devicePath(int slot) {
    // Only the by-index open copies a path into the entry.
    return slotState(slot).gate.path;
}

std::int32_t deviceList(USBDeviceInfo* list, std::int32_t* count) {
    return USBEnumDevice(list, kSlotCount, count);
}

} // namespace flashcore::gate
