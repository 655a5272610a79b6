// flashtool's offline image commands: make a sample image, and show what an image holds as a given
// controller model would read it.
#include "commands.h"
#include "text.h"

#include "camsim/image_builder.h"
#include "flashcore/connection/chip_table.h"
#include "flashcore/flash/crc16.h"
#include "flashcore/flash/image_layout.h"
#include "platform/bytes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace flashtool {

namespace {

// Returns "?" for a value outside the four listed groups.
const char* groupName(flashcore::LayoutGroup group) {
    switch (group) {
    case flashcore::LayoutGroup::Fixed:
        return "fixed";
    case flashcore::LayoutGroup::Short:
        return "short";
    case flashcore::LayoutGroup::Long:
        return "long";
    case flashcore::LayoutGroup::Default:
        return "default";
    }
    return "?";
}

// The model must be exactly five characters. It is compared with the first five signature bytes,
// and the variant with the sixth. The first matching row wins, and nullptr means none matched.
const flashcore::ChipRow* chipRow(const std::string& model, int variant) {
    for (const flashcore::ChipRow& row : flashcore::ChipTable)
        if (model.size() == 5 && std::memcmp(row.signature.data(), model.data(), 5) == 0 &&
            row.signature[5] == variant)
            return &row;
    return nullptr;
}

// The text of a string slot as UTF-8; nothing for a slot that holds none.
std::optional<std::string> slotText(const std::uint8_t* slot,
                                    flashcore::SlotFormat format = flashcore::SlotFormat::Descriptor) {
    // Plain slots decode to bytes and are passed through bytesAsUtf8. Other formats decode to
    // UTF-16 units and go through toUtf8. A failed decode yields nullopt.
    if (format == flashcore::SlotFormat::Plain) {
        std::string bytes;
        if (!flashcore::decodeStringSlot(slot, format, bytes)) return std::nullopt;
        return bytesAsUtf8(bytes);
    }
    std::u16string units;
    if (!flashcore::decodeStringSlot(slot, format, units)) return std::nullopt;
    return toUtf8(units);
}

// Up to `size` characters at `offset`, ended by a zero or erased byte.
std::string textAt(const std::vector<unsigned char>& image, std::size_t offset, std::size_t size) {
    // image[i] is not bounds-checked, so offset + size must lie inside the image. runImageInfo
    // ensures this by requiring 0x190 bytes before reading 0..8 and 0x154..0x160.
    std::string text;
    for (std::size_t i = offset; i < offset + size && image[i] != 0 && image[i] != 0xFF; ++i)
        text.push_back(static_cast<char>(image[i]));
    return text;
}

} // namespace

// Prints the controller models an image can be built for, one "MODEL variant N" per line.
int listModels(const Options& options) {
    // The array is filled on every run but printed only in JSON mode; text mode prints each row as
    // it goes.
    nlohmann::json models = nlohmann::json::array();
    for (const flashcore::ChipRow& row : flashcore::ChipTable) {
        const std::string model(reinterpret_cast<const char*>(row.signature.data()), 5);
        if (options.json)
            models.push_back({{"model", model}, {"variant", row.signature[5]}});
        else
            std::printf("%s variant %d\n", model.c_str(), row.signature[5]);
    }
    if (options.json) printJson(models);
    return 0;
}

int runImageNew(const Options& options, const std::string& path) {
    // The model name "list" lists the supported models instead of building an image.
    if (options.chip == "list") return listModels(options);
    const flashcore::ChipRow* row = chipRow(options.chip, options.variant);
    if (!row) {
        fail("unknown controller model " + options.chip + " variant " + std::to_string(options.variant) +
             " (--chip list shows the supported ones)");
        // An unknown model is treated as a usage error and returns kExitUsage.
        return kExitUsage;
    }
    Stamp stamp;
    if (!stampFromOptions(options, stamp)) return 1;
    camsim::ImageDescription d;
    d.chip = options.chip;
    d.variant = static_cast<std::uint8_t>(options.variant);
    // The chip name carries the model, after "QL", the mark of a programmed long-layout image.
    d.chipName = "QL" + options.chip;
    // Without --length, buildImage chooses the size itself.
    if (options.lengthGiven) d.size = options.length;
    std::vector<std::uint8_t> image;
    // buildImage reports a description it cannot build by throwing invalid_argument; its message
    // becomes the failure text.
    try {
        image = camsim::buildImage(d);
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    flashcore::ParaTableLocation table;
    // The table is located with the layout group of the matched row, at base offsets 0 and 0. The
    // stamp is written into it before the file is created, so the file already carries it.
    if (!flashcore::locateParaTable(flashcore::layoutGroupOf(row->signature.data()), image.data(),
                                    image.size(), 0, 0, table))
        return fail("the image has no parameter table");
    if (!applyStamp(stamp, image, path, table)) return 1;
    // trunc replaces any existing file at path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) return fail("cannot write " + path);
    say(options, "wrote a " + std::to_string(image.size()) + "-byte " + d.chip + " image to " + path);
    return 0;
}

// Reads the file, resolves --chip and --variant to a layout group, and bounds-checks the table and
// CRC block before any pointer into them is made. It then prints the header text, USB ids,
// write-protect byte, string slots and CRC, as text or JSON.
int runImageInfo(const Options& options, const std::string& path) {
    std::vector<unsigned char> image;
    if (!readImage(path, image)) return 1;
    const flashcore::ChipRow* row = chipRow(options.chip, options.variant);
    if (!row)
        return fail("unknown controller model " + options.chip + " variant " +
                    std::to_string(options.variant) + " (image new --chip list shows the supported ones)");
    const flashcore::LayoutGroup group = flashcore::layoutGroupOf(row->signature.data());
    // 0x190 covers the fixed header reads: the chip name at 0..8, the version at 0x154..0x160 and
    // the marker at 0x160..0x164.
    if (image.size() < 0x190) return fail("the image is too short for an image header");
    flashcore::ParaTableLocation loc;
    if (!flashcore::locateParaTable(group, image.data(), image.size(), 0, 0, loc))
        return fail("the image is too short for the header fields of its layout");
    // Besides the table's own bounds, 64 bytes are required past the interface-string offset,
    // which is the furthest slot read.
    if (loc.end < loc.start || loc.end > image.size() ||
        loc.start + flashcore::kInterfaceStringOffset + 64 > image.size())
        return fail("the parameter table lies outside the image");
    // crcBlock 0 means the layout has no CRC block. Otherwise 64 bytes past the plain-manufacturer
    // offset must fit in the image.
    if (loc.crcBlock != 0 && loc.crcBlock + flashcore::kPlainManufacturerOffset + 64 > image.size())
        return fail("the CRC block lies outside the image");
    const std::uint8_t* table = image.data() + loc.start;
    const std::uint8_t wp = table[flashcore::kWpConfigOffset];
    const std::uint8_t* crc = loc.crcBlock ? image.data() + loc.crcBlock : nullptr;
    // The stored CRC is read big-endian and is 0 when there is no block.
    const std::uint16_t stored = crc ? endian::readBe16(crc + flashcore::kParaTableCrcOffset) : 0;
    // The CRC is computed over the table bytes from start up to end, not including end.
    const std::uint16_t computed = flashcore::crc16Modbus(table, loc.end - loc.start);
    // With no CRC block the result counts as good, so only a real mismatch fails the command.
    const bool crcGood = !crc || stored == computed;
    const std::string chipName = textAt(image, 0, 8), version = textAt(image, 0x154, 12);
    const bool marker = std::memcmp(image.data() + 0x160, "tSec", 4) == 0;
    // Table slots are read in the default Descriptor format, relative to the table start.
    const auto slot = [&](std::uint32_t offset) { return slotText(table + offset); };
    const std::optional<std::string> plain =
        crc ? slotText(crc + flashcore::kPlainManufacturerOffset, flashcore::SlotFormat::Plain)
            : std::nullopt;

    if (options.json) {
        // An absent string becomes JSON null, not an empty string.
        const auto text = [](const std::optional<std::string>& t) {
            return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
        };
        nlohmann::json document = {
            {"image", path},
            {"length", image.size()},
            {"layoutGroup", groupName(group)},
            {"model", options.chip},
            {"variant", options.variant},
            {"chipName", chipName},
            {"version", version},
            {"presenceMarker", marker},
            {"paraTable", {{"start", loc.start}, {"end", loc.end}, {"crcBlock", loc.crcBlock}}},
            {"vendorId", endian::readBe16(table + flashcore::kVendorIdOffset)},
            {"productId", endian::readBe16(table + flashcore::kProductIdOffset)},
            {"bcdDevice", endian::readBe16(table + flashcore::kDeviceReleaseOffset)},
            {"wpConfig", wp},
            {"strings",
             {{"product", text(slot(flashcore::kProductStringOffset))},
              {"manufacturer", text(slot(flashcore::kManufacturerStringOffset))},
              {"serialNumber", text(slot(flashcore::kSerialStringOffset))},
              {"interface", text(slot(flashcore::kInterfaceStringOffset))},
              {"plainManufacturer", text(plain)}}},
            {"crc", crc ? nlohmann::json{{"stored", stored}, {"computed", computed}, {"good", crcGood}}
                        : nlohmann::json(nullptr)}};
        printJson(document);
        // The document is printed before the mismatch is reported, so a bad CRC still gives the
        // full output.
        return crcGood ? 0 : fail("the parameter-table CRC is wrong");
    }
    // Both an absent and an empty string show as "(none)"; any other text is quoted.
    const auto shown = [](const std::optional<std::string>& t) {
        return t && !t->empty() ? "\"" + *t + "\"" : std::string("(none)");
    };
    std::printf("image:           %s, %zu bytes\n", path.c_str(), image.size());
    std::printf("layout group:    %s (%s variant %d)\n", groupName(group), options.chip.c_str(),
                options.variant);
    std::printf("chip name:       %s\n", chipName.c_str());
    std::printf("version text:    %s\n", version.c_str());
    std::printf("presence marker: %s\n", marker ? "tSec" : "absent");
    std::printf("parameter table: 0x%X..0x%X, CRC block 0x%X\n", loc.start, loc.end, loc.crcBlock);
    std::printf("USB ids:         VID 0x%04X  PID 0x%04X  bcdDevice 0x%04X\n",
                endian::readBe16(table + flashcore::kVendorIdOffset),
                endian::readBe16(table + flashcore::kProductIdOffset),
                endian::readBe16(table + flashcore::kDeviceReleaseOffset));
    // For example, wp 0x25 gives pin mode 1, permission 1 and pin 2.
    std::printf("write protect:   0x%02X (pin mode %d, permission %d, pin %d)\n", wp, wp & 3, (wp >> 2) & 3,
                (wp >> 4) & 7);
    std::printf("product:         %s\n", shown(slot(flashcore::kProductStringOffset)).c_str());
    std::printf("manufacturer:    %s\n", shown(slot(flashcore::kManufacturerStringOffset)).c_str());
    std::printf("serial number:   %s\n", shown(slot(flashcore::kSerialStringOffset)).c_str());
    std::printf("interface:       %s\n", shown(slot(flashcore::kInterfaceStringOffset)).c_str());
    // Without a CRC block, neither the CRC line nor the plain maker line is printed, and the exit
    // status is 0.
    if (!crc) {
        std::puts("CRC:             none (this layout has no CRC block)");
        return 0;
    }
    std::printf("CRC:             stored 0x%04X, computed 0x%04X: %s\n", stored, computed,
                crcGood ? "good" : "MISMATCH");
    std::printf("plain maker:     %s\n", shown(plain).c_str());
    // In text mode a mismatch returns 1 with no extra message; the CRC line already shows
    // MISMATCH.
    return crcGood ? 0 : 1;
}

} // namespace flashtool
