/*
 * Drives the serial flash behind a slot's controller one byte at a time through mapped registers.
 * A byte is placed in a data entry, a trigger entry starts the transfer, and a ready entry is
 * polled until the transfer completes. Commands are framed by chip select, mostly inside manual
 * mode, and erases add a write-enable command and a busy poll of the status register. Sizes come
 * from the identification bytes, by capacity code or by a manufacturer and type table. The probe
 * tries several identification opcodes on slot 0 and stores the matched id-table row in the shared
 * connection context, whose flash type code also picks opcodes elsewhere.
 */
#include "flashcore/flash/serial_flash.h"

#include "flashcore/connection/chip_table.h"
#include "flashcore/connection/failure.h"
#include "flashcore/connection/register_access.h"
#include "flashcore/connection/state.h"
#include "flashcore/flash/flash_tables.h"
#include "platform/host.h"

#include <initializer_list>

namespace flashcore {

namespace {

// kReadyPolls bounds the wait for one byte transfer and kBusyPolls the wait for a whole flash
// operation. Each failed poll sleeps 1 host unit before the next, so an erase gets up to 10000
// status reads.
constexpr int kReadyPolls = 1000;
constexpr int kBusyPolls = 10000;
constexpr std::uint8_t kOpReadStatus = 0x05;
constexpr std::uint8_t kOpWriteEnable = 0x06;
constexpr std::uint8_t kOpReadId = 0x9F;
constexpr std::uint8_t kContinuationByte = 0x7F;
// The capacity byte of a JEDEC identification is log2 of the byte size on most parts: 0x0F (32 KB) to 0x18
// (16 MB) are the sizes a camera's flash comes in. Other parts (0x00, 0x01, 0x7F) code something else.
constexpr std::uint8_t kSmallestCapacityCode = 0x0F;
constexpr std::uint8_t kLargestCapacityCode = 0x18;
constexpr std::uint16_t kSfInterfaceEnable = 0x0A00;

// mapRegister turns the entry index into a register address before the write.
bool writeEntry(int slot, int entry, std::uint8_t value) {
    return writeRegister(slot, mapRegister(entry), value);
}

// Sends a sequence of bytes; stops at the first failure.
bool sendBytes(int slot, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        if (!sfSendByte(slot, b)) return false;
    return true;
}

// A flash command of its own: select, the bytes, release.
bool command(int slot, std::initializer_list<std::uint8_t> bytes) {
    return sfSelect(slot) && sendBytes(slot, bytes) && sfRelease(slot);
}

// Manual mode on, write enable, the command with its bytes, busy wait, manual mode off.
bool eraseCommand(int slot, std::initializer_list<std::uint8_t> bytes) {
    // Write enable is framed as its own command before the erase command. The status poll then
    // waits for the erase to finish before manual mode ends. The first failing step stops the
    // chain, skipping the steps after it, including manual mode off.
    return sfManualMode(slot, true) && command(slot, {kOpWriteEnable}) && command(slot, bytes) &&
           sfReadStatus(slot) && sfManualMode(slot, false);
}

// The latch rule of the erase commands: a latched hardware protection is reported only to callers that ask.
bool latchedFor(std::uint32_t* protectedOut) {
    // With no out pointer a latch is ignored and the erase goes ahead. With one, 1 is stored, the
    // failure is recorded, and returning true makes the caller's || chain return false.
    if (protectedOut && state().ctx.protectLatched) {
        *protectedOut = 1;
        fail(FC_FAIL_PROTECT_LATCHED);
        return true;
    }
    return false;
}

// One row of the fallback size table, matched on the manufacturer and memory-type bytes only.
struct SizeRow {
    std::uint8_t manufacturer;
    std::uint8_t type;
    std::uint32_t size;
    std::uint32_t sectorSize;
};

constexpr SizeRow kSizeTable[] = {
    {0x1C, 0x31, 0x10000, 0x1000}, {0x1F, 0x65, 0x10000, 0x1000}, {0x20, 0x20, 0x10000, 0x8000},
    {0x37, 0x20, 0x10000, 0x1000}, {0x37, 0x30, 0x10000, 0x1000}, {0x8C, 0x30, 0x10000, 0x1000},
    {0x9D, 0x20, 0x10000, 0x1000}, {0x9D, 0x7B, 0x10000, 0x1000}, {0x9D, 0x2F, 0x8000, 0x1000},
    {0xA1, 0x31, 0x20000, 0x1000}, {0xBF, 0x48, 0x10000, 0x1000}, {0xC2, 0x20, 0x10000, 0x1000},
    {0xC2, 0x22, 0x10000, 0x1000}, {0xC8, 0x40, 0x10000, 0x1000}, {0xEF, 0x30, 0x10000, 0x1000},
};

// One identification step of the probe: the opcode, `dummies` zero bytes, then the id bytes.
void probeStep(std::uint8_t opcode, int dummies, bool threeIdBytes, FlashIdBytes& id) {
    // Always works on slot 0 and does not check the results of the bus calls.
    sfManualMode(0, true);
    sfSelect(0);
    sfSendByte(0, opcode);
    for (int i = 0; i < dummies; ++i)
        sfSendByte(0, 0x00);
    sfReceiveByte(0, &id.manufacturer);
    // One leading continuation byte is skipped, so the manufacturer is taken from the byte after
    // it.
    if (id.manufacturer == 0x7F) sfReceiveByte(0, &id.manufacturer);
    sfReceiveByte(0, &id.id1);
    if (threeIdBytes) {
        sfReceiveByte(0, &id.id2);
    } else {
        id.id2 = kAnyId;
    }
    sfRelease(0);
    sfManualMode(0, false);
}

} // namespace

bool sfManualMode(int slot, bool on) {
    return writeEntry(slot, kSfManualModeEntry, on ? 1 : 0);
}
bool sfSelect(int slot) {
    return writeEntry(slot, kSfChipSelectEntry, 0);
}
bool sfRelease(int slot) {
    return writeEntry(slot, kSfChipSelectEntry, 1);
}

// A failed register read returns false at once. Running out of polls records
// FC_FAIL_FLASH_TIMEOUT.
bool sfWaitReady(int slot) {
    if (!slotOpen(slot)) return false;
    for (int poll = 0; poll < kReadyPolls; ++poll) {
        std::uint8_t ready = 0;
        if (!readRegister(slot, mapRegister(kSfReadyEntry), &ready)) return false;
        if (ready == 1) return true;
        platform::host().sleep(1);
    }
    return fail(FC_FAIL_FLASH_TIMEOUT);
}

bool sfSendByte(int slot, std::uint8_t byte) {
    // Trigger value 1 starts a send; sfReceiveByte uses 2 for a receive.
    return writeEntry(slot, kSfDataOutEntry, byte) && writeEntry(slot, kSfTriggerEntry, 1) &&
           sfWaitReady(slot);
}

bool sfReceiveByte(int slot, std::uint8_t* byte) {
    // The data-in entry is cleared before the trigger and read back only after ready, so byte
    // receives the flash's answer.
    return writeEntry(slot, kSfDataInEntry, 0) && writeEntry(slot, kSfTriggerEntry, 2) && sfWaitReady(slot) &&
           readRegister(slot, mapRegister(kSfDataInEntry), byte);
}

// Only families 11 and 13 need the interface-enable write, and only once, because powerUpDone in
// the shared context skips it afterwards. Other families return true without setting the flag, so
// they check again on each call.
bool ensureSfInterface(int slot) {
    ConnectionContext& ctx = state().ctx;
    if (ctx.powerUpDone) return true;
    const int family = slotState(slot).chipFamily;
    if (family != 11 && family != 13) return true;
    if (!writeRegister(slot, kSfInterfaceEnable, 1)) return false;
    ctx.powerUpDone = true;
    return true;
}

bool sfReadStatus(int slot) {
    if (!slotOpen(slot)) return false;
    // Does not switch manual mode itself, so callers turn it on first, as eraseCommand and
    // setFlashType do. Each poll is a full status read. Bit 0 set means busy, and chip select is
    // released only once it clears.
    for (int poll = 0; poll < kBusyPolls; ++poll) {
        std::uint8_t status = 0;
        if (!sfSelect(slot) || !sfSendByte(slot, kOpReadStatus) || !sfReceiveByte(slot, &status))
            return false;
        if ((status & 0x01) == 0) return sfRelease(slot);
        platform::host().sleep(1);
    }
    return fail(FC_FAIL_FLASH_TIMEOUT);
}

bool getSfStatus(int slot, std::uint8_t* status) {
    if (!slotOpen(slot) || !status) return false;
    // Sets manual mode itself and reads one status byte without polling.
    return sfManualMode(slot, true) && sfSelect(slot) && sfSendByte(slot, kOpReadStatus) &&
           sfReceiveByte(slot, status) && sfManualMode(slot, false);
}

bool getSfSize(int slot, std::uint32_t* size, std::uint32_t* sectorSize) {
    if (!slotOpen(slot) || !size || !sectorSize) return false;
    *size = 0;
    *sectorSize = 0;
    // The stored flash type code picks the identification command. Either way, three answer bytes
    // are read.
    const int type = state().ctx.flashTypeCode;
    std::uint8_t manufacturer = 0, memoryType = 0, capacity = 0;
    if (!sfManualMode(slot, true) || !sfSelect(slot)) return false;
    if (type == 3 || type == 8 ? !sendBytes(slot, {0xAB, 0x00, 0x00, 0x00}) : !sfSendByte(slot, kOpReadId))
        return false;
    if (!sfReceiveByte(slot, &manufacturer) || !sfReceiveByte(slot, &memoryType) ||
        !sfReceiveByte(slot, &capacity) || !sfRelease(slot) || !sfManualMode(slot, false))
        return false;
    // For type 10 the answer 7F 37 20 is remapped to manufacturer 0x37 and type 0x20, so that it
    // matches its table row.
    if (type == 10 && manufacturer == 0x7F && memoryType == 0x37 && capacity == 0x20) {
        manufacturer = 0x37;
        memoryType = 0x20;
    }
    // A type 8 part that did not answer 0x9D is asked again with the standard id read, this time
    // reading only the manufacturer and type.
    if (type == 8 && manufacturer != 0x9D) {
        if (!sfManualMode(slot, true) || !sfSelect(slot) || !sfSendByte(slot, kOpReadId) ||
            !sfReceiveByte(slot, &manufacturer) || !sfReceiveByte(slot, &memoryType) || !sfRelease(slot) ||
            !sfManualMode(slot, false))
            return false;
    }
    // The capacity byte is not used here. With no matching row both outputs stay 0 and
    // FC_FAIL_NOT_SUPPORTED is recorded.
    for (const SizeRow& row : kSizeTable) {
        if (row.manufacturer == manufacturer && row.type == memoryType) {
            *size = row.size;
            *sectorSize = row.sectorSize;
            return true;
        }
    }
    return fail(FC_FAIL_NOT_SUPPORTED);
}

bool getSfByteSize(int slot, std::uint32_t* size) {
    if (!slotOpen(slot) || !size) return false;
    *size = 0;
    std::uint8_t manufacturer = 0, memoryType = 0, capacity = 0;
    if (!sfManualMode(slot, true) || !sfSelect(slot) || !sfSendByte(slot, kOpReadId) ||
        !sfReceiveByte(slot, &manufacturer) ||
        (manufacturer == kContinuationByte && !sfReceiveByte(slot, &manufacturer)) ||
        !sfReceiveByte(slot, &memoryType) || !sfReceiveByte(slot, &capacity) || !sfRelease(slot) ||
        !sfManualMode(slot, false))
        return false;
    // Capacity 0x14 gives 1 << 20 = 1 MiB. 0x18 gives 16 MiB, the largest accepted, so the shift
    // stays within 32 bits.
    if (capacity >= kSmallestCapacityCode && capacity <= kLargestCapacityCode) {
        *size = std::uint32_t{1} << capacity;
        return true;
    }
    std::uint32_t sectorSize = 0;
    // Other capacity codes fall back to the table, which reads the id again with the
    // type-dependent command.
    return getSfSize(slot, size, &sectorSize);
}

bool eraseSf(int slot, std::uint32_t* protectedOut) {
    // The latch check runs before the interface is enabled or any byte is sent, so a refused erase
    // sends nothing to the flash.
    if (!slotOpen(slot) || latchedFor(protectedOut) || !ensureSfInterface(slot)) return false;
    return eraseCommand(slot, {chipEraseOpcode(state().ctx.flashTypeCode)});
}

bool sectorEraseSf(int slot, std::uint8_t sector, std::uint32_t* protectedOut) {
    if (!slotOpen(slot) || latchedFor(protectedOut) || !ensureSfInterface(slot)) return false;
    const std::uint8_t opcode = sectorEraseOpcode(state().ctx.flashTypeCode);
    // A zero opcode means this flash type has no sector erase.
    if (opcode == 0) return fail(FC_FAIL_NOT_SUPPORTED);
    // Sectors are 4 KiB and addressed with three bytes. Sector 0x12 gives 0x12000, sent as 01 20
    // 00. Because sector is one byte, the highest address reachable is 0xFF000.
    const std::uint32_t address = std::uint32_t{sector} * 4096;
    return eraseCommand(slot, {opcode, static_cast<std::uint8_t>(address >> 16),
                               static_cast<std::uint8_t>(address >> 8), 0x00});
}

int probeFlashId() {
    struct Step {
        std::uint8_t opcode;
        int dummies;
        bool threeIdBytes;
    };
    // The steps are tried in order until the id table gives a nonzero type code. If none does, the
    // last step's bytes stay in the context and 0 is returned.
    static constexpr Step kSteps[] = {{0x9F, 0, true}, {0x15, 0, false}, {0x90, 3, false}, {0xAB, 3, false}};
    FlashIdBytes& id = state().ctx.flashId;
    for (const Step& step : kSteps) {
        id = {};
        probeStep(step.opcode, step.dummies, step.threeIdBytes, id);
        id.row = lookupFlashId(id.manufacturer, id.id1, id.id2);
        const FlashIdRow& row = FlashIdTable[static_cast<std::size_t>(id.row)];
        id.commandSet = row.commandSet;
        id.typeCode = row.typeCode;
        if (id.typeCode != 0) break;
    }
    return id.typeCode;
}

int getFlashType(int slot) {
    if (!slotOpen(slot)) return -1;
    // The probe always uses slot 0, whatever slot is passed here.
    const int type = probeFlashId();
    // When the probe finds nothing, the chip family's flash-type register decides. A return of 255
    // means that register read failed, distinct from -1 for a closed slot.
    if (type != 0) return type;
    std::uint8_t value = 0;
    const ChipRow& row = ChipTable[static_cast<std::size_t>(slotState(slot).chipFamily)];
    return readRegister(slot, row.flashTypeRegister, &value) ? value : 255;
}

bool setFlashType(int slot, int type) {
    if (!slotOpen(slot)) return false;
    // Only types 3 and 8 need setup. Any other type succeeds without writing a register.
    if (type != 3 && type != 8) return true;
    auto write = [slot](std::uint16_t reg, std::uint8_t value) { return writeRegister(slot, reg, value); };
    // The type is stored first, then the controller registers are written in this order. The first
    // failed write stops the chain.
    const bool setup = write(0x03C5, static_cast<std::uint8_t>(type)) && sfManualMode(slot, false) &&
                       write(0x1090, 2) && write(0x108C, 0) && write(0x108D, 7) && write(0x108E, 7) &&
                       write(0x108F, 7);
    if (!setup) return false;
    // Type 3 also sends two framed commands in manual mode and waits for the flash to leave its
    // busy state before the final register writes.
    if (type == 3) {
        const bool status = sfManualMode(slot, true) && command(slot, {0x50}) &&
                            command(slot, {0x01, 0x00}) && sfReadStatus(slot) && sfManualMode(slot, false);
        if (!status) return false;
    }
    return write(0x1087, 5) && write(0x1088, 3) && write(0x1092, 1) && write(0x1093, 0);
}

} // namespace flashcore
