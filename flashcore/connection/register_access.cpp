/*
 * Register and flash-memory access for an open slot, dispatched through the transport table in the
 * shared connection context. Each memory request first runs a preparation chosen by the slot's
 * chip family, then goes to the transport with the context's chunk size. An image write is split
 * so the body goes first, then the CRC word, and the marker bytes 0x160..0x163 last. Reads pass
 * through in one request, and the memory-info getters decode the transport's 3-byte record.
 */
#include "flashcore/connection/register_access.h"

#include "flashcore/connection/chunked_transfer.h"
#include "flashcore/connection/failure.h"
#include "flashcore/connection/state.h"
#include "flashcore/connection/xu_transport.h"
#include "flashcore/flash/image_format.h"

#include <algorithm>

namespace flashcore {

namespace {

constexpr std::uint32_t kMarkerStart = 0x160;
constexpr std::uint32_t kMarkerEnd = 0x164;

// Per-family preparation before every memory request.
bool prepareFamily(int slot) {
    const int family = slotState(slot).chipFamily;
    if (family == 7 || family == 9 || family == 11) {
        std::uint8_t value = 0;
        // Families 7, 9 and 11 clear bit 2 (mask 0xFB) of register 0x100D by read-modify-write; a
        // failed read stops before anything is written.
        if (!readRegister(slot, 0x100D, &value)) return false;
        if (!writeRegister(slot, 0x100D, value & 0xFB)) return false;
        // The flash clock is set through the extension unit whichever transport is installed.
        return xu::writeRegister(slot, 0x1090, 1);
    }
    if (family == 13) {
        if (!writeRegister(slot, 0x8045, 4)) return false;
        return writeRegister(slot, 0x8E10, 4);
    }
    return true;
}

bool memoryRequest(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
                   std::uint32_t length) {
    const ConnectionContext& ctx = state().ctx;
    // False when no memory entry is installed; the context's chunk size goes with every request.
    return ctx.transport.memoryRequest &&
           ctx.transport.memoryRequest(slot, command, address, buffer, length, ctx.chunkSize);
}

WriteRange intersect(WriteRange a, WriteRange b) {
    const WriteRange r{std::max(a.start, b.start), std::min(a.end, b.end)};
    // Disjoint or merely touching ranges give the empty {0, 0} rather than an inverted range.
    return r.start < r.end ? r : WriteRange{0, 0};
}

bool empty(WriteRange r) {
    return r.start >= r.end;
}

} // namespace

bool writeRegister(int slot, std::uint16_t reg, std::uint8_t value) {
    if (!slotOpen(slot)) return fail(FC_FAIL_NOT_OPEN);
    const auto write = state().ctx.transport.writeRegister;
    return (write && write(slot, reg, value)) || fail(FC_FAIL_REGISTER, reg);
}

bool readRegister(int slot, std::uint16_t reg, std::uint8_t* value) {
    if (!slotOpen(slot)) return fail(FC_FAIL_NOT_OPEN);
    if (!value) return false;
    const auto read = state().ctx.transport.readRegister;
    return (read && read(slot, reg, value)) || fail(FC_FAIL_REGISTER, reg);
}

int imageWriteOrder(std::uint32_t address, std::uint32_t length, std::uint32_t crcWord, WriteRange* ranges) {
    // Example: address 0x100, length 0x100, CRC word 0x180 gives body 0x100..0x160, 0x164..0x180
    // and 0x182..0x200, then CRC 0x180..0x182, then marker 0x160..0x164. That is five ranges, the
    // most this can return.
    const WriteRange all{address, address + length};
    const WriteRange marker = intersect(all, {kMarkerStart, kMarkerEnd});
    WriteRange crc = intersect(all, {crcWord, crcWord + 2});
    // A CRC word overlapping the marker keeps only its bytes outside the marker (the marker goes last).
    if (!empty(marker) && !empty(crc)) {
        if (crc.start >= marker.start) crc.start = std::max(crc.start, marker.end);
        if (crc.end <= marker.end) crc.end = std::min(crc.end, marker.start);
        if (empty(crc)) crc = {0, 0};
    }
    // The body is the range less the CRC word and the marker, in ascending order.
    WriteRange held[2] = {crc, marker};
    // Sorting by start lets one cursor walk the gaps; an empty held range sits at {0, 0} and is
    // skipped.
    if (held[1].start < held[0].start) std::swap(held[0], held[1]);
    int n = 0;
    std::uint32_t cursor = all.start;
    for (const WriteRange& h : held) {
        if (empty(h)) continue;
        if (cursor < h.start) ranges[n++] = {cursor, h.start};
        cursor = h.end;
    }
    if (cursor < all.end) ranges[n++] = {cursor, all.end};
    if (!empty(crc)) ranges[n++] = crc;
    if (!empty(marker)) ranges[n++] = marker;
    return n;
}

bool reqToDriver2(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
                  std::uint32_t length) {
    if (!slotOpen(slot) || !prepareFamily(slot)) return false;
    // Unlike reqToDriver, any command and the whole range go to the transport as one request, with
    // no reordering.
    return memoryRequest(slot, command, address, buffer, length);
}

bool reqToDriver(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
                 std::uint32_t length) {
    if (!slotOpen(slot) || !prepareFamily(slot)) return false;
    if (command == kCmdReadFlash) return memoryRequest(slot, command, address, buffer, length);
    // Commands other than read and write succeed after the family preparation without reaching the
    // transport.
    if (command != kCmdWriteFlash) return true;
    // Also rejects a range whose end wraps past 2^32.
    if (!buffer || length == 0 || address + length < address) return false;
    ParaTableLocation location;
    // The buffer must hold a parameter table; its crcBlock address is the word held back until the
    // body is written.
    if (!locateImageParaTable(buffer, length, location)) return false;
    WriteRange ranges[5];
    const int count = imageWriteOrder(address, length, location.crcBlock, ranges);
    for (int i = 0; i < count; ++i) {
        const WriteRange& r = ranges[i];
        // Each piece's data sits at the same offset into the buffer as its address from the start.
        // The first failure stops the write, leaving earlier pieces written.
        if (!memoryRequest(slot, kCmdWriteFlash, r.start, buffer + (r.start - address), r.end - r.start))
            return false;
    }
    return true;
}

bool getMemType(int slot, std::uint8_t* type) {
    std::uint8_t record[3];
    if (!slotOpen(slot) || !type || !state().ctx.transport.readMemoryInfo(slot, record)) return false;
    *type = record[2];
    return true;
}

bool getSectorTableAddr(int slot, std::uint16_t* address) {
    std::uint8_t record[3];
    if (!slotOpen(slot) || !address || !state().ctx.transport.readMemoryInfo(slot, record)) return false;
    *address = static_cast<std::uint16_t>(record[0] | (record[1] << 8));
    return true;
}

bool setWriteDuplication(int slot, std::uint8_t a, std::uint16_t b) {
    if (!slotOpen(slot)) return false;
    return state().ctx.transport.setDuplication(slot, a, b);
}

int getProgress() {
    return state().ctx.progress;
}

} // namespace flashcore
