// flashtool's identity commands: the USB ids and strings in the flash and as the camera reported them to the
// host, reading and writing the serial number and the manufacturer name in place, and the strings stamped
// into an image before a burn.
#include "commands.h"
#include "text.h"

#include "flashcore.h"
#include "flashcore/flash/image_layout.h"

#include <cstdio>
#include <string>

namespace flashtool {

namespace {

// Same kind number as the plain manufacturer entry of kFlashSlots; setString compares against it
// to decide whether the new text must be ASCII-only.
constexpr unsigned short kKindPlainManufacturer = 2;

using StringGetter = bool (*)(char*, fw_ulong);
using IdGetter = bool (*)(unsigned short*);

// The library's text results hold one byte per UTF-16 unit, without a terminating zero; the zeroed buffer
// ends them.
bool hostString(StringGetter get, std::string& text) {
    // The getter is told 64 bytes of a zeroed 65-byte buffer, so at least the last byte stays zero
    // and ends the text. A null getter, as runStrings passes for the interface and plain slots,
    // reports false without a call.
    char buffer[65] = {};
    if (!get || !get(buffer, 64)) return false;
    text = bytesAsUtf8(buffer);
    return true;
}

bool id(IdGetter get, unsigned short& value) {
    // Zeroed first, so a getter that fails leaves 0 rather than stale data.
    value = 0;
    return get(&value);
}

std::string hex(unsigned short value) {
    char text[8];
    // An unsigned short is at most four hex digits, so "0x" plus four digits plus the terminator
    // fits the 8-byte buffer, e.g. 0x0BDA.
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// `text` padded with spaces to `width` characters (UTF-8 continuation bytes take no column).
std::string padded(const std::string& text, std::size_t width) {
    std::size_t columns = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), e.g. "é" (0xC3 0xA9) is one
    // column, so padding it to 34 adds 33 spaces; text already wider than `width` is not cut.
    for (char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return text + std::string(columns < width ? width - columns : 0, ' ');
}

bool hostFoundTheCamera() {
    unsigned short value = 0;
    // A successful read of the host's vendor id from the device descriptor serves as the sign that
    // the host enumerated the camera.
    return QUELT_GetVIDDevDesc(&value);
}

// After a change of the firmware's identity the camera restarts, so the host sees the new one.
int resetAfterChange(const Options& options, const std::string& what) {
    // The new identity is already written when this runs, so a failed reset still reports the
    // change, followed by the reset failure.
    if (ResetDevice() == 0) return fail(what + ", but the camera could not be reset");
    say(options, what + "; camera reset");
    return 0;
}

// The string slots of the flash, by the library's kind: 3 product, 0 manufacturer, 1 serial number,
// 4 interface, 2 the plain manufacturer slot of the CRC block.
struct FlashSlot {
    const char* name;
    unsigned short kind;
};
constexpr FlashSlot kFlashSlots[] = {
    {"product", 3}, {"manufacturer", 0}, {"serialNumber", 1}, {"interface", 4}, {"plainManufacturer", 2},
};

const FlashSlot& slotOfKind(unsigned short kind) {
    for (const FlashSlot& slot : kFlashSlots)
        if (slot.kind == kind) return slot;
    // An unknown kind falls back to the first entry, the product slot.
    return kFlashSlots[0];
}

// The text a slot of the flash holds, as UTF-8; false when there is none to show.
bool flashSlot(const FlashSlot& slot, std::string& text) {
    // One unit more than a slot holds, zeroed. Only the `count` units the library reports are
    // converted.
    fw_wchar units[kMaxSlotUnits + 1] = {};
    fw_ulong count = 0;
    if (!ReadSerialNumberFromDeviceW(units, kMaxSlotUnits + 1, &count, slot.kind)) return false;
    text = toUtf8(std::u16string(reinterpret_cast<const char16_t*>(units), count));
    return true;
}

// The units of a string option, checked for its slot; false with the reason printed.
bool optionUnits(const std::string& text, bool plain, const std::string& what, std::u16string& units) {
    // slotUnits accepts an empty string, so emptiness is refused here. fail's exit code is
    // compared with 0 to turn a non-zero failure code into false.
    if (text.empty()) return fail("the " + what + " is empty") == 0;
    std::string error;
    if (!slotUnits(text, plain, what, units, error)) return fail(error) == 0;
    return true;
}

} // namespace

bool stampFromOptions(const Options& options, Stamp& stamp) {
    // Reset first, so flags from an earlier stamp never carry over.
    stamp = Stamp{};
    stamp.plain = options.plain;
    std::string shown;
    if (options.serialGiven) {
        // The serial number always goes to a descriptor slot, so it is checked as non-plain. The
        // manufacturer is checked ASCII-only when --plain is set.
        if (!optionUnits(options.serial, false, "serial number", stamp.serialUnits)) return false;
        stamp.serial = true;
        shown = "\"" + options.serial + "\"";
    }
    if (options.manufacturerGiven) {
        if (!optionUnits(options.manufacturer, options.plain, "manufacturer name", stamp.manufacturerUnits))
            return false;
        stamp.manufacturer = true;
        // Builds the suffix used in messages, e.g. serial X1 and manufacturer Maker give ` with
        // "X1" and "Maker"`.
        shown += (shown.empty() ? "\"" : " and \"") + options.manufacturer + "\"";
    }
    if (!shown.empty()) stamp.shown = " with " + shown;
    return true;
}

bool applyStamp(const Stamp& stamp, std::vector<unsigned char>& image, const std::string& path,
                const flashcore::ParaTableLocation& table) {
    // With no string to stamp, neither the image nor its CRC is touched.
    if (!stamp.serial && !stamp.manufacturer) return true;
    const std::uint32_t start = table.start, crcBlock = table.crcBlock;
    const flashcore::FlashWindow window{image.data(), 0, static_cast<std::uint32_t>(image.size())};
    // Yields null when a whole slot of kStringSlotSize bytes does not fit in the image; encode
    // treats null as failure, which becomes the "outside" error below.
    const auto slotAt = [&](std::uint64_t address) -> unsigned char* {
        return window.holds(address, flashcore::kStringSlotSize) ? window.at(address) : nullptr;
    };
    const auto encode = [](const std::u16string& units, flashcore::SlotFormat format, unsigned char* slot) {
        return slot && flashcore::encodeStringSlot(units.data(), static_cast<std::uint32_t>(units.size()),
                                                   format, slot);
    };
    // Addresses are summed in 64 bits so a large offset cannot wrap past the image check. Slots
    // written before a later failure stay written in `image`.
    if (stamp.serial && !encode(stamp.serialUnits, flashcore::SlotFormat::Descriptor,
                                slotAt(std::uint64_t{start} + flashcore::kSerialStringOffset)))
        return fail("the serial-number slot lies outside " + path) == 0;
    if (stamp.manufacturer && stamp.plain &&
        !encode(stamp.manufacturerUnits, flashcore::SlotFormat::Plain,
                crcBlock ? slotAt(std::uint64_t{crcBlock} + flashcore::kPlainManufacturerOffset) : nullptr))
        return fail(path + " has no plain manufacturer slot for this camera") == 0;
    if (stamp.manufacturer && !stamp.plain &&
        !encode(stamp.manufacturerUnits, flashcore::SlotFormat::Descriptor,
                slotAt(std::uint64_t{start} + flashcore::kManufacturerStringOffset)))
        return fail("the manufacturer slot lies outside " + path) == 0;
    // Checked before the refresh so the CRC is only rewritten where it lies inside the image.
    if (!flashcore::paraTableCrcFits(window, table))
        return fail("the parameter-table CRC of " + path + " lies outside it") == 0;
    // The rewritten slots change the bytes the table's CRC covers, so it is recomputed to match
    // them.
    flashcore::refreshParaTableCrc(window, table);
    return true;
}

int getString(const Options& options, unsigned short kind, const char* name) {
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    // Checked before the slot read so an empty flash gets its own message instead of a read
    // failure.
    if (QUELT_IsFWEmpty()) return fail("the flash holds no complete image");
    const FlashSlot& slot = slotOfKind(kind);
    std::string text;
    if (!flashSlot(slot, text))
        return failFlash(std::string("the ") + name + " cannot be read from the flash");
    if (options.json)
        printJson({{slot.name, text}});
    else
        std::printf("%s\n", text.c_str());
    return 0;
}

int setString(const Options& options, unsigned short kind, const char* name, const std::string& text) {
    std::u16string units;
    // The text is checked before the camera is opened, so invalid input fails without touching the
    // camera.
    if (!optionUnits(text, kind == kKindPlainManufacturer, name, units)) return kExitFailed;
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    if (QUELT_IsFWEmpty()) return fail("the flash holds no complete image; burn one first");
    fw_ulong latched = 0;
    if (!WriteSerialNumberToDeviceW(reinterpret_cast<const fw_wchar*>(units.data()),
                                    static_cast<fw_ulong>(units.size()), kind, &latched))
        return failFlash(std::string("writing the ") + name + " failed");
    // The camera restarts so the host re-enumerates with the new string.
    return resetAfterChange(options, std::string(name) + " set to \"" + text + "\"");
}

int runIds(const Options& options) {
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    struct Row {
        const char* name;
        const char* key;
        IdGetter flash;
        IdGetter host;
    };
    const Row rows[] = {
        {"vendor id:", "vendorId", QUELT_GetVID, QUELT_GetVIDDevDesc},
        {"product id:", "productId", QUELT_GetPID, QUELT_GetPIDDevDesc},
        {"bcdDevice:", "bcdDevice", QUELT_GetBCD, QUELT_GetBCDDevDesc},
    };
    nlohmann::json document = {{"flash", nlohmann::json::object()}, {"host", nlohmann::json::object()}};
    // The header columns line up with the "%-17s%-8s" row format below.
    if (!options.json) std::printf("                 flash    host\n");
    for (const Row& row : rows) {
        unsigned short flash = 0, host = 0;
        // Both getters are called for every row; a failed read shows as "-", or as null in JSON.
        const bool inFlash = id(row.flash, flash), atHost = id(row.host, host);
        document["flash"][row.key] = inFlash ? nlohmann::json(flash) : nlohmann::json(nullptr);
        document["host"][row.key] = atHost ? nlohmann::json(host) : nlohmann::json(nullptr);
        if (!options.json)
            std::printf("%-17s%-8s %s\n", row.name, inFlash ? hex(flash).c_str() : "-",
                        atHost ? hex(host).c_str() : "-");
    }
    if (options.json) printJson(document);
    unsigned short vid = 0;
    // The table is printed in full before these checks decide the exit status.
    if (!QUELT_GetVID(&vid)) return fail("the USB ids cannot be read from the flash");
    if (!hostFoundTheCamera()) return fail("the camera was not found on the USB hubs");
    return 0;
}

int runStrings(const Options& options) {
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    // Index-aligned with kFlashSlots (product, manufacturer, serial number, interface, plain). The
    // last two have no host-side descriptor getter.
    const StringGetter hosts[] = {QUELT_GetProductDevDesc, QUELT_GetManufacturerDevDesc,
                                  QUELT_GetSerialNumberDevDesc, nullptr, nullptr};
    const char* labels[] = {"product:", "manufacturer:", "serial number:", "interface:", "plain maker:"};
    const bool empty = QUELT_IsFWEmpty();
    nlohmann::json document = {{"flash", nlohmann::json::object()}, {"host", nlohmann::json::object()}};
    if (!options.json) std::printf("%-17s%-34s %s\n", "", "flash", "host");
    for (std::size_t i = 0; i < std::size(kFlashSlots); ++i) {
        std::string flash, host;
        // On an empty flash the slots are not read and every flash column shows "-".
        const bool inFlash = !empty && flashSlot(kFlashSlots[i], flash);
        const bool atHost = hostString(hosts[i], host);
        document["flash"][kFlashSlots[i].name] = inFlash ? nlohmann::json(flash) : nlohmann::json(nullptr);
        // Slots without a host getter get no "host" key at all, rather than null.
        if (hosts[i])
            document["host"][kFlashSlots[i].name] = atHost ? nlohmann::json(host) : nlohmann::json(nullptr);
        if (!options.json)
            std::printf("%-17s%s %s\n", labels[i], padded(inFlash ? "\"" + flash + "\"" : "-", 34).c_str(),
                        atHost ? ("\"" + host + "\"").c_str() : "-");
    }
    if (options.json) printJson(document);
    // Reported after the table so what the host reports is still shown.
    if (empty) return fail("the flash holds no complete image");
    if (!hostFoundTheCamera()) return fail("the camera was not found on the USB hubs");
    return 0;
}

} // namespace flashtool
