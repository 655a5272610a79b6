// Strings and USB identifiers: in an image in memory, in the camera's flash, copied and compared between the
// two, and as the camera reported them to the host; the burn's string stamp; the identity test of the
// filter-driver open; and what a string patch cut off at any transfer leaves behind.
#include "fixture.h"

#include "camsim/image_builder.h"
#include "flashcore/connection/state.h"
#include "flashcore/flash/crc16.h"
#include "flashcore/flash/strings.h"
#include "fwconfig.h"
#include "platform/bytes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace fwtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where the image builder puts the long layout's parameter table and CRC block.
constexpr std::size_t kTable = 0x5000;
// The table spans 0x600 bytes, which is the run tableCrc hashes; the tests below find the product
// slot at kTable + 64, the manufacturer slot at kTable + 128 and the serial slot at kTable + 192,
// each 64 bytes long.
constexpr std::size_t kTableEnd = 0x5600;
constexpr std::size_t kCrcBlock = 0x5D00;
// The stored CRC is the word at offset 20 of the CRC block, 0x5D14 here; a descriptor or
// identifier write changes these two bytes besides the patched field.
constexpr std::size_t kCrcWord = kCrcBlock + 20;
// The plain slot, at 0x5DC0, lies outside the CRC span, so writing it leaves the stored CRC valid
// without recomputing it.
constexpr std::size_t kPlainSlot = kCrcBlock + 192;

// Fills the plain slot unless the description already names a plain manufacturer, so the device
// reads below can expect "PLAIN" there.
Bytes sampleImage(camsim::ImageDescription d = {}) {
    if (!d.plainManufacturer) d.plainManufacturer = "PLAIN";
    return camsim::buildImage(d);
}

// The library takes lengths as fw_ulong; this narrows the vector size once for every call.
fw_ulong size(const Bytes& b) {
    return static_cast<fw_ulong>(b.size());
}

// Copies the 64-byte slot starting at address; the caller keeps address + 64 within the image.
Bytes slotAt(const Bytes& image, std::size_t address) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(address),
                 image.begin() + static_cast<std::ptrdiff_t>(address + 64));
}

// Read high byte first, the order the setters must use for storedCrc and tableCrc to agree in the
// checks below.
std::uint16_t storedCrc(const Bytes& image) {
    return endian::readBe16(image.data() + kCrcWord);
}
// An image is consistent when this CRC-16/Modbus over [kTable, kTableEnd) equals storedCrc; every
// descriptor or identifier setter is checked against that rule.
std::uint16_t tableCrc(const Bytes& image) {
    return flashcore::crc16Modbus(image.data() + kTable, kTableEnd - kTable);
}

// The addresses where two images differ, as [first, last] ranges.
std::vector<std::pair<std::size_t, std::size_t>> differences(const Bytes& a, const Bytes& b) {
    // Walks a and indexes b at the same positions, so b must be at least as long as a. Adjacent
    // differing bytes merge into one run: differences at 5, 6 and 9 give {5, 6} and {9, 9}.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        // Extends the last run only when i directly follows its end; any gap starts a new run.
        if (!out.empty() && out.back().second + 1 == i)
            out.back().second = i;
        else
            out.push_back({i, i});
    }
    return out;
}

// A camera holding `firmware` whose flash is protected as after a burn (status 0x8C, WP# on GPIO 1).
camsim::CameraConfig cameraWith(Bytes firmware, int family = 13, char map = 'B') {
    // Starts from the fixture's configuration for this family and memory map and replaces only the
    // protection settings and the flash contents; an empty firmware gives a camera with nothing
    // programmed.
    camsim::CameraConfig c = CameraTest::config(family, map);
    c.wpPin = 1;
    c.flash.status = 0x8C;
    c.firmware = std::move(firmware);
    return c;
}

// Reads a string with one of the getters into a buffer prefilled with '#' (which no text here holds): the
// characters written, or "(false)" when the getter failed without writing.
template <typename Getter> std::string got(Getter getter, fw_ulong capacity = 64) {
    // The buffer is always 64 bytes; a smaller capacity only tells the getter it may use less, so
    // refusals are tested without a short buffer.
    char text[64];
    std::memset(text, '#', sizeof text);
    const bool ok = getter(text, capacity);
    // The written part ends at the first '#'. A zero written by the getter is kept here as a
    // character, so an exact text comparison also checks that no terminator is written.
    const std::string written(text, static_cast<std::size_t>(std::find(text, text + 64, '#') - text));
    // Only a failure with an untouched buffer reads "(false)", so expecting "(false)" also checks
    // that a refused read wrote nothing.
    if (!ok) return written.empty() ? "(false)" : "(false, buffer written)";
    return written;
}

std::string imageText(const Bytes& image, bool (*getter)(const unsigned char*, fw_ulong, char*, fw_ulong),
                      fw_ulong capacity = 64) {
    // Hands the getter the whole image and its full length.
    return got([&](char* t, fw_ulong c) { return getter(image.data(), size(image), t, c); }, capacity);
}

using ImageStrings = CameraTest;

TEST_F(ImageStrings, DescriptorSlotRefreshesTheTableCrc) {
    // Each image test opens a camera first, even one with blank flash: the layout tests below show
    // that which slots and CRC block exist follows the opened controller.
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    Bytes image = sampleImage();
    const Bytes before = image;
    ASSERT_TRUE(QUELT_SetManufacturerBinFile("ABCD", 4, image.data(), size(image)));
    // A USB string descriptor: length byte 0x0A (2 header bytes plus 2 per character for 4
    // characters), type 0x03, then each character as a low byte with a zero high byte.
    Bytes want = {0x0A, 0x03, 'A', 0, 'B', 0, 'C', 0, 'D', 0};
    want.resize(64, 0xFF); // 54 bytes of 0xFF
    EXPECT_EQ(slotAt(image, kTable + 128), want);
    // The setter recomputes the table CRC after changing the slot, so the stored word matches the
    // table again and differs from the original one.
    EXPECT_EQ(storedCrc(image), tableCrc(image));
    EXPECT_NE(storedCrc(image), storedCrc(before));
    // Only the slot and the CRC word changed.
    const auto changed = differences(before, image);
    // Asserted non-empty so the range check below cannot pass vacuously.
    ASSERT_FALSE(changed.empty());
    // Each changed run must lie inside the manufacturer slot or the two-byte CRC word.
    for (const auto& [first, last] : changed)
        EXPECT_TRUE((first >= kTable + 128 && last < kTable + 192) ||
                    (first >= kCrcWord && last <= kCrcWord + 1))
            << std::hex << first;

    EXPECT_EQ(imageText(image, QUELT_GetManufacturerBinFile), "ABCD") << "no terminating zero";
    // Four characters do not fit a capacity of 3; the read is refused before anything is written.
    EXPECT_EQ(imageText(image, QUELT_GetManufacturerBinFile, 3), "(false)");
    // The other slots read as built.
    EXPECT_EQ(imageText(image, QUELT_GetProductBinFile), "USB Camera");
    EXPECT_EQ(imageText(image, QUELT_GetSerialNumberBinFile), "SN000001");
    EXPECT_EQ(imageText(image, QUELT_GetInterfaceBinFile), "Video Control");
}

TEST_F(ImageStrings, PlainSlotLeavesEveryCrcAlone) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    Bytes image = sampleImage();
    const Bytes before = image;
    ASSERT_TRUE(QUELT_SetManufacturerNoCRCProtectBinFile("ABCD", 4, image.data(), size(image)));
    // The plain slot takes the raw characters with no length or type byte, and the rest of the
    // slot stays 0xFF.
    Bytes want = {'A', 'B', 'C', 'D'};
    want.resize(64, 0xFF);
    EXPECT_EQ(slotAt(image, kPlainSlot), want);
    // Every changed run lies inside the plain slot, so the table and the CRC word are unchanged.
    for (const auto& [first, last] : differences(before, image)) {
        EXPECT_GE(first, kPlainSlot);
        EXPECT_LT(last, kPlainSlot + 64);
    }
    EXPECT_EQ(imageText(image, QUELT_GetManufacturerNoCRCProtectBinFile), "ABCD");
}

TEST_F(ImageStrings, ThirtyOneCharactersAtMostAndNothingChangedOnRefusal) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    // 31 characters give a descriptor of 2 + 62 = 64 bytes, the whole slot; 32 would need 66.
    const std::string longest(31, 'S');
    const std::string tooLong(32, 'S');
    Bytes image = sampleImage();
    ASSERT_TRUE(QUELT_SetSerialNumberBinFile(longest.c_str(), 31, image.data(), size(image)));
    const Bytes slot = slotAt(image, kTable + 192);
    // 0x40 is that 64-byte length, and no 0xFF remains because the text fills every byte.
    EXPECT_EQ(slot[0], 0x40);
    EXPECT_EQ(std::count(slot.begin(), slot.end(), 0xFF), 0);
    EXPECT_EQ(imageText(image, QUELT_GetSerialNumberBinFile), longest);

    using Setter = bool (*)(const char*, fw_ulong, unsigned char*, fw_ulong);
    // Each setter, the plain one included, refuses a 32-character text, a null text and a null
    // image, and leaves the image byte for byte as it was.
    for (Setter set : {QUELT_SetProductBinFile, QUELT_SetManufacturerBinFile, QUELT_SetSerialNumberBinFile,
                       QUELT_SetInterfaceBinFile, QUELT_SetManufacturerNoCRCProtectBinFile}) {
        const Bytes before = image;
        EXPECT_FALSE(set(tooLong.c_str(), 32, image.data(), size(image)));
        EXPECT_FALSE(set(nullptr, 3, image.data(), size(image)));
        EXPECT_FALSE(set("ABC", 3, nullptr, size(image)));
        EXPECT_EQ(image, before);
    }
    // The burn's stamp refuses 32 characters for each kind before the camera is touched.
    camera.counters() = {};
    // Kinds 0, 1 and 2 name the manufacturer, serial and plain slots, as the patch test below
    // pairs them with their image setters.
    for (unsigned short kind : {0, 1, 2}) {
        Bytes copy = image;
        EXPECT_FALSE(
            BurnBinFileAndStringToDevice(copy.data(), size(copy), tooLong.c_str(), 32, kind, nullptr));
        EXPECT_EQ(copy, image);
    }
    EXPECT_EQ(camera.counters().registerWrites, 0u);
}

TEST_F(ImageStrings, DescriptorSlotsDecodeFromTheirLengthByteAlone) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    const std::string longestText = "abcdefghijklmnopqrstuvwxyz01234";
    // 64 is the length byte of a full slot: 2 header bytes plus 31 characters of 2 bytes each.
    Bytes longest = {64, 0x03};
    for (char ch : longestText)
        longest.insert(longest.end(), {static_cast<std::uint8_t>(ch), 0x00});
    struct Case {
        const char* name;
        Bytes slot; // the slot's first bytes; the rest stays as an erased slot reads
        std::string text;
    };
    // The character count is the length byte less 2, halved and rounded down: 7 gives 2
    // characters, 1 gives none. Only the low byte of each character is kept and the type byte is
    // not checked; 0, anything above 64 and an erased 0xFF are refused.
    const Case cases[] = {
        {"empty descriptor", {0x02, 0x03}, ""},
        {"length byte 1", {0x01, 0x03}, ""},
        {"odd length byte", {0x07, 0x03, 'A', 0, 'B', 0, 'C', 0}, "AB"},
        {"type byte ignored", {0x06, 0x04, 'H', 0, 'i', 0}, "Hi"},
        {"high bytes ignored", {0x06, 0x03, 'H', 0x30, 'i', 0x30}, "Hi"},
        {"31 characters", longest, longestText},
        {"length byte 0", {0x00, 0x03}, "(false)"},
        {"length byte 65", {65, 0x03, 'x', 0}, "(false)"},
        {"erased slot", {0xFF, 0xFF}, "(false)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = sampleImage();
        // Erases the product slot first so bytes past each case's data read as 0xFF, as in an
        // erased slot.
        std::fill_n(image.begin() + kTable + 64, 64, 0xFF);
        std::copy(c.slot.begin(), c.slot.end(), image.begin() + kTable + 64);
        EXPECT_EQ(imageText(image, QUELT_GetProductBinFile), c.text);
    }
}

TEST_F(ImageStrings, PlainSlotWithoutEndMarkReadsThirtyTwoCharacters) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    camsim::ImageDescription d;
    d.plainManufacturer = std::string(32, 'P');
    Bytes image = sampleImage(d);
    // A 32-character plain text fills half the slot with no 0xFF after it; changing byte 32 shows
    // that the read stops after 32 characters, not at the next 0xFF.
    image[kPlainSlot + 32] = 'Q'; // only the first 32 bytes count
    EXPECT_EQ(imageText(image, QUELT_GetManufacturerNoCRCProtectBinFile), std::string(32, 'P'));
    // The full 32 characters need capacity 32; 31 is refused unwritten.
    EXPECT_EQ(imageText(image, QUELT_GetManufacturerNoCRCProtectBinFile, 31), "(false)");
}

TEST_F(ImageStrings, UsbIdentifiersHighByteFirst) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    using Setter = bool (*)(unsigned short, unsigned char*, fw_ulong);
    using Getter = bool (*)(const unsigned char*, fw_ulong, unsigned short*);
    struct Case {
        Setter set;
        Getter get;
        std::size_t offset;
    };
    // VID, PID and bcdDevice sit at table offsets 6, 8 and 10, inside the CRC span.
    const Case cases[] = {{QUELT_SetVIDBinFile, QUELT_GetVIDBinFile, 6},
                          {QUELT_SetPIDBinFile, QUELT_GetPIDBinFile, 8},
                          {QUELT_SetBCDBinFile, QUELT_GetBCDBinFile, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes image = sampleImage();
        const Bytes before = image;
        // 0x1234 is stored high byte first: 0x12 at the offset, 0x34 after it.
        ASSERT_TRUE(c.set(0x1234, image.data(), size(image)));
        EXPECT_EQ(image[kTable + c.offset], 0x12);
        EXPECT_EQ(image[kTable + c.offset + 1], 0x34);
        EXPECT_EQ(storedCrc(image), tableCrc(image));
        // Two runs: the two adjacent value bytes merge into one, and the CRC word is the other.
        EXPECT_EQ(differences(before, image).size(), 2u) << "the value and the CRC word";
        unsigned short value = 0;
        ASSERT_TRUE(c.get(image.data(), size(image), &value));
        EXPECT_EQ(value, 0x1234);
        // A null output, a null image and a zero length are each refused.
        EXPECT_FALSE(c.get(image.data(), size(image), nullptr));
        EXPECT_FALSE(c.set(0x1234, nullptr, size(image)));
        EXPECT_FALSE(c.set(0x1234, image.data(), 0));
    }
}

TEST_F(ImageStrings, NothingOutsideTheCallersImage) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    const Bytes built = sampleImage();
    struct Case {
        const char* name;
        std::size_t length; // what the caller says the image holds
        bool serialReadable, serialWritable, plainWritable;
    };
    // Each call needs everything it touches within the stated length: reading the serial slot
    // needs kTable + 256; descriptor and identifier writes also need the CRC word, ending at
    // 0x5D16; the plain write needs the plain slot's end at 0x5E00.
    const Case cases[] = {
        {"table start only", kTable + 100, false, false, false},
        {"serial slot but not the table end", kTable + 0x200, true, false, false},
        {"table but not the CRC word", kTableEnd + 0x100, true, false, false},
        {"CRC word but not the plain slot", kCrcBlock + 100, true, true, false},
        {"whole image", built.size(), true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = built;
        const auto length = static_cast<fw_ulong>(c.length);
        char text[64];
        EXPECT_EQ(QUELT_GetSerialNumberBinFile(image.data(), length, text, 64), c.serialReadable);
        EXPECT_EQ(QUELT_SetSerialNumberBinFile("NEW", 3, image.data(), length), c.serialWritable);
        EXPECT_EQ(QUELT_SetVIDBinFile(0x1234, image.data(), length), c.serialWritable);
        EXPECT_EQ(QUELT_SetManufacturerNoCRCProtectBinFile("NEW", 3, image.data(), length), c.plainWritable);
        // Bytes past the stated length never change, whatever the calls returned.
        EXPECT_TRUE(std::equal(image.begin() + static_cast<std::ptrdiff_t>(c.length), image.end(),
                               built.begin() + static_cast<std::ptrdiff_t>(c.length)));
        // When no write is accepted, even the bytes within the stated length stay as built.
        if (!c.serialWritable && !c.plainWritable) {
            EXPECT_EQ(image, built);
        }
    }
}

TEST_F(ImageStrings, LayoutsWithoutCrcBlockOrPlainSlot) {
    // The default layout (a T430M whose signature byte 6 is not 'F') has no CRC block: a descriptor slot is
    // written without a CRC, and there is no plain slot.
    {
        camsim::Camera& camera = attach(config(7, 'A'));
        // Pokes the controller's ROM before open, so this signature byte is what the library finds
        // when the connection is opened.
        camera.pokeRom(0xAFF8 + 6, 'E');
        ASSERT_EQ(open(camera), 2);
        // A blank 64 KiB image; in this layout the table starts at 0x8000, so the serial slot is
        // at 0x80C0.
        Bytes image(0x10000, 0xFF);
        const Bytes before = image;
        ASSERT_TRUE(QUELT_SetSerialNumberBinFile("AB", 2, image.data(), size(image)));
        const auto changed = differences(before, image);
        // A single run, the slot alone: no CRC word is written in this layout.
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].first, 0x8000u + 192);
        EXPECT_FALSE(QUELT_SetManufacturerNoCRCProtectBinFile("AB", 2, image.data(), size(image)));
        EXPECT_EQ(imageText(image, QUELT_GetManufacturerNoCRCProtectBinFile), "(false)");
        // Closes the connection so the loop below can open its own cameras.
        UnInitialize_DriverInterface();
    }
    // T410M controllers (variants 1 and 2) keep no plain slot; their descriptor slots work.
    for (int family : {0, 1}) {
        SCOPED_TRACE(family);
        // Each family gets a fresh fixture and camera, and the connection is closed again at the
        // end of the iteration.
        SetUp();
        camsim::ImageDescription d;
        d.chip = "T410M";
        d.variant = static_cast<std::uint8_t>(family + 1);
        d.plainManufacturer = "PLAIN";
        // The image is built with a plain manufacturer, yet that slot reads as absent because
        // these layouts have none.
        Bytes image = camsim::buildImage(d);
        camsim::Camera& camera = attach(cameraWith(image, family, 'A'));
        ASSERT_EQ(open(camera), 2);
        EXPECT_EQ(imageText(image, QUELT_GetManufacturerNoCRCProtectBinFile), "(false)");
        EXPECT_FALSE(QUELT_SetManufacturerNoCRCProtectBinFile("AB", 2, image.data(), size(image)));
        EXPECT_EQ(got(QUELT_GetManufacturerNoCRCProtect), "(false)");
        fw_ulong latched = 0;
        EXPECT_FALSE(QUELT_SetManufacturerNoCRCProtect("AB", 2, &latched));
        // Comparing kind 2, the plain slot, gives -1 here, the same result as a camera without
        // firmware.
        EXPECT_EQ(IsSerialNumberSameWithDevice(image.data(), size(image), 2), -1);
        EXPECT_EQ(imageText(image, QUELT_GetManufacturerBinFile), "Camera Maker");
        // The refused plain-slot write to the flash is turned down while the flash is still
        // protected.
        EXPECT_EQ(camera.flash().statusRegister(), 0x8C) << "never unprotected";
        // A descriptor-slot write to the flash still succeeds and reads back.
        EXPECT_TRUE(QUELT_SetSerialNumber("AB", 2, &latched));
        EXPECT_EQ(got(QUELT_GetSerialNumber), "AB");
        UnInitialize_DriverInterface();
    }
}

using DeviceStrings = CameraTest;

TEST_F(DeviceStrings, ReadFromTheFlash) {
    camsim::ImageDescription d;
    d.vendorId = 0x1234;
    d.productId = 0xABCD;
    d.bcdDevice = 0x0210;
    camsim::Camera& camera = attach(cameraWith(sampleImage(d)));
    ASSERT_EQ(open(camera), 2);
    // With the sample image in the camera's flash, each getter reads its slot from there.
    EXPECT_EQ(got(QUELT_GetProduct), "USB Camera");
    EXPECT_EQ(got(QUELT_GetManufacturer), "Camera Maker");
    EXPECT_EQ(got(QUELT_GetSerialNumber), "SN000001");
    EXPECT_EQ(got(QUELT_GetInterface), "Video Control");
    EXPECT_EQ(got(QUELT_GetManufacturerNoCRCProtect), "PLAIN");
    // Eight characters need capacity 8; 7 is refused unwritten.
    EXPECT_EQ(got(QUELT_GetSerialNumber, 7), "(false)");
    // ReadSerialNumberFromDevice reads kind 0 as the manufacturer, 1 as the serial, 2 as the plain
    // slot, and refuses 3.
    const char* byKind[] = {"Camera Maker", "SN000001", "PLAIN", "(false)"};
    for (unsigned short kind = 0; kind < 4; ++kind)
        EXPECT_EQ(got([&](char* t, fw_ulong c) { return ReadSerialNumberFromDevice(t, c, kind); }),
                  byKind[kind]);
    unsigned short vid = 0, pid = 0, bcd = 0;
    ASSERT_TRUE(QUELT_GetVID(&vid) && QUELT_GetPID(&pid) && QUELT_GetBCD(&bcd));
    EXPECT_EQ(vid, 0x1234);
    EXPECT_EQ(pid, 0xABCD);
    EXPECT_EQ(bcd, 0x0210);
}

TEST_F(DeviceStrings, CameraWithoutFirmware) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    Bytes image = sampleImage();
    const Bytes before = image;
    // With empty firmware every flash read fails, and every comparison below gives -1 for all four
    // kinds.
    EXPECT_EQ(got(QUELT_GetSerialNumber), "(false)");
    EXPECT_EQ(got(QUELT_GetManufacturerNoCRCProtect), "(false)");
    for (unsigned short kind : {0, 1, 2, 3})
        EXPECT_EQ(IsSerialNumberSameWithDevice(image.data(), size(image), kind), -1) << kind;
    // Reserving succeeds but copies nothing, leaving the new image as it was.
    EXPECT_TRUE(QUELT_ReserveSerialNumber(image.data(), size(image)));
    EXPECT_TRUE(QUELT_ReserveManufacturer(image.data(), size(image)));
    EXPECT_EQ(image, before);
    fw_ulong latched = 0;
    // The write is refused while the flash is still protected, and no camera memory is written.
    EXPECT_FALSE(WriteSerialNumberToDevice("SN1", 3, 1, &latched));
    EXPECT_EQ(camera.flash().statusRegister(), 0x8C) << "never unprotected";
    EXPECT_EQ(camera.counters().memoryBytesWritten, 0u);
}

TEST_F(DeviceStrings, PatchRewritesTheSectorsOfTheTable) {
    const Bytes image = sampleImage();
    struct Case {
        unsigned short kind;
        bool (*setInImage)(const char*, fw_ulong, unsigned char*, fw_ulong);
    };
    const Case cases[] = {{0, QUELT_SetManufacturerBinFile},
                          {1, QUELT_SetSerialNumberBinFile},
                          {2, QUELT_SetManufacturerNoCRCProtectBinFile}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SetUp();
        camsim::Camera& camera = attach(cameraWith(image));
        ASSERT_EQ(open(camera), 2);
        // Taken after open so only the patch's own erases are counted.
        const std::uint64_t erasesBefore = camera.flash().erasesExecuted();
        fw_ulong latched = 0;
        ASSERT_TRUE(WriteSerialNumberToDevice("NEW-0042", 8, c.kind, &latched));
        // latched stays 0 when the write goes through.
        EXPECT_EQ(latched, 0u);
        // The flash holds what the image setter makes of the image: slot, and CRC for descriptor slots.
        Bytes want = image;
        // The expected flash is the image after the matching image setter: the slot, plus the CRC
        // word for the descriptor kinds.
        ASSERT_TRUE(c.setInImage("NEW-0042", 8, want.data(), size(want)));
        // Compares only the image's length at the start of the flash; anything beyond is not
        // checked.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), camera.flash().contents().begin()));
        EXPECT_EQ(camera.flash().erasesExecuted() - erasesBefore, 1u) << "table and CRC block share a sector";
        EXPECT_EQ(camera.flash().statusRegister(), 0x8C) << "protected again";
        EXPECT_EQ(got([&](char* t, fw_ulong n) { return ReadSerialNumberFromDevice(t, n, c.kind); }),
                  "NEW-0042");
        // The comparison gives 1 when the image's slot of that kind matches the camera's and 0
        // when it differs.
        EXPECT_EQ(IsSerialNumberSameWithDevice(want.data(), size(want), c.kind), 1);
        Bytes old = image;
        EXPECT_EQ(IsSerialNumberSameWithDevice(old.data(), size(old), c.kind), 0);
        UnInitialize_DriverInterface();
    }
}

TEST_F(DeviceStrings, PatchSpanningSeveralSectors) {
    // A short-layout table at 0x9000 with its CRC block at 0xA000: two sectors are rewritten.
    camsim::ImageDescription d;
    // In the T420M build the table and its CRC block sit in different sectors, so each needs its
    // own erase.
    d.chip = "T420M";
    const Bytes image = camsim::buildImage(d);
    camsim::Camera& camera = attach(cameraWith(image, 2, 'A'));
    ASSERT_EQ(open(camera), 2);
    const std::uint64_t erasesBefore = camera.flash().erasesExecuted();
    // A null latched pointer is accepted.
    ASSERT_TRUE(QUELT_SetSerialNumber("SPAN", 4, nullptr));
    EXPECT_EQ(camera.flash().erasesExecuted() - erasesBefore, 2u);
    Bytes want = image;
    // The flash ends up as the image setter would leave the image.
    ASSERT_TRUE(QUELT_SetSerialNumberBinFile("SPAN", 4, want.data(), size(want)));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), camera.flash().contents().begin()));
}

TEST_F(DeviceStrings, PatchRefusedBeforeTheFlashIsUnprotected) {
    const Bytes image = sampleImage();
    // Each faulty copy differs from the sample image in a single field: a big-endian word at 0x187
    // or 0x173, or one table byte.
    Bytes crcBeforeTable = image; // CRC block in a sector below the table's
    endian::writeBe32(crcBeforeTable.data() + 0x187, 0x4000);
    Bytes sectorTooHigh = image; // the last sector cannot be named to the sector erase
    endian::writeBe32(sectorTooHigh.data() + 0x187, 0x100000);
    Bytes tableAtFlashEnd = image; // the CRC word lies beyond the run read
    endian::writeBe32(tableAtFlashEnd.data() + 0x173, 0x2000);
    Bytes crcMismatch = image; // a table that no longer matches its CRC: damaged, or read wrongly
    // One flipped bit inside the CRC span makes storedCrc and tableCrc disagree.
    crcMismatch[kTable + 300] ^= 0x01;
    const std::string tooLong(32, 'x');
    struct Case {
        const char* name;
        const Bytes* flash;
        const char* text;
        fw_ulong length;
        unsigned short kind;
    };
    // Each case must be refused with the flash still protected, register 0x05F8 still reading 0x34
    // and the flash byte for byte as loaded.
    const Case cases[] = {
        {"32 characters", &image, tooLong.c_str(), 32, 1},
        {"null text", &image, nullptr, 3, 1},
        {"unknown kind", &image, "ABC", 3, 3},
        {"CRC block before the table", &crcBeforeTable, "ABC", 3, 1},
        {"CRC block before the table, plain slot", &crcBeforeTable, "ABC", 3, 2},
        {"sector above 255", &sectorTooHigh, "ABC", 3, 1},
        {"table end beyond the sectors", &tableAtFlashEnd, "ABC", 3, 0},
        {"table not matching its CRC", &crcMismatch, "ABC", 3, 1},
        {"table not matching its CRC, plain slot", &crcMismatch, "ABC", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Every case builds its camera from the flawed copy, so the library meets the fault in the
        // flash it reads.
        camsim::Camera& camera = attach(cameraWith(*c.flash));
        ASSERT_EQ(open(camera), 2);
        fw_ulong latched = 0;
        EXPECT_FALSE(WriteSerialNumberToDevice(c.text, c.length, c.kind, &latched));
        EXPECT_EQ(camera.flash().statusRegister(), 0x8C) << "never unprotected";
        EXPECT_EQ(camera.peekRegister(0x05F8), 0x34);
        EXPECT_TRUE(std::equal(c.flash->begin(), c.flash->end(), camera.flash().contents().begin()));
        UnInitialize_DriverInterface();
    }
}

TEST_F(DeviceStrings, LatchedProtectionIsReportedAndTheFlashUntouched) {
    camsim::CameraConfig c = cameraWith(sampleImage());
    // With these two registers preset, the write below is refused and latched is set to 1.
    c.registers[0x03EA] = 0x02;
    c.registers[0x0DDB] = 0x01;
    camsim::Camera& camera = attach(c);
    // Snapshot taken before open, so any flash change from open onwards would show.
    const Bytes before = camera.flash().contents();
    ASSERT_EQ(open(camera), 2);
    fw_ulong latched = 0;
    EXPECT_FALSE(QUELT_SetSerialNumber("SN1", 3, &latched));
    EXPECT_EQ(latched, 1u);
    EXPECT_EQ(camera.flash().contents(), before);
}

TEST_F(DeviceStrings, ReserveCopiesTheCamerasSlotIntoANewImage) {
    const Bytes old = sampleImage();
    camsim::Camera& camera = attach(cameraWith(old));
    ASSERT_EQ(open(camera), 2);
    camsim::ImageDescription d;
    d.serialNumber = "FROM-THE-NEW-IMAGE";
    d.manufacturer = "New Maker";
    Bytes image = sampleImage(d);
    // The new image's serial differs from the camera's before the reserve.
    ASSERT_EQ(IsSerialNumberSameWithDevice(image.data(), size(image), 1), 0);
    ASSERT_TRUE(QUELT_ReserveSerialNumber(image.data(), size(image)));
    EXPECT_EQ(IsSerialNumberSameWithDevice(image.data(), size(image), 1), 1);
    // Only the serial slot was copied, so the manufacturer still differs and kind 0 compares as 0.
    EXPECT_EQ(IsSerialNumberSameWithDevice(image.data(), size(image), 0), 0);
    ASSERT_TRUE(QUELT_ReserveManufacturer(image.data(), size(image)));
    // The new image differed from the old only in these two strings, so after both copies and the
    // recomputed CRC the two images are equal.
    EXPECT_EQ(image, old) << "both slots copied and the CRC refreshed";
    // An image too short for the slot is refused and left alone.
    Bytes shortImage(old.begin(), old.begin() + kTable + 100);
    const Bytes shortBefore = shortImage;
    EXPECT_FALSE(QUELT_ReserveSerialNumber(shortImage.data(), size(shortImage)));
    EXPECT_EQ(shortImage, shortBefore);
}

using ReportedDescriptors = CameraTest;

TEST_F(ReportedDescriptors, AnsweredFromTheRecordKeyedByStringIndex) {
    camsim::ImageDescription d;
    d.vendorId = 0x1234;
    d.productId = 0x5678;
    d.bcdDevice = 0x0102;
    struct Case {
        std::array<std::uint8_t, 3> indices; // iManufacturer, iProduct, iSerialNumber
        const char* manufacturer;
        const char* product;
        const char* serial;
    };
    // Each query follows the string index the camera reports for that field: an index of 0, or one
    // the camera holds no text for, reads "(false)", and swapping indices does not swap the texts.
    const Case cases[] = {
        {{1, 2, 3}, "Camera Maker", "USB Camera", "SN000001"},
        {{2, 1, 0}, "Camera Maker", "USB Camera", "(false)"},
        {{4, 5, 1}, "(false)", "(false)", "SN000001"},
        // One index named three times: the camera answers it with its manufacturer string, and all three
        // queries read that one text.
        {{3, 3, 3}, "Camera Maker", "Camera Maker", "Camera Maker"},
    };
    for (const Case& c : cases) {
        // Converted to int so the indices print as numbers rather than characters.
        SCOPED_TRACE(testing::Message() << int{c.indices[0]} << int{c.indices[1]} << int{c.indices[2]});
        SetUp();
        camsim::CameraConfig cfg = cameraWith(sampleImage(d));
        cfg.stringIndices = c.indices;
        attach(cfg);
        ASSERT_EQ(Initialize_DriverInterface(0, false), 2);
        EXPECT_EQ(got(QUELT_GetManufacturerDevDesc), c.manufacturer);
        EXPECT_EQ(got(QUELT_GetProductDevDesc), c.product);
        EXPECT_EQ(got(QUELT_GetSerialNumberDevDesc), c.serial);
        UnInitialize_DriverInterface();
    }

    SetUp();
    attach(cameraWith(sampleImage(d)));
    ASSERT_EQ(Initialize_DriverInterface(0, false), 2);
    // The eight-character serial fits a capacity of exactly 8.
    EXPECT_EQ(got(QUELT_GetSerialNumberDevDesc, 8), "SN000001");
    EXPECT_EQ(got(QUELT_GetSerialNumberDevDesc, 7), "(false)");
    EXPECT_FALSE(QUELT_GetSerialNumberDevDesc(nullptr, 64));
    unsigned short vid = 0, pid = 0, bcd = 0;
    ASSERT_TRUE(QUELT_GetVIDDevDesc(&vid) && QUELT_GetPIDDevDesc(&pid) && QUELT_GetBCDDevDesc(&bcd));
    EXPECT_EQ(vid, 0x1234);
    EXPECT_EQ(pid, 0x5678);
    EXPECT_EQ(bcd, 0x0102);
    EXPECT_FALSE(QUELT_GetVIDDevDesc(nullptr));
    // Cleared at close.
    UnInitialize_DriverInterface();
    // After close, descriptor reads fail until the next open.
    EXPECT_EQ(got(QUELT_GetProductDevDesc), "(false)");
    EXPECT_FALSE(QUELT_GetVIDDevDesc(&vid));
}

TEST_F(ReportedDescriptors, BurnWithStringThenResetShowsTheNewIdentity) {
    const char* texts[] = {"New Maker", "SN-LINE-0007", "PLAIN-NEW"};
    for (unsigned short kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        SetUp();
        camsim::Camera& camera = attach(cameraWith(sampleImage()));
        ASSERT_EQ(open(camera), 2);
        Bytes image = sampleImage();
        const std::string text = texts[kind];
        // The burn stamps the text into this kind's slot of the caller's image in place, so
        // comparing the image afterwards gives 1.
        ASSERT_TRUE(BurnBinFileAndStringToDevice(image.data(), size(image), text.c_str(),
                                                 static_cast<fw_ulong>(text.size()), kind, nullptr));
        EXPECT_EQ(got([&](char* t, fw_ulong n) { return ReadSerialNumberFromDevice(t, n, kind); }), text);
        EXPECT_EQ(IsSerialNumberSameWithDevice(image.data(), size(image), kind), 1) << "stamped in place";
        // The host sees the new strings once the camera has restarted and is opened again.
        EXPECT_EQ(ResetDevice(), 2);
        ASSERT_TRUE(UnInitialize_DriverInterface());
        ASSERT_EQ(open(camera), 2);
        // Kind 0 changes the manufacturer descriptor and kind 1 the serial; the plain slot of kind
        // 2 changes neither.
        EXPECT_EQ(got(QUELT_GetManufacturerDevDesc), kind == 0 ? text : "Camera Maker");
        EXPECT_EQ(got(QUELT_GetSerialNumberDevDesc), kind == 1 ? text : "SN000001");
        UnInitialize_DriverInterface();
    }
}

using BurnTarget = CameraTest;

TEST_F(BurnTarget, MakersBlankIdsOrTheFilterImage) {
    camsim::Camera& camera = attach(cameraWith(sampleImage()));
    ASSERT_EQ(open(camera), 2);
    camsim::ImageDescription d;
    d.vendorId = FWT_MAKER_VENDOR_ID;
    d.productId = 0x6361; // the product id just below the ten a blank camera reports
    Bytes names6361 = sampleImage(d);
    d.vendorId = 0x1234;
    d.productId = 0x5678;
    Bytes names1234 = sampleImage(d);
    // The vendor id fills the upper 16 bits of a target id and the product id the lower 16.
    constexpr std::uint32_t kMaker = std::uint32_t{FWT_MAKER_VENDOR_ID} << 16;
    struct Case {
        std::uint32_t id;
        const Bytes* filterImage;
        bool accepted;
    };
    // Maker-vendor ids 0x6362 to 0x636B are accepted with or without a filter image; 0x636C is
    // refused without one, and 0x6361 needs a filter image naming it. Other ids are accepted when
    // they equal the filter image's VID and PID, and refused on a mismatch or without a filter
    // image.
    const Case cases[] = {
        {kMaker | 0x6362, nullptr, true},     {kMaker | 0x6365, &names1234, true},
        {kMaker | 0x636B, nullptr, true},     {kMaker | 0x636C, nullptr, false},
        {kMaker | 0x6361, &names1234, false}, {kMaker | 0x6361, &names6361, true},
        {0x12345678, &names1234, true},       {0x12345679, &names1234, false},
        {0x12345678, nullptr, false},         {0x6362, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        Bytes copy = c.filterImage ? *c.filterImage : Bytes();
        // An empty copy passes a null image of length 0.
        IsNeedFilterId(true, copy.empty() ? nullptr : copy.data(), size(copy));
        EXPECT_EQ(flashcore::matchesBurnTarget(c.id, 5), c.accepted);
        EXPECT_EQ(flashcore::slotOpen(5), c.accepted) << "the slot is marked opened only when accepted";
        // Clears the flag so the next case starts with slot 5 closed.
        flashcore::slotState(5).opened = false;
    }
    // Slot 24 refuses even an id that slot 5 accepts.
    EXPECT_FALSE(flashcore::matchesBurnTarget(kMaker | 0x6362, 24));
}

// Cuts a serial-number patch off at transfer after transfer, in both extension-unit modes. A cut before the
// first sector erase leaves the flash as it was; after it, only the rewritten sector can differ, the
// presence marker stays, and a sector left other than the new one is refused by the next patch; a patch
// that reports success has written exactly the new slot. The suite samples the later cut points;
// tools/fwsweep tries every one.
TEST_F(DeviceStrings, PatchCutAtAnyTransfer) {
    const Bytes image = sampleImage();
    for (bool blockMode : {true, false}) {
        SCOPED_TRACE(blockMode ? "XU6 block mode" : "8-byte mode");
        SetUp();
        camsim::Camera& camera = attach(cameraWith(image));
        camera.setLogging(false);
        // Set before open; open then returns 3 in block mode and 2 otherwise.
        EnableModeXU6(blockMode);
        ASSERT_EQ(open(camera), blockMode ? 3 : 2);
        Bytes patched = image;
        ASSERT_TRUE(QUELT_SetSerialNumberBinFile("CUT-0001", 8, patched.data(), size(patched)));
        // A clean patch first counts its transfers, which bounds the cut points tried below.
        const std::uint64_t start = camera.counters().transfers;
        ASSERT_TRUE(WriteSerialNumberToDevice("CUT-0001", 8, 1, nullptr));
        const std::uint64_t transfers = camera.counters().transfers - start;

        int beforeErase = 0, afterErase = 0, damaged = 0;
        // Every cut up to 400, then every thirteenth: with 1000 transfers, cuts 1 to 400, then
        // 413, 426 and so on.
        for (std::uint64_t cut = 1; cut <= transfers; cut += cut < 400 ? 1 : 13) {
            SCOPED_TRACE(cut);
            // Each attempt starts from the original image and a protected flash, undoing the
            // previous attempt.
            std::copy(image.begin(), image.end(), camera.flash().contents().begin());
            camera.flash().setStatusRegister(0x8C);
            const std::uint64_t erases = camera.flash().erasesExecuted();
            // The transfer numbered cut from now fails; setting 0 afterwards turns the fault off.
            camera.faults().failTransfer = camera.counters().transfers + cut;
            const bool ok = WriteSerialNumberToDevice("CUT-0001", 8, 1, nullptr);
            camera.faults().failTransfer = 0;
            // Vector equality also compares sizes, so these checks hold only for a 0x20000-byte
            // image.
            const Bytes flash(camera.flash().contents().begin(), camera.flash().contents().begin() + 0x20000);
            if (ok) {
                ASSERT_TRUE(flash == patched) << "a success wrote exactly the new slot";
            } else if (camera.flash().erasesExecuted() == erases) {
                ++beforeErase;
                ASSERT_TRUE(flash == image) << "untouched";
            } else {
                ++afterErase;
                // Differences stay within 0x5000 to 0x5FFF, the one sector this patch erases.
                for (const auto& [first, last] : differences(image, flash)) {
                    ASSERT_GE(first, 0x5000u);
                    ASSERT_LT(last, 0x6000u);
                }
                ASSERT_FALSE(QUELT_IsFWEmpty());
                // A late enough cut can leave the new contents complete; that counts as after the
                // erase but not as damaged.
                if (flash == patched) continue;
                // Whatever the cut left, its table does not match its CRC: a second patch refuses it rather
                // than writing it back under a fresh CRC.
                ++damaged;
                // The refusal also leaves the flash exactly as the cut left it.
                ASSERT_FALSE(WriteSerialNumberToDevice("CUT-0001", 8, 1, nullptr));
                ASSERT_TRUE(std::equal(flash.begin(), flash.end(), camera.flash().contents().begin()));
            }
        }
        // Minimum counts so the sampling must reach each outcome in both modes.
        EXPECT_GT(beforeErase, 50);
        EXPECT_GT(afterErase, 50);
        EXPECT_GT(damaged, 30);
        UnInitialize_DriverInterface();
    }
}

// Strings in UTF-16 units: stored and read back unit for unit, in an image, in the flash and through a burn.
using Utf16Strings = CameraTest;

// Reads units with one of the UTF-16 getters; "(false)" when it fails.
template <typename Getter> std::u16string gotUnits(Getter getter, fw_ulong capacity = 64) {
    // Zero-filled; the result's length comes from count, not from a terminator.
    char16_t text[64] = {};
    fw_ulong count = 99;
    if (!getter(text, capacity, &count)) return u"(false)";
    return std::u16string(text, count);
}

// 11 units: nine characters of one unit each and U+1F600 as two.
const std::u16string kNonAscii = u"Gr\u00FC\u00DFe-\u03A9\u20AC-\U0001F600"; // a surrogate pair at the end

TEST_F(Utf16Strings, ImageSlotsKeepEveryUnit) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    Bytes image = sampleImage();
    // Kind 2, the plain slot, is tested apart below with characters that fit a byte.
    for (unsigned short kind : {0, 1, 3, 4}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(QUELT_SetStringBinFileW(kind, kNonAscii.data(), static_cast<fw_ulong>(kNonAscii.size()),
                                            image.data(), size(image)));
        EXPECT_EQ(gotUnits([&](char16_t* t, fw_ulong c, fw_ulong* n) {
                      return QUELT_GetStringBinFileW(kind, image.data(), size(image), t, c, n);
                  }),
                  kNonAscii);
        EXPECT_EQ(gotUnits(
                      [&](char16_t* t, fw_ulong c, fw_ulong* n) {
                          return QUELT_GetStringBinFileW(kind, image.data(), size(image), t, c, n);
                      },
                      static_cast<fw_ulong>(kNonAscii.size() - 1)),
                  u"(false)");
    }
    EXPECT_EQ(storedCrc(image), tableCrc(image));
    // The 8-bit getter gives the low byte of each unit.
    EXPECT_EQ(imageText(image, QUELT_GetSerialNumberBinFile).substr(0, 4), "Gr\xFC\xDF");
    // The plain slot stores one byte per unit.
    const std::u16string latin = u"Caf\u00E9";
    ASSERT_TRUE(QUELT_SetStringBinFileW(2, latin.data(), 4, image.data(), size(image)));
    // é is U+00E9, so the slot's fourth byte is 0xE9.
    EXPECT_EQ(slotAt(image, kPlainSlot)[3], 0xE9);
    EXPECT_EQ(gotUnits([&](char16_t* t, fw_ulong c, fw_ulong* n) {
                  return QUELT_GetStringBinFileW(2, image.data(), size(image), t, c, n);
              }),
              latin);
}

TEST_F(Utf16Strings, RefusedBeforeAnythingChanges) {
    camsim::Camera& camera = attach(cameraWith({}));
    ASSERT_EQ(open(camera), 2);
    Bytes image = sampleImage();
    const Bytes before = image;
    const std::u16string units32(32, u'\u00E9');
    const std::u16string euro = u"\u20AC", yDiaeresis = u"\u00FF";
    struct Case {
        const char* name;
        unsigned short kind;
        const char16_t* text;
        fw_ulong count;
        int code;
    };
    // Over-long, empty-serial and unstorable texts fail with FC_FAIL_STRING; an unknown kind fails
    // with FC_FAIL_ARGUMENT.
    const Case cases[] = {
        {"32 units", 1, units32.data(), 32, FC_FAIL_STRING},
        {"an empty serial", 1, units32.data(), 0, FC_FAIL_STRING},
        {"a unit above 0xFE in the plain slot", 2, euro.data(), 1, FC_FAIL_STRING},
        {"0xFF, which ends a plain slot", 2, yDiaeresis.data(), 1, FC_FAIL_STRING},
        {"no such kind", 5, units32.data(), 3, FC_FAIL_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(QUELT_SetStringBinFileW(c.kind, c.text, c.count, image.data(), size(image)));
        // The image setter and the flash write record the same failure code for each case.
        EXPECT_EQ(GetLastFailureReason(nullptr, nullptr, nullptr, 0), c.code);
        EXPECT_FALSE(WriteSerialNumberToDeviceW(c.text, c.count, c.kind, nullptr));
        EXPECT_EQ(GetLastFailureReason(nullptr, nullptr, nullptr, 0), c.code);
        Bytes copy = image;
        EXPECT_FALSE(
            BurnBinFileAndStringToDeviceW(copy.data(), size(copy), c.text, c.count, c.kind, nullptr));
        // The refused burn leaves its copy unchanged.
        EXPECT_EQ(copy, before);
    }
    EXPECT_EQ(image, before);
    // No refusal wrote any camera memory.
    EXPECT_EQ(camera.counters().memoryBytesWritten, 0u);
    // No place for the count or the units.
    char16_t text[64];
    fw_ulong count = 0;
    // A null count or a null output buffer is refused; the flash read records FC_FAIL_ARGUMENT.
    EXPECT_FALSE(QUELT_GetStringBinFileW(1, image.data(), size(image), text, 64, nullptr));
    EXPECT_FALSE(QUELT_GetStringBinFileW(1, image.data(), size(image), nullptr, 64, &count));
    EXPECT_FALSE(ReadSerialNumberFromDeviceW(text, 64, nullptr, 1));
    EXPECT_EQ(GetLastFailureReason(nullptr, nullptr, nullptr, 0), FC_FAIL_ARGUMENT);
    // The 8-bit setter keeps taking an empty text; 31 units are the most.
    EXPECT_TRUE(QUELT_SetSerialNumberBinFile("", 0, image.data(), size(image)));
    EXPECT_TRUE(QUELT_SetStringBinFileW(1, units32.data(), 31, image.data(), size(image)));
}

TEST_F(Utf16Strings, FlashWriteAndBurnRoundTrip) {
    camsim::Camera& camera = attach(cameraWith(sampleImage()));
    ASSERT_EQ(open(camera), 2);
    // Reads the camera's units for one kind; for these UTF-16 reads kind 3 gives the product
    // string, while the 8-bit read refuses kind 3.
    const auto deviceUnits = [](unsigned short kind) {
        return gotUnits(
            [&](char16_t* t, fw_ulong c, fw_ulong* n) { return ReadSerialNumberFromDeviceW(t, c, n, kind); });
    };
    EXPECT_EQ(deviceUnits(3), u"USB Camera");
    ASSERT_TRUE(
        WriteSerialNumberToDeviceW(kNonAscii.data(), static_cast<fw_ulong>(kNonAscii.size()), 1, nullptr));
    EXPECT_EQ(deviceUnits(1), kNonAscii);
    // Only the serial slot changed; the manufacturer reads as before.
    EXPECT_EQ(deviceUnits(0), u"Camera Maker");

    Bytes image = sampleImage();
    const std::u16string maker = u"M\u00E4ker \u65E5\u672C";
    ASSERT_TRUE(QUELT_SetStringBinFileW(0, maker.data(), static_cast<fw_ulong>(maker.size()), image.data(),
                                        size(image)));
    const std::u16string serial = u"SN-\u00C5001";
    // The image already carries the new maker; the burn stamps the serial into it in place, so
    // afterwards the flash equals the stamped image.
    ASSERT_TRUE(BurnBinFileAndStringToDeviceW(image.data(), size(image), serial.data(),
                                              static_cast<fw_ulong>(serial.size()), 1, nullptr));
    EXPECT_EQ(deviceUnits(1), serial);
    EXPECT_EQ(deviceUnits(0), maker);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), camera.flash().contents().begin()));
    // After a restart the camera reports the units to the host as they are stored.
    EXPECT_NE(ResetDevice(), 0);
    EXPECT_EQ(camera.identity().strings[2], serial);
    EXPECT_EQ(camera.identity().strings[1], maker);
}

} // namespace
} // namespace fwtest
