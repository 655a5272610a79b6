/*
 * Switches write protection of the flash on a slot on and off by programming the controller's
 * opcode and write-permission entries, the flash status register and, as the decoded configuration
 * byte directs, a GPIO pin. Unprotect saves the slot's write-enable and program opcode entries
 * into state().savedOpcodes before replacing them with the flash command set's opcodes, and
 * protect writes those saved values back, so an unprotect has to come before the protect on the
 * same slot. Unprotect also hands the GPIO output register back through gpioRegister, and protect
 * uses it to restore the pin. unprotectForWriting adds a read of the flash status to confirm the
 * unprotect took effect.
 */
#include "flashcore/flash/write_protect.h"

#include "flashcore/connection/failure.h"
#include "flashcore/connection/register_access.h"
#include "flashcore/connection/state.h"
#include "flashcore/flash/flash_tables.h"
#include "flashcore/flash/image_format.h"
#include "flashcore/flash/locators.h"
#include "flashcore/flash/serial_flash.h"

#include <array>

namespace flashcore {

namespace {

constexpr std::array<std::uint8_t, 4> kProtectedPattern = {0x34, 0x34, 0x34, 0x34};
constexpr std::array<std::uint8_t, 4> kWritablePattern = {0x12, 0x12, 0xED, 0xED};

enum PinMode { kNoPin = 0, kRefuse = 1, kLowWhileWritable = 2, kHighWhileWritable = 3 };

// pinMode holds a PinMode value, permission must be 2 for an unprotect to go ahead, and pinMask
// selects the GPIO bits that drive the pin.
struct WpSettings {
    int pinMode;
    int permission;
    std::uint8_t pinMask;
};

// Decodes the configuration byte; families 6 and 8 have their pin wiring fixed by the board.
WpSettings decode(std::uint8_t wpConfig, int family) {
    if (family == 6) return {kHighWhileWritable, 2, 0x04};
    if (family == 8) return {kHighWhileWritable, 2, 0xFF};
    // Bits 1-0 give the pin mode, bits 3-2 the permission and bits 6-4 a pin number turned into a
    // one-bit mask. For example, 0x3A gives mode 2, permission 2 and mask 1 << 3 = 0x08; bit 7 is
    // ignored.
    return {wpConfig & 0x03, (wpConfig >> 2) & 0x03,
            static_cast<std::uint8_t>(1u << ((wpConfig >> 4) & 0x07))};
}

bool writeEntry(int slot, int entry, std::uint8_t value) {
    // Entries are logical indices that mapRegister turns into the slot's register address.
    return writeRegister(slot, mapRegister(entry), value);
}

bool writePermission(int slot, const std::array<std::uint8_t, 4>& pattern) {
    // The four pattern bytes go to four consecutive permission entries; a failed write stops the
    // loop and leaves the earlier entries changed.
    for (int i = 0; i < 4; ++i)
        if (!writeEntry(slot, kPermission0Entry + i, pattern[static_cast<std::size_t>(i)])) return false;
    return true;
}

bool frame(int slot, std::uint8_t opcode) {
    return sfSelect(slot) && sfSendByte(slot, opcode) && sfRelease(slot);
}

// Writes the flash status register: write enable, (for type 3 the status-write enable 0x50), 0x01 value.
bool writeFlashStatus(int slot, std::uint8_t value) {
    // Each step runs only if the one before it returned true, and the status reads between the
    // frames are part of the sequence.
    if (!sfManualMode(slot, true) || !frame(slot, 0x06) || !sfReadStatus(slot)) return false;
    if (state().ctx.flashTypeCode == 3 && !frame(slot, 0x50)) return false;
    return sfSelect(slot) && sfSendByte(slot, 0x01) && sfSendByte(slot, value) && sfRelease(slot) &&
           sfReadStatus(slot) && sfManualMode(slot, false);
}

bool protect(int slot, const WpSettings& wp, std::uint16_t gpioRegister) {
    // Restores the opcode entries that the last unprotect of this slot saved.
    const auto& saved = state().savedOpcodes[static_cast<std::size_t>(slot)];
    if (!writeEntry(slot, kWriteEnableOpcodeEntry, saved[0]) ||
        !writeEntry(slot, kProgramOpcodeEntry, saved[1]))
        return false;
    if (!writePermission(slot, kProtectedPattern) || !writeFlashStatus(slot, kProtectedStatus)) return false;
    if (wp.pinMode == kNoPin) return true;
    // By this point the opcodes, the permission pattern and the status are already in their
    // protected state.
    if (wp.pinMode == kRefuse) return fail(FC_FAIL_WP_CONFIG);
    std::uint8_t level = 0;
    if (!readRegister(slot, gpioRegister, &level)) return false;
    // This reverses the unprotect: in mode 2 the writable level was low, so the mask bits are set;
    // in mode 3 they are cleared. For example, level 0x0A with mask 0x08 in mode 3 gives 0x02.
    level = wp.pinMode == kLowWhileWritable ? level | wp.pinMask : level & ~wp.pinMask;
    return writeRegister(slot, gpioRegister, level);
}

bool unprotect(int slot, const WpSettings& wp, std::uint16_t& gpioRegister) {
    auto& saved = state().savedOpcodes[static_cast<std::size_t>(slot)];
    // The current opcodes are saved before any check, so even a refused unprotect replaces what
    // protect will restore.
    if (!readRegister(slot, mapRegister(kWriteEnableOpcodeEntry), &saved[0]) ||
        !readRegister(slot, mapRegister(kProgramOpcodeEntry), &saved[1]))
        return false;
    if (wp.permission != 2) return fail(FC_FAIL_WP_CONFIG);
    // The opcodes come from the command set that the detected flash id names.
    const FlashCommandSet& set = FlashCommandSets[static_cast<std::size_t>(state().ctx.flashId.commandSet)];
    if (!writeEntry(slot, kWriteEnableOpcodeEntry, set.writeEnable) ||
        !writeEntry(slot, kProgramOpcodeEntry, set.program))
        return false;
    if (!writePermission(slot, kWritablePattern)) return false;
    if (wp.pinMode == kNoPin) return true;
    if (wp.pinMode == kRefuse) return fail(FC_FAIL_WP_CONFIG);
    std::uint8_t enable = 0, level = 0;
    if (!readRegister(slot, mapRegister(kGpioEnableEntry), &enable) ||
        !readRegister(slot, mapRegister(kGpioOutEntry), &level))
        return false;
    // The pin bit is made an output first, then driven to the writable level: cleared for mode 2
    // and set for mode 3.
    if (!writeEntry(slot, kGpioEnableEntry, enable | wp.pinMask)) return false;
    level = wp.pinMode == kLowWhileWritable ? level & ~wp.pinMask : level | wp.pinMask;
    if (!writeEntry(slot, kGpioOutEntry, level)) return false;
    // Family 6 on slot 0 also sets bit 0 of two more registers; the results of those reads and
    // writes are ignored.
    if (slotState(slot).chipFamily == 6 && slot == 0) {
        for (std::uint16_t reg : {std::uint16_t{0x17C1}, std::uint16_t{0x17C2}}) {
            std::uint8_t value = 0;
            readRegister(slot, reg, &value);
            writeRegister(slot, reg, value | 0x01);
        }
    }
    // The register is reported back so that the matching protect drives the pin in the same
    // register. It is set only on this path, that is, with pin mode 2 or 3.
    gpioRegister = mapRegister(kGpioOutEntry);
    return writeFlashStatus(slot, kUnprotectedStatus);
}

} // namespace

bool setWriteProtect(int slot, bool on, std::uint16_t& gpioRegister, std::uint8_t wpConfig,
                     std::uint32_t* protectedOut) {
    if (!slotOpen(slot)) return false;
    // The latch is checked only when the caller passes protectedOut; without it, the switch goes
    // ahead.
    if (protectedOut && state().ctx.protectLatched) {
        *protectedOut = 1;
        return fail(FC_FAIL_PROTECT_LATCHED);
    }
    // Families 6 and 8 ignore wpConfig.
    const WpSettings wp = decode(wpConfig, slotState(slot).chipFamily);
    return on ? protect(slot, wp, gpioRegister) : unprotect(slot, wp, gpioRegister);
}

bool unprotectForWriting(int slot, std::uint16_t& gpioRegister, std::uint8_t wpConfig,
                         std::uint32_t* protectedOut) {
    std::uint8_t status = 0;
    if (!setWriteProtect(slot, false, gpioRegister, wpConfig, protectedOut) || !getSfStatus(slot, &status))
        return false;
    // If any of the bits 0x1C is still set, the result comes from fail with
    // FC_FAIL_WRITE_PROTECTED.
    return (status & kBlockProtectBits) == 0 || fail(FC_FAIL_WRITE_PROTECTED);
}

bool wpConfigAddressOfImage(const std::uint8_t* image, std::uint32_t length, std::uint32_t& address) {
    ParaTableLocation location;
    if (!locateImageParaTable(image, length, location)) return false;
    // The same offset is added to the table start here for an image in memory and in
    // wpConfigAddressOfDevice for the flash.
    address = location.start + kWpConfigOffset;
    return true;
}

bool wpConfigAddressOfDevice(std::uint32_t& address) {
    ParaTableLocation location;
    if (!locateDeviceParaTable(location)) return false;
    address = location.start + kWpConfigOffset;
    return true;
}

} // namespace flashcore
