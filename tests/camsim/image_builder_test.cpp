// The image builder's output is read back here by a small reader of its own, written from the image layout
// (header fields per layout group, parameter table, string slots, CRC block, calibration region), so a
// builder that misplaces a field cannot agree with itself.
#include "camsim/firmware.h"
#include "camsim/image_builder.h"
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using camsim::buildImage;
using camsim::ImageDescription;
using camsim::LayoutGroup;
using Image = std::vector<std::uint8_t>;

// Returns the checksum of the half-open range [from, to). It uses the firmware's own crc16, whose
// values the Crc16Modbus test fixes. The EXPECT_LE records a failure when the range runs past the
// image, but it does not stop the test.
std::uint16_t crcOf(const Image& image, std::size_t from, std::size_t to) {
    EXPECT_LE(to, image.size());
    return camsim::firmware::crc16(image.data() + from, to - from);
}

// Reads big-endian, high byte first: the bytes 0x12 0x34 give 0x1234. image.at throws
// std::out_of_range past the end, so a misplaced offset fails the test instead of reading stray
// memory.
std::uint16_t be16(const Image& image, std::size_t at) {
    return static_cast<std::uint16_t>(image.at(at) << 8 | image.at(at + 1));
}

// Joins two big-endian halves: the bytes 00 01 5D 00 give 0x00015D00, the CRC-block address of the
// T465M case.
std::uint32_t be32(const Image& image, std::size_t at) {
    return std::uint32_t{be16(image, at)} << 16 | be16(image, at + 2);
}

// Copies exactly n raw bytes, embedded NULs included, so padded fixed-width fields can be compared
// whole.
std::string textAt(const Image& image, std::size_t at, std::size_t n) {
    return std::string(image.begin() + static_cast<std::ptrdiff_t>(at),
                       image.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Checks that every byte of [from, to) is 0xFF, the value this reader treats as erased. An empty
// range counts as erased, because std::all_of over no elements is true.
bool allErased(const Image& image, std::size_t from, std::size_t to) {
    return std::all_of(image.begin() + static_cast<std::ptrdiff_t>(from),
                       image.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0xFF; });
}

// Holds the parameter table as the half-open range [start, end) and the address of the CRC block.
// crcBlock is 0 when the layout has no CRC block, and the test then skips the CRC checks.
struct Location {
    std::uint32_t start, end, crcBlock;
};

// Parameter table and CRC block as the locators of the layout group find them in an image.
Location locate(const Image& image, LayoutGroup group) {
    // Fixed layouts use constant addresses. Short layouts keep page numbers in single header
    // bytes: 0x0168 holds the start, 0x0169 the length in pages and 0x016E the CRC block. For
    // T410M variant 2, the bytes 0x90, 0x06 and 0xA0 give 0x9000, 0x9600 and 0xA000.
    switch (group) {
    case LayoutGroup::Fixed:
        return {0xC000, 0xCF00, 0xCF00};
    case LayoutGroup::Short: {
        const std::uint32_t start = image.at(0x0168) * 256u;
        return {start, start + image.at(0x0169) * 256u, image.at(0x016E) * 256u};
    }
    // Long layouts store the table start, the table length and the CRC-block address as 32-bit
    // big-endian words at 0x016F, 0x0173 and 0x0187.
    case LayoutGroup::Long: {
        const std::uint32_t start = be32(image, 0x016F);
        return {start, start + be32(image, 0x0173), be32(image, 0x0187)};
    }
    case LayoutGroup::Default:
        break;
    }
    // Default falls out of the switch to this return, so the Default cases expect these constants
    // and a CRC block of 0.
    return {0x8000, 0x8800, 0}; // the device's end; an image locator reports 0
}

// The text of a USB string descriptor slot; fails the test when the slot is not a well-formed descriptor
// followed by erased bytes.
std::string descriptorText(const Image& image, std::size_t slot) {
    // A 64-byte slot starts with a length byte and a type byte. Type 3 is the USB
    // string-descriptor type. UTF-16LE code units follow, two bytes each, so the longest text is
    // (64 - 2) / 2 = 31 characters. An empty string has length 2, and the loop below does not run.
    const std::size_t length = image.at(slot);
    EXPECT_EQ(image.at(slot + 1), 3) << "descriptor type at " << slot;
    EXPECT_TRUE(length % 2 == 0 && length >= 2 && length <= 64) << "descriptor length " << length;
    std::string text;
    // The condition i + 1 < length keeps both bytes of a unit inside the declared length. For
    // "Cam" the length is 8, and the loop takes the low bytes at offsets 2, 4 and 6.
    for (std::size_t i = 2; i + 1 < length; i += 2) {
        text += static_cast<char>(image.at(slot + i));
        EXPECT_EQ(image.at(slot + i + 1), 0) << "high byte of unit " << i / 2;
    }
    // Checks that the slot's unused tail is erased. When the text fills all 31 units, length is 64
    // and the range is empty.
    EXPECT_TRUE(allErased(image, slot + length, slot + 64)) << "slot tail at " << slot;
    return text;
}

// Returns the absolute offset of the first match of pattern within [from, to). std::search returns
// its end iterator when nothing matches, which is turned into nullopt. The auto parameter makes
// this a function template, so the pattern arrays of both sizes can be passed.
std::optional<std::size_t> find(const Image& image, std::size_t from, std::size_t to, const auto& pattern) {
    const auto it =
        std::search(image.begin() + static_cast<std::ptrdiff_t>(from),
                    image.begin() + static_cast<std::ptrdiff_t>(to), pattern.begin(), pattern.end());
    if (it == image.begin() + static_cast<std::ptrdiff_t>(to)) return std::nullopt;
    return static_cast<std::size_t>(it - image.begin());
}

// Marker that opens the calibration data. The calibration bytes start 12 bytes after the offset
// where it is found.
constexpr std::array<std::uint8_t, 12> kStartPattern = {0x42, 0x00, 0x04, 0x00, 0x42, 0x57,
                                                        0x7F, 0x40, 0x42, 0x58, 0xFF, 0x00};
// Marker that follows the calibration bytes. They end at the offset where this marker is found.
constexpr std::array<std::uint8_t, 16> kEndPattern = {0x42, 0x00, 0x02, 0x02, 0x42, 0x00, 0x04, 0x04,
                                                      0x42, 0x00, 0x01, 0x01, 0x42, 0x00, 0x40, 0x40};

// Sets only chip, variant and size. Every other field keeps its ImageDescription default, which
// the later tests change one at a time.
ImageDescription describe(const char* chip, std::uint8_t variant, std::size_t size) {
    ImageDescription d;
    d.chip = chip;
    d.variant = variant;
    d.size = size;
    return d;
}

// Checks the Modbus form of CRC-16. The standard check string "123456789" gives 0x4B37. An empty
// input returns the initial register value 0xFFFF.
TEST(Crc16Modbus, MatchesKnownValues) {
    const std::string check = "123456789";
    EXPECT_EQ(camsim::firmware::crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0x4B37);
    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(camsim::firmware::crc16(request, sizeof request), 0xCDC5);
    EXPECT_EQ(camsim::firmware::crc16(nullptr, 0), 0xFFFF);
}

// Each step reads the same bytes back in the opposite byte order, so a helper that swaps its bytes
// shows up. For example, writeLe16(0x9012) leaves 12 90 5D 00, and readBe16 then yields 0x1290.
TEST(ByteOrder, HelpersPlaceTheMostSignificantByteAsNamed) {
    std::uint8_t b[4] = {};
    endian::writeBe32(b, 0x00015D00);
    EXPECT_EQ((std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]}),
              (std::array<std::uint8_t, 4>{0x00, 0x01, 0x5D, 0x00}));
    EXPECT_EQ(endian::readBe32(b), 0x00015D00u);
    EXPECT_EQ(endian::readLe32(b), 0x005D0100u);
    endian::writeLe16(b, 0x9012);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(endian::readBe16(b), 0x1290);
    endian::writeBe16(b + 2, 0xA0B0);
    EXPECT_EQ(endian::readLe16(b + 2), 0xB0A0);
    endian::writeLe32(b, 0x01020304);
    EXPECT_EQ(endian::readBe32(b), 0x04030201u);
}

// start is the table address given to the builder. nullopt lets the builder pick the address.
// expected is what locate must find in the built image.
struct LayoutCase {
    const char* chip;
    std::uint8_t variant;
    std::size_t size;
    std::optional<std::uint32_t> start;
    LayoutGroup group;
    Location expected;
};

class ImageLayout : public ::testing::TestWithParam<LayoutCase> {};

// Builds each image with distinctive identity values. It then finds them through the group's own
// header fields, as locate reads them.
TEST_P(ImageLayout, ReadsBackThroughTheGroupsHeaderFields) {
    const LayoutCase& c = GetParam();
    ImageDescription d = describe(c.chip, c.variant, c.size);
    d.paraTableStart = c.start;
    d.vendorId = 0x1234;
    d.productId = 0xABCD;
    d.bcdDevice = 0x0215;
    d.wpConfig = 0x08;
    d.product = "Cam";
    d.manufacturer = "ABCD";
    d.serialNumber = "";
    d.interfaceName = "0123456789012345678901234567890"; // 31 characters, fills the slot
    const Image image = buildImage(d);

    // This is fatal because every later offset assumes the image has the size the case expects.
    ASSERT_EQ(image.size(), c.size);
    // locate is called with the case's group, not with this result, so a wrong group mapping and a
    // wrong header field fail separately.
    EXPECT_EQ(camsim::layoutGroupOf(c.chip, c.variant), c.group);
    const Location at = locate(image, c.group);
    EXPECT_EQ(at.start, c.expected.start);
    EXPECT_EQ(at.end, c.expected.end);
    EXPECT_EQ(at.crcBlock, c.expected.crcBlock);
    // Stops the test here so that the table reads and CRC reads below stay inside the image.
    ASSERT_LE(at.end, image.size());

    // Header: chip name, version text, presence marker, one parameter table.
    EXPECT_EQ(textAt(image, 0x0000, 8), std::string("QLCAM\0\0\0", 8));
    // The std::string(ptr, n) form is needed because the literal contains NULs. Built from the
    // literal alone, the string would end at the first NUL.
    EXPECT_EQ(textAt(image, 0x0154, 12), std::string("1.0.0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(textAt(image, 0x0160, 4), "tSec");
    // Short and Long headers have a table-count byte at 0x0164, and it must be 1.
    if (c.group == LayoutGroup::Short || c.group == LayoutGroup::Long) {
        EXPECT_EQ(image[0x0164], 1);
    }
    // Long headers hold four (start, length) pairs of 8 bytes each, starting at 0x0167. Pair 1
    // (0x016F/0x0173) is the pair locate reads as the table, and pair 3 (0x017F/0x0183) is the
    // calibration region.
    if (c.group == LayoutGroup::Long) {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint32_t start = be32(image, 0x0167 + 8 * k), length = be32(image, 0x016B + 8 * k);
            EXPECT_NE(length, 0u) << "region " << k;
            EXPECT_LE(start + length, image.size()) << "region " << k;
        }
        // The length of region 0 must equal the table start.
        EXPECT_EQ(be32(image, 0x016B), at.start) << "code region runs up to the parameter table";
    }
    // Firmware code between the header and the parameter table, not an erased area.
    const auto codeBytes = std::count_if(image.begin() + 0x0190, image.begin() + at.start,
                                         [](std::uint8_t b) { return b != 0xFF; });
    EXPECT_GT(codeBytes, static_cast<std::ptrdiff_t>(at.start - 0x0190) / 2);

    // Parameter table.
    EXPECT_EQ(be16(image, at.start + 6), 0x1234);
    EXPECT_EQ(be16(image, at.start + 8), 0xABCD);
    EXPECT_EQ(be16(image, at.start + 10), 0x0215);
    EXPECT_EQ(image.at(at.start + 52), 0x08);
    EXPECT_EQ(descriptorText(image, at.start + 64), "Cam");
    EXPECT_EQ(descriptorText(image, at.start + 128), "ABCD");
    EXPECT_EQ(descriptorText(image, at.start + 192), "");
    EXPECT_EQ(descriptorText(image, at.start + 320), d.interfaceName);

    // CRC block: parameter-table CRC high byte first; the plain manufacturer slot erased.
    if (at.crcBlock != 0) {
        // Offset 20 of the CRC block holds the checksum of the whole table. Offsets 192 to 256 are
        // the plain-manufacturer slot, which must stay erased because this description leaves it
        // unset.
        EXPECT_EQ(be16(image, at.crcBlock + 20), crcOf(image, at.start, at.end));
        EXPECT_TRUE(allErased(image, at.crcBlock + 192, at.crcBlock + 256));
    }
}

// The cases include both an explicit start and builder-picked starts. T445M with start 0x4000
// shows that a Short table follows the given start, with its end at +0x600 and its CRC block at
// +0x1000.
INSTANTIATE_TEST_SUITE_P(
    Groups, ImageLayout,
    ::testing::Values(
        LayoutCase{"T410M", 1, 0x10000, std::nullopt, LayoutGroup::Fixed, {0xC000, 0xCF00, 0xCF00}},
        LayoutCase{"T410M", 2, 0x10000, std::nullopt, LayoutGroup::Short, {0x9000, 0x9600, 0xA000}},
        LayoutCase{"T445M", 1, 0x10000, 0x4000, LayoutGroup::Short, {0x4000, 0x4600, 0x5000}},
        LayoutCase{"T465M", 1, 0x20000, 0x15000, LayoutGroup::Long, {0x15000, 0x15600, 0x15D00}},
        LayoutCase{"T415M", 1, 0x8000, std::nullopt, LayoutGroup::Long, {0x5000, 0x5600, 0x5D00}},
        LayoutCase{"T460M", 1, 0x10000, std::nullopt, LayoutGroup::Long, {0x5000, 0x5600, 0x5D00}},
        LayoutCase{"T430M", 2, 0x10000, std::nullopt, LayoutGroup::Default, {0x8000, 0x8800, 0}},
        LayoutCase{"T499M", 1, 0x10000, std::nullopt, LayoutGroup::Default, {0x8000, 0x8800, 0}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) {
        // Builds test names such as "T410Mv2". Each chip and variant pair appears only once, so
        // the names gtest requires to be unique are unique.
        return std::string(info.param.chip) + "v" + std::to_string(info.param.variant);
    });

// The calibration region comes from header pair 3, and the CRC block from the Long header field at
// 0x0187.
TEST(ImageBuilder, T460mCalibrationRegionIsFramedByThePatternsAndCovered) {
    ImageDescription d = describe("T460M", 1, 0x10000);
    d.calibration = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Image image = buildImage(d);

    const std::uint32_t region = be32(image, 0x017F), length = be32(image, 0x0183);
    const std::uint32_t crcBlock = be32(image, 0x0187);
    ASSERT_LE(region + length, image.size());
    EXPECT_GE(image[region], 38);
    // The data area starts at the region address plus the big-endian offset stored at region + 77.
    const std::uint32_t data = region + be16(image, region + 77);
    ASSERT_LT(data, region + length);

    // Both markers are searched for only between the start of the data area and the end of the
    // region, not in the rest of the image.
    const auto start = find(image, data, region + length, kStartPattern);
    const auto end = find(image, data, region + length, kEndPattern);
    ASSERT_TRUE(start && end);
    EXPECT_GT(*start, data) << "a pattern at the first byte of the data area counts as absent";
    // The 12 added to the start offset skip the start marker. What lies between the two markers
    // must be exactly the nine calibration bytes given.
    EXPECT_EQ(Image(image.begin() + static_cast<std::ptrdiff_t>(*start + 12),
                    image.begin() + static_cast<std::ptrdiff_t>(*end)),
              d.calibration);
    // Offset 18 of the CRC block, next to the table checksum at offset 20, holds the checksum of
    // the whole calibration region.
    EXPECT_EQ(be16(image, crcBlock + 18), crcOf(image, region, region + length));
}

TEST(ImageBuilder, CalibrationLeadPlacesTheStartPatternInTheDataArea) {
    // A lead of 0 and a lead of 100 must put the start marker at data and at data + 100.
    for (const std::size_t lead : {std::size_t{0}, std::size_t{100}}) {
        ImageDescription d = describe("T460M", 1, 0x10000);
        d.calibrationLead = lead;
        const Image image = buildImage(d);
        const std::uint32_t region = be32(image, 0x017F);
        const std::uint32_t data = region + be16(image, region + 77);
        EXPECT_EQ(find(image, data, region + be32(image, 0x0183), kStartPattern), data + lead);
    }
}

// A T465M image carries neither marker anywhere, and its calibration checksum word stays at
// 0xFFFF, the erased value.
TEST(ImageBuilder, OnlyT460mCarriesCalibrationData) {
    const Image image = buildImage(describe("T465M", 1, 0x10000));
    const std::uint32_t crcBlock = be32(image, 0x0187);
    EXPECT_FALSE(find(image, 0, image.size(), kStartPattern));
    EXPECT_FALSE(find(image, 0, image.size(), kEndPattern));
    EXPECT_EQ(be16(image, crcBlock + 18), 0xFFFF);
}

// Builds the same T425M description with and without the plain text. It then checks that the slot
// at CRC block + 192 is the only place where the two images differ.
TEST(ImageBuilder, PlainManufacturerSlotIsRawTextOutsideEveryCrc) {
    // The texts are 4 bytes long and 32 bytes long. The 32-byte text is the largest length the
    // builder accepts.
    for (const std::string text : {"ABCD", "0123456789abcdef0123456789ABCDEF"}) {
        ImageDescription d = describe("T425M", 1, 0x10000);
        const Image without = buildImage(d);
        d.plainManufacturer = text;
        const Image with = buildImage(d);

        // T425M is read as a Short layout, so the CRC block is the page number in header byte
        // 0x016E times 256.
        const std::uint32_t crcBlock = with[0x016E] * 256u;
        EXPECT_EQ(textAt(with, crcBlock + 192, text.size()), text);
        EXPECT_TRUE(allErased(with, crcBlock + 192 + text.size(), crcBlock + 256));
        // Nothing else changes, CRC words included.
        Image restored = with;
        // Re-erasing only the text bytes must give back the image without the text. This shows
        // that no CRC word covers the slot.
        std::fill_n(restored.begin() + crcBlock + 192, text.size(), 0xFF);
        EXPECT_EQ(restored, without) << text;
    }
}

// Building twice must give equal images. Restoring the 4 marker bytes must then be the only step
// needed to reach the complete image, so no checksum covers the marker.
TEST(ImageBuilder, PresenceMarkerIsTheOnlyDifferenceOfAnImageWithoutIt) {
    ImageDescription d = describe("T465M", 1, 0x20000);
    const Image complete = buildImage(d);
    EXPECT_EQ(buildImage(d), complete) << "images are deterministic";
    d.presenceMarker = false;
    Image unmarked = buildImage(d);
    EXPECT_TRUE(allErased(unmarked, 0x0160, 0x0164));
    // Copies 4 characters, so the literal's terminating NUL is not written.
    std::copy_n("tSec", 4, unmarked.begin() + 0x0160);
    EXPECT_EQ(unmarked, complete);
}

TEST(ImageBuilder, RefusesDescriptionsThatDoNotFitTheLayout) {
    // Each case changes one field of a valid T465M description of 0x20000 bytes. The boundary
    // values: a 31-character USB string and a 32-byte plain text are accepted, a 32-character
    // string and a 33-byte text are refused. 0xFF is the value the reader treats as erased. A
    // Short table at 0xF000 would put its CRC block at 0xF000 + 0x1000 = 0x10000, which a page
    // byte cannot hold.
    const std::vector<std::pair<const char*, std::function<void(ImageDescription&)>>> cases = {
        {"32-character USB string", [](ImageDescription& d) { d.serialNumber = std::string(32, 'S'); }},
        {"33-byte plain manufacturer",
         [](ImageDescription& d) { d.plainManufacturer = std::string(33, 'M'); }},
        {"0xFF in plain manufacturer", [](ImageDescription& d) { d.plainManufacturer = "A\xFF"; }},
        {"13-character version", [](ImageDescription& d) { d.version = "1234567890123"; }},
        {"9-character chip name", [](ImageDescription& d) { d.chipName = "QL3456789"; }},
        {"image too small", [](ImageDescription& d) { d.size = 0x6000; }},
        {"table past the image end", [](ImageDescription& d) { d.paraTableStart = 0x1F000; }},
        {"table over the header", [](ImageDescription& d) { d.paraTableStart = 0x0100; }},
        {"short table off a page", [](ImageDescription& d) { d.chip = "T420M", d.paraTableStart = 0x9080; }},
        {"short CRC block above 64 KB",
         [](ImageDescription& d) { d.chip = "T420M", d.paraTableStart = 0xF000; }},
        {"fixed table moved", [](ImageDescription& d) { d.chip = "T410M", d.paraTableStart = 0x9000; }},
        {"default table moved", [](ImageDescription& d) { d.chip = "T499M", d.paraTableStart = 0x9000; }},
        {"plain slot without CRC block",
         [](ImageDescription& d) { d.chip = "T499M", d.plainManufacturer = "A"; }},
        {"calibration too large",
         [](ImageDescription& d) { d.chip = "T460M", d.calibration.resize(0x1000); }},
    };
    for (const auto& [name, change] : cases) {
        // Each case starts again from the unchanged description, so only that case's change can
        // cause the exception.
        ImageDescription d = describe("T465M", 1, 0x20000);
        change(d);
        EXPECT_THROW(buildImage(d), std::invalid_argument) << name;
    }
}

} // namespace
