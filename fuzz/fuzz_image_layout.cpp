// The image layout over arbitrary bytes, for the ROM signature of every controller family: the parameter
// tables each layout group finds, their CRC check and refresh, and every string slot inside them.
#include "flashcore/connection/chip_table.h"
#include "flashcore/flash/image_layout.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace flashcore;

namespace {

// The locators read at most 100 tables; one more shows the layout refuses nothing past them.
constexpr std::uint32_t kMaxTables = 100;

constexpr std::uint32_t kDescriptorSlots[] = {kProductStringOffset, kManufacturerStringOffset,
                                              kSerialStringOffset, kInterfaceStringOffset};

void decodeSlotsOf(const FlashWindow& window, const ParaTableLocation& table) {
    std::string text;
    for (std::uint32_t offset : kDescriptorSlots)
        if (window.holds(std::uint64_t{table.start} + offset, kStringSlotSize))
            decodeStringSlot(window.at(std::uint64_t{table.start} + offset), SlotFormat::Descriptor, text);
    const std::uint64_t plain = std::uint64_t{table.crcBlock} + kPlainManufacturerOffset;
    if (table.crcBlock != 0 && window.holds(plain, kStringSlotSize))
        decodeStringSlot(window.at(plain), SlotFormat::Plain, text);
}

void checkTable(std::vector<std::uint8_t>& image, const ParaTableLocation& table) {
    const FlashWindow window{image.data(), 0, static_cast<std::uint32_t>(image.size())};
    decodeSlotsOf(window, table);
    if (!paraTableCrcFits(window, table)) return;
    paraTableCrcHolds(window, table);
    refreshParaTableCrc(window, table);
    // A CRC word outside the table it covers must hold once refreshed.
    const std::uint64_t crcWord = std::uint64_t{table.crcBlock} + kParaTableCrcOffset;
    if ((crcWord + 2 <= table.start || crcWord >= table.end) && !paraTableCrcHolds(window, table))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    // Signatures of one layout group read an image alike: each group once.
    bool seen[4] = {};
    for (const ChipRow& row : ChipTable) {
        const LayoutGroup group = layoutGroupOf(row.signature.data());
        if (std::exchange(seen[static_cast<int>(group)], true)) continue;
        // The fixed and default layouts have one table at constant addresses, whatever the index.
        const bool constant = group == LayoutGroup::Fixed || group == LayoutGroup::Default;
        const std::uint32_t tables = size > kTableCountOffset && !constant ? data[kTableCountOffset] : 0;
        for (std::uint32_t k = 0; k <= tables && k <= kMaxTables; ++k) {
            // The default layout's table ends at 0 in an image and at 0x8800 in a device.
            const std::uint32_t defaultEnds[] = {0, 0x8800};
            for (std::uint32_t defaultEnd : std::span(defaultEnds, group == LayoutGroup::Default ? 2 : 1)) {
                ParaTableLocation table;
                if (locateParaTable(group, image.data(), image.size(), k, defaultEnd, table))
                    checkTable(image, table);
            }
        }
    }
    std::string text;
    if (size >= kStringSlotSize) {
        decodeStringSlot(data, SlotFormat::Descriptor, text);
        decodeStringSlot(data, SlotFormat::Plain, text);
    }
    return 0;
}
