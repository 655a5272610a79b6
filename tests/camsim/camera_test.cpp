// The virtual camera seen through its vendor extension unit: the byte layouts of properties 1 and 3 to 6,
// the ROM signatures, the register maps, the serial-flash byte engine, the write-permission registers, the
// write-protect pin, faults, counters, bus time and the USB identity read from the flash.
#include "camsim/camera.h"
#include "camsim/catalogue.h"
#include "camsim/image_builder.h"
#include "fwconfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

using camsim::Camera;
using camsim::CameraConfig;
using camsim::VirtualClock;
using platform::HResult;
using Bytes = std::vector<std::uint8_t>;

// A payload of `length` bytes starting with `head`, the rest 0.
Bytes payload(std::size_t length, std::initializer_list<std::uint8_t> head) {
    // head must be no longer than length, because the copy does not check.
    Bytes p(length, 0x00);
    std::copy(head.begin(), head.end(), p.begin());
    return p;
}

// from + count must lie within bytes; there is no bounds check.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Distinct bytes for neighbouring addresses and for the same low 16 bits in different 64 KB windows.
std::uint8_t patternAt(std::uint32_t address) {
    // For example, 0x0100 gives 0x700 + 13 + 0, which truncates to 0x0D. 0x10100 gives 0x70700 +
    // 0x101 * 13 + 101, whose low byte is 0x00 + 0x0D + 0x65 = 0x72, so the two windows differ.
    return static_cast<std::uint8_t>(address * 7 + (address >> 8) * 13 + (address >> 16) * 101);
}

// One camera on its own clock, driven through its extension-unit properties.
struct Rig {
    // camera keeps a reference to clock. clock is declared first and so is built first; moving it
    // below camera would hand over an unbuilt clock.
    explicit Rig(const CameraConfig& config = {}) : camera(config, clock) {}

    // The returned count is ignored. data is taken by value, so the camera may write into its own
    // copy.
    HResult set(std::uint32_t id, Bytes data) {
        std::uint32_t returned = 0;
        return camera.property(id, true, node(), data.data(), static_cast<std::uint32_t>(data.size()),
                               returned);
    }
    // The reply of a get; empty when the call fails.
    Bytes get(std::uint32_t id, std::size_t length) {
        Bytes data(length, 0x00);
        std::uint32_t returned = 0;
        const HResult hr =
            camera.property(id, false, node(), data.data(), static_cast<std::uint32_t>(length), returned);
        if (hr != platform::kOk) return {};
        // A successful get must fill the whole buffer it was given.
        EXPECT_EQ(returned, length);
        return data;
    }
    // Each property call must name the extension-unit node from the camera's configuration.
    std::uint32_t node() const { return camera.config().extensionUnitNode; }

    // Register 0x1234 set to 0x5A travels as 34 12 5A 00.
    HResult writeRegister(std::uint16_t reg, std::uint8_t value) {
        return set(1, {static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg >> 8), value, 0x00});
    }
    // Takes two transfers, a naming set and a get. A failed get returns 0, which is told apart
    // from a register holding 0 only by the EXPECT failure it records.
    std::uint8_t readRegister(std::uint16_t reg) {
        EXPECT_EQ(set(1, {static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg >> 8), 0x00, 0xFF}),
                  platform::kOk);
        const Bytes reply = get(1, 4);
        EXPECT_EQ(reply.size(), 4u);
        return reply.size() == 4 ? reply[2] : 0;
    }
    // Looks up a role's address on this camera's register map, so the same test runs on map A and
    // map B.
    std::uint16_t entry(int e) const { return camera.mapRegister(static_cast<camsim::RegisterRole>(e)); }
    void writeEntry(int e, std::uint8_t value) { EXPECT_EQ(writeRegister(entry(e), value), platform::kOk); }

    // Unlocks memory writes the way the host does, through property 1 into the four permission
    // registers.
    void permitWrites() {
        const std::uint8_t pattern[4] = {0x12, 0x12, 0xED, 0xED};
        for (int i = 0; i < 4; ++i)
            writeEntry(camsim::kPermission0 + i, pattern[i]);
    }

    // The serial-flash byte engine, driven the way the host drives it.
    void sfSelect() { writeEntry(camsim::kSfChipSelect, 0); }
    // Chip select is active low: writing 0 selects the flash and 1 releases it.
    void sfRelease() { writeEntry(camsim::kSfChipSelect, 1); }
    // Trigger 1 shifts the data-out byte to the flash. Ready must read 1 on the next register
    // read, or the EXPECT records a failure.
    void sfSend(std::uint8_t b) {
        writeEntry(camsim::kSfDataOut, b);
        writeEntry(camsim::kSfTrigger, 1);
        EXPECT_EQ(readRegister(entry(camsim::kSfReady)), 1);
    }
    // Trigger 2 clocks one byte in from the flash; data-in is cleared first so a stale byte cannot
    // pass for a fresh one.
    std::uint8_t sfReceive() {
        writeEntry(camsim::kSfDataIn, 0);
        writeEntry(camsim::kSfTrigger, 2);
        EXPECT_EQ(readRegister(entry(camsim::kSfReady)), 1);
        return readRegister(entry(camsim::kSfDataIn));
    }
    // Wraps the bytes in a single select and release frame, one frame per command.
    void sfCommand(std::initializer_list<std::uint8_t> bytes) {
        sfSelect();
        for (std::uint8_t b : bytes)
            sfSend(b);
        sfRelease();
    }
    // Sends the JEDEC read-ID opcode and reads the three ID bytes within one frame.
    Bytes sfJedecId() {
        sfSelect();
        sfSend(0x9F);
        Bytes id;
        for (int i = 0; i < 3; ++i)
            id.push_back(sfReceive());
        sfRelease();
        return id;
    }

    // Writes the model's flash directly, without any property call, so no transfer, counter or bus
    // time is involved.
    void fillFlashWithPattern() {
        auto& contents = camera.flash().contents();
        for (std::uint32_t a = 0; a < contents.size(); ++a)
            contents[a] = patternAt(a);
    }
    Bytes flashAt(std::uint32_t address, std::size_t count) {
        return slice(camera.flash().contents(), address, count);
    }

    VirtualClock clock;
    Camera camera;
};

// 0x40000 bytes is four 64 KB windows, enough for addresses that use bits 16 and 17.
CameraConfig bigFlash() {
    CameraConfig c;
    c.flash.size = 0x40000;
    return c;
}

// XU6 block header: start, direction, block size, end, the two fixed bytes.
Bytes blockHeader(std::uint32_t start, bool read, std::uint8_t blockSize, std::uint32_t end) {
    // For example, blockHeader(0x1000, false, 64, 0x10C0) gives 00 10 00 00 00 40 C0 10 00 00 0B
    // 01, then 52 zero bytes.
    Bytes h(64, 0x00);
    for (int i = 0; i < 4; ++i) {
        h[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(start >> (8 * i));
        h[static_cast<std::size_t>(6 + i)] = static_cast<std::uint8_t>(end >> (8 * i));
    }
    h[4] = read ? 0x80 : 0x00;
    h[5] = blockSize;
    h[10] = 0x0B;
    h[11] = 0x01;
    return h;
}

TEST(ExtensionUnitRegisters, WriteIsAddressLowByteFirstValueThenZero) {
    Rig rig;
    // Address 0x1234 travels low byte first, as 34 12, with the value in byte 2.
    ASSERT_EQ(rig.set(1, {0x34, 0x12, 0x5A, 0x00}), platform::kOk);
    EXPECT_EQ(rig.camera.peekRegister(0x1234), 0x5A);

    // A set with 0xFF in byte 3 only names the register to read; the get answers its value in byte 2.
    ASSERT_EQ(rig.set(1, {0x34, 0x12, 0x00, 0xFF}), platform::kOk);
    EXPECT_EQ(rig.camera.peekRegister(0x1234), 0x5A);
    EXPECT_EQ(rig.get(1, 4), (Bytes{0x00, 0x00, 0x5A, 0x00}));

    // Register 0x101F written with 1F 10 5A 00 keeps reading the map B marker.
    ASSERT_EQ(rig.set(1, {0x1F, 0x10, 0x5A, 0x00}), platform::kOk);
    ASSERT_EQ(rig.set(1, {0x1F, 0x10, 0x00, 0xFF}), platform::kOk);
    EXPECT_EQ(rig.get(1, 4), (Bytes{0x00, 0x00, 0xAA, 0x00}));
}

// On map B register 0x101F reads 0xAA whatever the chip id; on map A it reads the chip id itself.
TEST(ExtensionUnitRegisters, Register101FTellsTheMapAndTheChipId) {
    struct Case {
        char map;
        std::uint8_t chipId;
        std::uint8_t reads;
    };
    for (const Case& c : {Case{'B', 0x70, 0xAA}, Case{'B', 0x92, 0xAA}, Case{'A', 0x70, 0x70},
                          Case{'A', 0x83, 0x83}, Case{'A', 0x92, 0x92}}) {
        SCOPED_TRACE(testing::Message() << c.map << " " << int{c.chipId});
        CameraConfig config;
        config.registerMap = c.map;
        config.chipId = c.chipId;
        Rig rig(config);
        EXPECT_EQ(rig.readRegister(camsim::kChipIdRegister), c.reads);
    }
}

// 0x13 has bit 4 (0x10) set, so the chip id reads 0; 0x03 has it clear, so 0x80 shows again. On
// the default map B the bit changes nothing.
TEST(ExtensionUnitRegisters, Bit4Of100AHidesTheChipIdOnMapA) {
    CameraConfig config;
    config.registerMap = 'A';
    config.chipId = 0x80;
    Rig rig(config);
    ASSERT_EQ(rig.writeRegister(0x100A, 0x13), platform::kOk);
    EXPECT_EQ(rig.readRegister(camsim::kChipIdRegister), 0x00);
    ASSERT_EQ(rig.writeRegister(0x100A, 0x03), platform::kOk);
    EXPECT_EQ(rig.readRegister(camsim::kChipIdRegister), 0x80);

    Rig mapB;
    ASSERT_EQ(mapB.writeRegister(0x100A, 0x10), platform::kOk);
    EXPECT_EQ(mapB.readRegister(camsim::kChipIdRegister), 0xAA);
}

TEST(ExtensionUnitMemory, WriteCarriesAddressBits16To17InBits4To5OfTheCountByte) {
    Rig rig(bigFlash());
    rig.permitWrites();
    // Count byte 0x23 means 3 bytes with 2 in bits 4 to 5, so the address is 0x2_5008. Bytes A1 B2
    // C3 land at 0x25008 to 0x2500A, with erased 0xFF on either side.
    ASSERT_EQ(rig.set(3, payload(12, {0x08, 0x50, 0x23, 0xA1, 0xB2, 0xC3})), platform::kOk);
    EXPECT_EQ(rig.flashAt(0x25007, 5), (Bytes{0xFF, 0xA1, 0xB2, 0xC3, 0xFF}));

    // The same bytes one address lower: a 1-byte head, then 2 bytes at the next address.
    Rig split(bigFlash());
    split.permitWrites();
    ASSERT_EQ(split.set(3, payload(12, {0x07, 0x50, 0x21, 0xA1})), platform::kOk);
    ASSERT_EQ(split.set(3, payload(12, {0x08, 0x50, 0x22, 0xB2, 0xC3})), platform::kOk);
    EXPECT_EQ(split.flashAt(0x25006, 5), (Bytes{0xFF, 0xA1, 0xB2, 0xC3, 0xFF}));
    // The three bytes count once each, even though they came in two calls.
    EXPECT_EQ(split.camera.counters().memoryBytesWritten, 3u);
}

// Each case writes once through each path: property 3 at 0x1000 and block mode at 0x2000. While
// protected, both writes are dropped and the counter reaches 2.
TEST(ExtensionUnitMemory, WritesAreDroppedUnlessAllFourPermissionRegistersHoldTheWritablePattern) {
    struct Case {
        const char* what;
        std::array<std::uint8_t, 4> pattern;
        bool written;
    };
    const Case cases[] = {
        {"power-on pattern", {0x34, 0x34, 0x34, 0x34}, false},
        {"writable pattern", {0x12, 0x12, 0xED, 0xED}, true},
        {"last register still protected", {0x12, 0x12, 0xED, 0x34}, false},
        {"swapped pattern", {0xED, 0xED, 0x12, 0x12}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        for (int i = 0; i < 4; ++i)
            rig.writeEntry(camsim::kPermission0 + i, c.pattern[static_cast<std::size_t>(i)]);
        ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x10, 0x02, 0x12, 0x34})), platform::kOk);
        ASSERT_EQ(rig.set(6, blockHeader(0x2000, false, 2, 0x2002)), platform::kOk);
        ASSERT_EQ(rig.set(6, payload(64, {0x56, 0x78})), platform::kOk);
        EXPECT_EQ(rig.flashAt(0x1000, 2), c.written ? (Bytes{0x12, 0x34}) : (Bytes{0xFF, 0xFF}));
        EXPECT_EQ(rig.flashAt(0x2000, 2), c.written ? (Bytes{0x56, 0x78}) : (Bytes{0xFF, 0xFF}));
        EXPECT_EQ(rig.camera.counters().droppedWrites, c.written ? 0u : 2u);
    }
}

TEST(ExtensionUnitMemory, WriteDuplicationControlIsAcceptedAndWritesNothing) {
    Rig rig;
    rig.permitWrites();
    // Count byte 0x40 with address 0 is accepted but writes nothing, so the flash stays at erased
    // 0xFF.
    EXPECT_EQ(rig.set(3, payload(12, {0x00, 0x00, 0x40, 0x01, 0x34, 0x12})), platform::kOk);
    EXPECT_EQ(rig.flashAt(0, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(rig.camera.counters().memoryBytesWritten, 0u);
}

TEST(ExtensionUnitMemory, ReadRequestThenFetchesOfEightBytes) {
    Rig rig(bigFlash());
    rig.fillFlashWithPattern();
    // 0x88 is a read request (bit 7) for 8 bytes at 0x0100. Each fetch moves on by 8 (0x100,
    // 0x108, 0x110) and replies with 3 zero bytes, 8 data bytes and 1 zero byte.
    ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x01, 0x88})), platform::kOk);
    for (std::uint32_t piece = 0; piece < 3; ++piece) {
        const Bytes reply = rig.get(3, 12);
        ASSERT_EQ(reply.size(), 12u);
        EXPECT_EQ(slice(reply, 0, 3), (Bytes{0, 0, 0}));
        EXPECT_EQ(slice(reply, 3, 8), rig.flashAt(0x100 + 8 * piece, 8)) << "piece " << piece;
        EXPECT_EQ(slice(reply, 11, 1), (Bytes{0}));
    }
    // A read request does not write, whatever its count bits say.
    rig.permitWrites();
    // A read of 3 bytes at 0x200. Its trailing zero bytes would be data in a write, but the flash
    // keeps its pattern.
    ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x02, 0x83, 0x00, 0x00, 0x00})), platform::kOk);
    EXPECT_EQ(rig.flashAt(0x200, 3), (Bytes{patternAt(0x200), patternAt(0x201), patternAt(0x202)}));
}

TEST(ExtensionUnitMemory, ReadPointerWrapsInsideItsWindowUntilANewRequest) {
    Rig rig(bigFlash());
    rig.fillFlashWithPattern();
    // Count byte 0x88 keeps window 0, so after 0xFFF8 the second fetch wraps to 0x0000, not
    // 0x10000.
    ASSERT_EQ(rig.set(3, payload(12, {0xF8, 0xFF, 0x88})), platform::kOk);
    EXPECT_EQ(slice(rig.get(3, 12), 3, 8), rig.flashAt(0xFFF8, 8));
    EXPECT_EQ(slice(rig.get(3, 12), 3, 8), rig.flashAt(0x0000, 8)) << "wrapped within 0x0000..0xFFFF";

    // 0x98 puts 1 in bits 4 to 5, so the read starts at 0x10000.
    ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x00, 0x98})), platform::kOk);
    EXPECT_EQ(slice(rig.get(3, 12), 3, 8), rig.flashAt(0x10000, 8));

    // Window 3 (bits 4..5 = 3) wraps within 0x30000..0x3FFFF.
    ASSERT_EQ(rig.set(3, payload(12, {0xF8, 0xFF, 0xB8})), platform::kOk);
    EXPECT_EQ(slice(rig.get(3, 12), 3, 8), rig.flashAt(0x3FFF8, 8));
    EXPECT_EQ(slice(rig.get(3, 12), 3, 8), rig.flashAt(0x30000, 8));
}

TEST(ExtensionUnitRom, EveryFamilyAnswersItsSignatureAtItsRomAddressOnly) {
    // The four places a host looks for a signature; the model's own holds model code, variant and two bytes.
    const std::uint16_t addresses[] = {0xC7F8, 0xBFF8, 0x9FF8, 0xAFF8};
    for (int family = 0; family < camsim::kFamilyCount; ++family) {
        const camsim::ControllerModel& model = camsim::controllerModel(family);
        SCOPED_TRACE(testing::Message() << "family " << family);
        CameraConfig config;
        config.family = family;
        Rig rig(config);
        for (std::uint16_t address : addresses) {
            // The ROM read asks for 8 bytes at the address, low byte first.
            ASSERT_EQ(rig.set(4, payload(12, {static_cast<std::uint8_t>(address),
                                              static_cast<std::uint8_t>(address >> 8), 0x08})),
                      platform::kOk);
            const Bytes reply = rig.get(4, 12);
            ASSERT_EQ(reply.size(), 12u);
            // Byte 2 of the reply echoes the requested count.
            EXPECT_EQ(reply[2], 8);
            const Bytes bytes = slice(reply, 3, 8);
            if (address == model.romAddress) {
                EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), model.model);
                EXPECT_EQ(bytes[5], model.variant);
                EXPECT_EQ(bytes, Bytes(model.signature.begin(), model.signature.end()));
            } else {
                EXPECT_EQ(bytes, Bytes(8, 0x00)) << "address " << address;
            }
        }
    }
}

TEST(ExtensionUnitMemoryInformation, SectorTableAddressLowByteFirstThenType) {
    Rig rig;
    // The default camera reports sector table 0x9000 (bytes 00 90) and memory type 2.
    EXPECT_EQ(rig.get(5, 12), payload(12, {0x00, 0x90, 0x02}));

    CameraConfig config;
    config.sectorTableAddress = 0x1234;
    config.memoryType = 1;
    Rig other(config);
    EXPECT_EQ(other.get(5, 12), payload(12, {0x34, 0x12, 0x01}));
}

TEST(ExtensionUnitBlockMode, WholeBlocksAfterAHeaderAndTheRemainderAfterASecondHeader) {
    Rig rig;
    rig.permitWrites();
    Bytes data(200);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 3 + 1);

    // 200 bytes at 0x1000: three blocks of 64 (end 0x1000 + 192), then 8 bytes after their own header.
    ASSERT_EQ(rig.set(6, blockHeader(0x1000, false, 64, 0x10C0)), platform::kOk);
    for (std::size_t k = 0; k < 3; ++k)
        ASSERT_EQ(rig.set(6, slice(data, 64 * k, 64)), platform::kOk);
    // The second header covers 0x10C0 up to 0x10C8 with a block size of 8. The data is still
    // padded to 64 bytes, because every block-mode set is 64 bytes long.
    ASSERT_EQ(rig.set(6, blockHeader(0x10C0, false, 8, 0x10C8)), platform::kOk);
    Bytes tail = slice(data, 192, 8);
    tail.resize(64, 0x00);
    ASSERT_EQ(rig.set(6, tail), platform::kOk);
    EXPECT_EQ(rig.flashAt(0x1000, 200), data);
    // The bytes just past the end and just before the start stay erased, so nothing spills outside
    // the range.
    EXPECT_EQ(rig.flashAt(0x10C8, 1), (Bytes{0xFF}));
    EXPECT_EQ(rig.flashAt(0x0FFF, 1), (Bytes{0xFF}));

    // Read back: 100 bytes at 0x1000 are a 64-byte block, then a 36-byte block.
    ASSERT_EQ(rig.set(6, blockHeader(0x1000, true, 64, 0x1040)), platform::kOk);
    EXPECT_EQ(rig.get(6, 64), slice(data, 0, 64));
    // Once the header's end is reached the get fails, and the helper turns that into an empty
    // reply.
    EXPECT_TRUE(rig.get(6, 64).empty()) << "no block left after the header's end";
    ASSERT_EQ(rig.set(6, blockHeader(0x1040, true, 36, 0x1064)), platform::kOk);
    Bytes expected = slice(data, 64, 36);
    expected.resize(64, 0x00);
    EXPECT_EQ(rig.get(6, 64), expected);
}

TEST(ExtensionUnitBlockMode, ShortReadIsOneBlockOfItsLength) {
    Rig rig;
    rig.fillFlashWithPattern();
    ASSERT_EQ(rig.set(6, blockHeader(0x0123, true, 10, 0x012D)), platform::kOk);
    Bytes expected = rig.flashAt(0x0123, 10);
    expected.resize(64, 0x00);
    EXPECT_EQ(rig.get(6, 64), expected);
    // The counter adds the block length, 10, not the 64-byte reply size.
    EXPECT_EQ(rig.camera.counters().memoryBytesRead, 10u);
}

TEST(ExtensionUnitBlockMode, MalformedHeadersAreRefused) {
    Rig rig;
    Bytes noMarker = blockHeader(0, true, 64, 64);
    noMarker[10] = 0x00;
    Bytes badDirection = blockHeader(0, true, 64, 64);
    badDirection[4] = 0x40;
    // The four refusals: marker byte 10 cleared, direction byte 0x40 (neither 0x00 nor 0x80),
    // block size 0, and block size 65, above the 64 a payload can carry.
    for (const Bytes& header :
         {noMarker, badDirection, blockHeader(0, true, 0, 64), blockHeader(0, true, 65, 65)})
        EXPECT_NE(rig.set(6, header), platform::kOk);
    // With no header accepted, there is no block to read.
    EXPECT_TRUE(rig.get(6, 64).empty());
}

// The byte engine on both register maps: in manual mode it moves bytes to and from the flash; outside manual
// mode the flash sees nothing.
TEST(SerialFlashEngine, DrivesTheFlashOnlyInManualMode) {
    for (char map : {'A', 'B'}) {
        SCOPED_TRACE(map);
        CameraConfig config;
        config.registerMap = map;
        Rig rig(config);
        // The flash is zeroed first so that an erase, which sets bytes to 0xFF, can be seen.
        std::fill(rig.camera.flash().contents().begin(), rig.camera.flash().contents().end(), 0x00);

        // Outside manual mode nothing reaches the flash, so the ID reads as zeros and the write
        // enable and erase below have no effect.
        EXPECT_EQ(rig.sfJedecId(), (Bytes{0x00, 0x00, 0x00}));
        // 0x06 is write enable and 0x60 is chip erase.
        rig.sfCommand({0x06});
        rig.sfCommand({0x60});
        EXPECT_EQ(rig.camera.flash().contents()[0], 0x00);

        rig.writeEntry(camsim::kSfManualMode, 1);
        EXPECT_EQ(rig.sfJedecId(), (Bytes{0xEF, 0x30, 0x11}));
        rig.sfCommand({0x06});
        rig.sfCommand({0x60});
        EXPECT_EQ(rig.camera.flash().contents()[0], 0xFF);
        rig.writeEntry(camsim::kSfManualMode, 0);
    }
}

TEST(SerialFlashEngine, StatusReadShowsBusyUntilTheEraseTimeHasPassed) {
    Rig rig;
    rig.writeEntry(camsim::kSfManualMode, 1);
    rig.sfCommand({0x06});
    // After write enable, 0x20 erases the sector at 0x001000; the flash stays busy for 45000 µs of
    // virtual time from now.
    rig.sfCommand({0x20, 0x00, 0x10, 0x00});
    const std::uint64_t done = rig.camera.flash().busyUntilUs();
    EXPECT_EQ(done, rig.clock.nowUs() + 45000);
    rig.sfSelect();
    // Read-status 0x05 stays selected, so each receive returns the current status, with bit 0 as
    // the busy flag.
    rig.sfSend(0x05);
    EXPECT_EQ(rig.sfReceive() & 0x01, 0x01);
    rig.clock.advanceToUs(done);
    EXPECT_EQ(rig.sfReceive(), 0x00);
    rig.sfRelease();
}

// The flash holds status 0x8C (SRWD and block protect); a status write through the byte engine succeeds only
// while the GPIO wired to WP# leaves the input high.
TEST(SerialFlashEngine, WriteProtectPinGatesStatusWrites) {
    struct Case {
        const char* what;
        std::optional<int> wpPin;
        bool inverted;
        std::uint8_t gpioEnable;
        std::uint8_t gpioOut;
        bool accepted;
    };
    // Pin n is bit n of the enable and output registers. In "pin 3 driven low", enable 0x08 makes
    // pin 3 an output, and output 0x02 leaves bit 3 clear.
    const Case cases[] = {
        {"no pin: WP# tied high", std::nullopt, false, 0xFF, 0x00, true},
        {"pin 1 driven low", 1, false, 0x02, 0x00, false},
        {"pin 1 driven low, other pins high", 1, false, 0xFF, 0xFD, false},
        {"pin 1 driven high", 1, false, 0x02, 0x02, true},
        {"pin 1 an input pulled high", 1, false, 0x00, 0x00, true},
        {"pin 3 driven low", 3, false, 0x08, 0x02, false},
        {"inverted pin 1 driven low", 1, true, 0x02, 0x00, true},
        {"inverted pin 1 driven high", 1, true, 0x02, 0x02, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraConfig config;
        config.wpPin = c.wpPin;
        config.wpPinInverted = c.inverted;
        config.flash.status = 0x8C;
        Rig rig(config);
        rig.writeEntry(camsim::kGpioEnable, c.gpioEnable);
        rig.writeEntry(camsim::kGpioOut, c.gpioOut);
        rig.writeEntry(camsim::kSfManualMode, 1);
        rig.sfCommand({0x06});
        // After write enable, this tries to write status 0x00. Success clears it from 0x8C;
        // refusal leaves 0x8C.
        rig.sfCommand({0x01, 0x00});
        EXPECT_EQ(rig.camera.flash().statusRegister(), c.accepted ? 0x00 : 0x8C);
    }
}

TEST(ControllerGpio, InputRegisterReadsOutputsAtTheirDrivenLevelAndInputsAtTheirStrap) {
    struct Case {
        const char* what;
        std::uint8_t straps;
        std::uint8_t enable;
        std::uint8_t output;
        std::uint8_t reads;
    };
    // Register 0x1005 reads (enable AND output) OR (NOT enable AND straps). In the third case that
    // is 0x10 OR 0xE7 = 0xF7.
    const Case cases[] = {
        {"all pins inputs", 0xE7, 0x00, 0xFF, 0xE7},
        {"all pins outputs", 0xE7, 0xFF, 0x5A, 0x5A},
        {"pins 3 and 4 outputs, 3 low and 4 high", 0xFF, 0x18, 0x10, 0xF7},
        {"an input strapped low ignores its output bit", 0xF7, 0x00, 0x08, 0xF7},
    };
    for (const char map : {'A', 'B'}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "map " << map << ": " << c.what);
            CameraConfig config;
            config.registerMap = map;
            config.straps = c.straps;
            Rig rig(config);
            rig.writeEntry(camsim::kGpioEnable, c.enable);
            rig.writeEntry(camsim::kGpioOut, c.output);
            EXPECT_EQ(rig.readRegister(0x1005), c.reads);
            // The input register ignores writes.
            ASSERT_EQ(rig.writeRegister(0x1005, static_cast<std::uint8_t>(~c.reads)), platform::kOk);
            EXPECT_EQ(rig.readRegister(0x1005), c.reads);
        }
    }
}

// Pin 1 is an input here (enable 0x00). Straps 0xFF hold it high, so the status write is accepted;
// 0xFD pulls bit 1 low, so it is refused.
TEST(ControllerGpio, WriteProtectPinAsAnInputFollowsItsStrap) {
    for (const std::uint8_t straps : {std::uint8_t{0xFF}, std::uint8_t{0xFD}}) {
        SCOPED_TRACE(int{straps});
        CameraConfig config;
        config.wpPin = 1;
        config.straps = straps;
        config.flash.status = 0x8C;
        Rig rig(config);
        rig.writeEntry(camsim::kGpioEnable, 0x00);
        rig.writeEntry(camsim::kSfManualMode, 1);
        rig.sfCommand({0x06});
        rig.sfCommand({0x01, 0x00});
        EXPECT_EQ(rig.camera.flash().statusRegister(), straps == 0xFF ? 0x00 : 0x8C);
    }
}

// config.registers seeds the power-up values that a reset restores. 0x01 has bit 0 set and does
// not reset; 0x04 has it clear and does.
TEST(ControllerReset, AWriteToTheResetRegisterWithBit0ClearRestartsTheController) {
    CameraConfig config;
    config.registerMap = 'A';
    config.registers[0x1073] = 0x05;
    config.registers[0x2000] = 0x11;
    Rig rig(config);
    rig.writeRegister(0x2000, 0x22);
    rig.writeEntry(camsim::kReset, 0x01);
    EXPECT_EQ(rig.camera.peekRegister(0x2000), 0x22) << "bit 0 set: no reset";
    rig.writeEntry(camsim::kReset, 0x04);
    EXPECT_EQ(rig.camera.peekRegister(0x2000), 0x11);
    EXPECT_EQ(rig.camera.peekRegister(0x1073), 0x05) << "the reset register is back at its power-up value";
}

TEST(ControllerFlashWriter, UsesTheOpcodeRegistersAndRespectsBlockProtection) {
    // Protected flash: the controller's page program is refused by the chip.
    CameraConfig protectedFlash;
    protectedFlash.flash.status = 0x8C;
    Rig locked(protectedFlash);
    locked.permitWrites();
    // One byte, 0x00, at 0x1000. With the chip's block protection set, the flash stays erased.
    ASSERT_EQ(locked.set(3, payload(12, {0x00, 0x10, 0x01, 0x00})), platform::kOk);
    EXPECT_EQ(locked.flashAt(0x1000, 1), (Bytes{0xFF}));

    // Opcode registers holding something other than write enable and program: nothing is written.
    Rig noOpcodes;
    noOpcodes.permitWrites();
    // The controller's own writer sends whatever opcodes these registers hold, so zeroing them
    // stops it writing.
    noOpcodes.writeEntry(camsim::kWriteEnableOpcode, 0x00);
    noOpcodes.writeEntry(camsim::kProgramOpcode, 0x00);
    ASSERT_EQ(noOpcodes.set(3, payload(12, {0x00, 0x10, 0x01, 0x00})), platform::kOk);
    EXPECT_EQ(noOpcodes.flashAt(0x1000, 1), (Bytes{0xFF}));

    // A block write across a page boundary programs both pages.
    Rig rig;
    rig.permitWrites();
    // 0x10FC to 0x1103 crosses 0x1100: four bytes fall on each side of the page boundary.
    ASSERT_EQ(rig.set(6, blockHeader(0x10FC, false, 8, 0x1104)), platform::kOk);
    ASSERT_EQ(rig.set(6, payload(64, {1, 2, 3, 4, 5, 6, 7, 8})), platform::kOk);
    EXPECT_EQ(rig.flashAt(0x10FC, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Only the third transfer fails. Each writeRegister is one transfer, the failed one leaves its
// register at 0, and the counter ends at 1.
TEST(CameraFaults, FailTheNthTransfer) {
    Rig rig;
    rig.camera.faults().failTransfer = 3;
    for (std::uint16_t n = 1; n <= 5; ++n) {
        const HResult hr = rig.writeRegister(static_cast<std::uint16_t>(0x2000 + n), 0x11);
        EXPECT_EQ(hr == platform::kOk, n != 3) << "transfer " << n;
        EXPECT_EQ(rig.camera.peekRegister(static_cast<std::uint16_t>(0x2000 + n)), n != 3 ? 0x11 : 0x00);
    }
    EXPECT_EQ(rig.camera.counters().failedTransfers, 1u);
}

// Transfers 1 (the write) and 2 (the naming set) succeed. From the third, the get, every transfer
// fails, yet the camera stays plugged in.
TEST(CameraFaults, FailEveryTransferAfterN) {
    Rig rig;
    rig.camera.faults().failAfterTransfer = 2;
    EXPECT_EQ(rig.writeRegister(0x2001, 1), platform::kOk);
    EXPECT_EQ(rig.set(1, {0x01, 0x20, 0x00, 0xFF}), platform::kOk);
    EXPECT_TRUE(rig.get(1, 4).empty());
    EXPECT_NE(rig.writeRegister(0x2002, 1), platform::kOk);
    EXPECT_EQ(rig.camera.peekRegister(0x2002), 0);
    EXPECT_TRUE(rig.camera.plugged());
    EXPECT_EQ(rig.camera.counters().failedTransfers, 2u);
}

// The second transfer fails and unplugs the camera; every later transfer fails as well.
TEST(CameraFaults, UnplugAtTransferN) {
    Rig rig;
    rig.camera.faults().unplugAtTransfer = 2;
    EXPECT_EQ(rig.writeRegister(0x2001, 1), platform::kOk);
    EXPECT_NE(rig.writeRegister(0x2002, 1), platform::kOk);
    EXPECT_FALSE(rig.camera.plugged());
    EXPECT_NE(rig.writeRegister(0x2003, 1), platform::kOk);
    EXPECT_EQ(rig.camera.peekRegister(0x2002), 0);
}

TEST(CameraCounters, CountPropertyCallsRegisterAccessesAndBytes) {
    Rig rig;
    rig.permitWrites(); // 4 register writes
    rig.writeRegister(0x2000, 7);
    rig.readRegister(0x2000);
    rig.set(3, payload(12, {0x00, 0x10, 0x03, 1, 2, 3}));
    rig.set(3, payload(12, {0x00, 0x10, 0x88}));
    rig.get(3, 12);
    rig.set(4, payload(12, {0xF8, 0xAF, 0x08}));
    rig.get(4, 12);
    rig.get(5, 12);

    const auto& n = rig.camera.counters();
    EXPECT_EQ(n.propertySets[1], 6u);
    EXPECT_EQ(n.propertyGets[1], 1u);
    EXPECT_EQ(n.propertySets[3], 2u);
    EXPECT_EQ(n.propertyGets[3], 1u);
    EXPECT_EQ(n.propertySets[4], 1u);
    EXPECT_EQ(n.propertyGets[4], 1u);
    EXPECT_EQ(n.propertyGets[5], 1u);
    // 13 calls: property 1 had 6 sets and 1 get, property 3 had 2 sets and 1 get, property 4 had 1
    // set and 1 get, and property 5 had 1 get.
    EXPECT_EQ(n.propertyCalls(), 13u);
    EXPECT_EQ(n.transfers, 13u);
    // 5 register writes: 4 for permissions and 1 direct. The set with 0xFF in byte 3 only names a
    // register and is not counted as a write.
    EXPECT_EQ(n.registerWrites, 5u);
    EXPECT_EQ(n.registerReads, 1u);
    EXPECT_EQ(n.memoryBytesWritten, 3u);
    // The 8 bytes come from the single property 3 fetch; the ROM read through property 4 adds
    // nothing here.
    EXPECT_EQ(n.memoryBytesRead, 8u);
    EXPECT_EQ(rig.flashAt(0x1000, 3), (Bytes{1, 2, 3}));
}

TEST(CameraClock, EveryPropertyCallCostsTheBusTime) {
    CameraConfig config;
    config.busTimeUs = 250;
    Rig rig(config);
    rig.camera.faults().failTransfer = 2;
    rig.writeRegister(0x2000, 1);
    rig.writeRegister(0x2001, 1); // fails, but the bus was used
    rig.readRegister(0x2000);
    rig.get(5, 12);
    // 5 calls: two writes, the read's set and get, and the property 5 get. 5 × 250 = 1250 µs.
    EXPECT_EQ(rig.clock.nowUs(), 5 * 250u);
}

// The expectations fit each memory call ending at the later of its bus time and the end of the
// pending program. The write ends at 100 and programs until 800. The request ends at 200, and the
// fetch waits until 800. The next write ends at 900 and programs until 1600, where the last write
// ends.
TEST(CameraClock, MemoryAccessWaitsForThePageProgramToFinish) {
    CameraConfig config;
    config.busTimeUs = 100;
    Rig rig(config);
    rig.permitWrites();
    const std::uint64_t start = rig.clock.nowUs();
    ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x10, 0x01, 0x42})), platform::kOk);
    EXPECT_EQ(rig.camera.flash().busyUntilUs(), start + 100 + 700);
    ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x10, 0x81})), platform::kOk);
    EXPECT_EQ(slice(rig.get(3, 12), 3, 1), (Bytes{0x42}));
    EXPECT_EQ(rig.clock.nowUs(), start + 800) << "the fetch waited for the program";
    ASSERT_EQ(rig.set(3, payload(12, {0x01, 0x10, 0x01, 0x43})), platform::kOk);
    ASSERT_EQ(rig.set(3, payload(12, {0x02, 0x10, 0x01, 0x44})), platform::kOk);
    EXPECT_EQ(rig.clock.nowUs(), start + 900 + 700) << "the second write waited for the first program";
    EXPECT_EQ(rig.flashAt(0x1000, 3), (Bytes{0x42, 0x43, 0x44}));
}

struct IdentityCase {
    int family;
    const char* model;
};

class CameraIdentity : public testing::TestWithParam<IdentityCase> {};

// Builds a flash image with known identity fields; the camera reads its USB identity from that
// image.
TEST_P(CameraIdentity, ReportsTheFirmwareInItsFlashAsOfTheLastReset) {
    const IdentityCase& c = GetParam();
    camsim::ImageDescription d;
    d.chip = c.model;
    d.variant = camsim::controllerModel(c.family).variant;
    d.vendorId = 0x1234;
    d.productId = 0xABCD;
    d.bcdDevice = 0x0210;
    d.serialNumber = "SN42";
    CameraConfig config;
    config.family = c.family;
    config.firmware = camsim::buildImage(d);
    Rig rig(config);
    EXPECT_EQ(rig.camera.identity().vendorId, 0x1234);
    EXPECT_EQ(rig.camera.identity().productId, 0xABCD);
    EXPECT_EQ(rig.camera.identity().deviceRelease, 0x0210);
    EXPECT_EQ(rig.camera.identity().strings[0], u"USB Camera");
    EXPECT_EQ(rig.camera.identity().strings[1], u"Camera Maker");
    EXPECT_EQ(rig.camera.identity().strings[2], u"SN42");
    EXPECT_EQ(rig.camera.identity().strings[3], u"Video Control");
    const std::u16string path = rig.camera.devicePath();
    EXPECT_NE(path.find(u"vid_1234&pid_abcd"), std::u16string::npos);

    // A new image in the flash shows only after a reset through register map entry 3.
    d.vendorId = 0x5555;
    const Bytes next = camsim::buildImage(d);
    // Overwriting the flash directly changes nothing yet, because the identity is read at reset.
    // It takes a reset (bit 0 clear) for the new vendor id to appear.
    std::copy(next.begin(), next.end(), rig.camera.flash().contents().begin());
    EXPECT_EQ(rig.camera.identity().vendorId, 0x1234);
    rig.writeEntry(camsim::kReset, 0x00);
    EXPECT_EQ(rig.camera.identity().vendorId, 0x5555);
}

// The test names come from the family number, which keeps them unique and readable.
INSTANTIATE_TEST_SUITE_P(LayoutGroups, CameraIdentity,
                         testing::Values(IdentityCase{0, "T410M"}, IdentityCase{1, "T410M"},
                                         IdentityCase{2, "T420M"}, IdentityCase{6, "T470M"},
                                         IdentityCase{9, "T460M"}, IdentityCase{13, "T465M"}),
                         [](const testing::TestParamInfo<IdentityCase>& info) {
                             return std::string("family") + std::to_string(info.param.family);
                         });

TEST(CameraIdentity, WithoutFirmwareReportsTheMakerVendorIdAndProduct6362) {
    camsim::ImageDescription noMarker;
    noMarker.presenceMarker = false;
    // Both an empty flash and an image without the presence marker fall back to the same default
    // identity.
    for (const Bytes& firmware : {Bytes{}, camsim::buildImage(noMarker)}) {
        CameraConfig config;
        config.firmware = firmware;
        Rig rig(config);
        EXPECT_EQ(rig.camera.identity().vendorId, FWT_MAKER_VENDOR_ID);
        EXPECT_EQ(rig.camera.identity().vendorId, 0xFFF0);
        EXPECT_EQ(rig.camera.identity().productId, 0x6362);
        EXPECT_EQ(rig.camera.identity().strings[0], u"");
        EXPECT_NE(rig.camera.devicePath().find(u"vid_fff0&pid_6362"), std::u16string::npos);
    }
}

// Register 0x07B3 tells whether the boot code took a calibration region from the firmware it runs.
TEST(CameraCalibration, StatusRegisterReportsACalibrationRegionTheBootCodeTook) {
    camsim::ImageDescription d;
    d.chip = "T460M";
    const Bytes calibrated = camsim::buildImage(d);
    Bytes header25 = calibrated;
    header25[0x5E00] = 0x25; // the region's first byte, below 38
    // Every image built from d after this line lacks the presence marker.
    d.presenceMarker = false;
    const struct {
        const char* name;
        int family;
        Bytes firmware;
        std::uint8_t status;
    } cases[] = {{"T460M with a region", 9, calibrated, 1},
                 {"region byte 0x25", 9, header25, 0},
                 {"no presence marker", 9, camsim::buildImage(d), 0},
                 {"erased flash", 9, {}, 0},
                 {"T465M", 13, camsim::buildImage({}), 0}};
    for (const auto& c : cases) {
        CameraConfig config;
        config.family = c.family;
        config.firmware = c.firmware;
        Rig rig(config);
        EXPECT_EQ(rig.readRegister(0x07B3), c.status) << c.name;
    }
}

TEST(CameraReset, RestoresThePowerOnRegisters) {
    Rig rig;
    rig.permitWrites();
    rig.writeRegister(0x2000, 0x77);
    // Bit 0 set in the reset register does not reset.
    rig.writeEntry(camsim::kReset, 0x01);
    EXPECT_EQ(rig.camera.peekRegister(0x2000), 0x77);
    rig.writeEntry(camsim::kReset, 0x00);
    EXPECT_EQ(rig.camera.peekRegister(0x2000), 0x00);
    // After a reset the permission register is back at 0x34, so the next memory write is dropped
    // and counted.
    EXPECT_EQ(rig.readRegister(rig.entry(camsim::kPermission0)), 0x34);
    ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x10, 0x01, 0x00})), platform::kOk);
    EXPECT_EQ(rig.camera.counters().droppedWrites, 1u);
}

// A real camera's firmware takes its controls at their declared lengths and with their reserved bytes clear;
// anything else fails the property call and leaves the camera as it was.
TEST(ExtensionUnitPayloads, WrongLengthsAndReservedBytesFailTheCall) {
    struct Case {
        const char* name;
        std::uint32_t id;
        bool set;
        Bytes data;
    };
    // With count 3 the data sits in bytes 3 to 5, so byte 6 is past the data.
    Bytes writeTail = payload(12, {0x00, 0x10, 0x03, 1, 2, 3});
    writeTail[6] = 0x04; // a fourth data byte behind a count of 3
    // Eight data bytes fill bytes 3 to 10, leaving byte 11 reserved.
    Bytes writeLast = payload(12, {0x00, 0x10, 0x08, 1, 2, 3, 4, 5, 6, 7, 8});
    writeLast[11] = 0x01;
    // Duplication uses bytes 3 to 5, so byte 6 must stay clear.
    Bytes duplicationTail = payload(12, {0x00, 0x00, 0x40, 0x01, 0x02, 0x03});
    duplicationTail[6] = 0x01;
    // A valid write header in every byte except byte 12.
    Bytes headerTail = payload(64, {0x00, 0x10, 0x00, 0x00, 0x00, 0x40, 0x40, 0x10, 0x00, 0x00, 0x0B, 0x01});
    headerTail[12] = 0x01;
    Bytes headerLast = payload(64, {0x00, 0x10, 0x00, 0x00, 0x80, 0x40, 0x40, 0x10, 0x00, 0x00, 0x0B, 0x01});
    headerLast[63] = 0x01;
    const Case cases[] = {
        {"memory write of 11 bytes", 3, true, payload(11, {0x00, 0x10, 0x01, 0x42})},
        {"memory write of 13 bytes", 3, true, payload(13, {0x00, 0x10, 0x01, 0x42})},
        {"memory write with a byte behind its count", 3, true, writeTail},
        {"memory write with byte 11 set", 3, true, writeLast},
        {"memory write of 0 bytes", 3, true, payload(12, {0x00, 0x10, 0x00})},
        {"memory write of 9 bytes", 3, true, payload(12, {0x00, 0x10, 0x09, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"read request for 0 bytes", 3, true, payload(12, {0x00, 0x10, 0x80})},
        {"read request for 9 bytes", 3, true, payload(12, {0x00, 0x10, 0x89})},
        {"read request for 15 bytes", 3, true, payload(12, {0x00, 0x10, 0x8F})},
        {"read request with data", 3, true, payload(12, {0x00, 0x10, 0x88, 0x01})},
        {"duplication with a byte after b", 3, true, duplicationTail},
        {"duplication at an address", 3, true, payload(12, {0x10, 0x00, 0x40, 0x01})},
        {"duplication mixed with a count", 3, true, payload(12, {0x00, 0x00, 0x41, 0x01})},
        {"memory fetch of 8 bytes", 3, false, Bytes(8, 0x00)},
        {"memory fetch of 16 bytes", 3, false, Bytes(16, 0x00)},
        {"memory information of 3 bytes", 5, false, Bytes(3, 0x00)},
        {"memory information of 13 bytes", 5, false, Bytes(13, 0x00)},
        {"block header of 63 bytes", 6, true, Bytes(headerTail.begin(), headerTail.begin() + 63)},
        {"block header of 65 bytes", 6, true,
         payload(65, {0x00, 0x10, 0, 0, 0x00, 0x40, 0x40, 0x10, 0, 0, 0x0B, 1})},
        {"block header with byte 12 set", 6, true, headerTail},
        {"block header with byte 63 set", 6, true, headerLast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.permitWrites();
        // The flash is copied so the test can prove a failed call changed nothing.
        const auto flashBefore = rig.camera.flash().contents();
        Bytes data = c.data;
        std::uint32_t returned = 0;
        EXPECT_TRUE(platform::failed(rig.camera.property(c.id, c.set, rig.node(), data.data(),
                                                         static_cast<std::uint32_t>(data.size()), returned)));
        // A refused call reports no bytes transferred.
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(rig.camera.flash().contents(), flashBefore);
        EXPECT_EQ(rig.camera.counters().memoryBytesWritten, 0u);
    }
}

TEST(ExtensionUnitPayloads, BlockDataWithBytesPastTheBlockFailsAndTheBlockWaits) {
    Rig rig;
    rig.permitWrites();
    // A write block of 10 bytes at 0x1000.
    ASSERT_EQ(rig.set(6, payload(64, {0x00, 0x10, 0x00, 0x00, 0x00, 10, 0x0A, 0x10, 0x00, 0x00, 0x0B, 0x01})),
              platform::kOk);
    Bytes block = payload(64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Byte 10 lies just past the 10-byte block, so this set fails and the flash stays erased.
    block[10] = 0xEE;
    EXPECT_TRUE(platform::failed(rig.set(6, block)));
    EXPECT_EQ(rig.flashAt(0x1000, 1), (Bytes{0xFF}));
    block[10] = 0x00;
    ASSERT_EQ(rig.set(6, block), platform::kOk) << "the block still waits for its data";
    EXPECT_EQ(rig.flashAt(0x1000, 10), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(ExtensionUnitPayloads, ReadRequestCountSetsWhatEachFetchDelivers) {
    Rig rig;
    rig.fillFlashWithPattern();
    // A request for 3 bytes: each fetch delivers 3 bytes (the rest of the reply 0) and moves on by 3.
    ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x20, 0x83})), platform::kOk);
    // A 3-byte request fills reply bytes 3 to 5 and leaves bytes 6 to 11 zero; the next fetch
    // moves on to 0x2003.
    Bytes reply = rig.get(3, 12);
    EXPECT_EQ(slice(reply, 3, 3), rig.flashAt(0x2000, 3));
    EXPECT_EQ(slice(reply, 6, 6), Bytes(6, 0x00));
    EXPECT_EQ(slice(rig.get(3, 12), 3, 3), rig.flashAt(0x2003, 3));
    // A request for 8 bytes serves whole pieces one after the other.
    ASSERT_EQ(rig.set(3, payload(12, {0x00, 0x20, 0x88})), platform::kOk);
    EXPECT_EQ(slice(rig.get(3, 12), 3, 8), rig.flashAt(0x2000, 8));
    EXPECT_EQ(slice(rig.get(3, 12), 3, 8), rig.flashAt(0x2008, 8));
}

TEST(SerialFlashEngine, ReadyRegisterDropsAtTheTriggerAndStaysLowWhileTheEngineStalls) {
    Rig rig;
    rig.writeEntry(camsim::kSfManualMode, 1);
    rig.camera.faults().engineStall = true;
    rig.sfSelect();
    rig.writeEntry(camsim::kSfDataOut, 0x9F);
    rig.writeEntry(camsim::kSfTrigger, 1);
    // Ready drops to 0 at the trigger and stays there while the engine is stalled.
    EXPECT_EQ(rig.readRegister(rig.entry(camsim::kSfReady)), 0);
    EXPECT_EQ(rig.readRegister(rig.entry(camsim::kSfReady)), 0) << "no byte ever finishes";
    rig.sfRelease();
    // Once the engine runs again, the next byte completes and the flash answers as usual.
    rig.camera.faults().engineStall = false;
    // A new frame after the stall is lifted completes normally.
    EXPECT_EQ(rig.sfJedecId(), (Bytes{0xEF, 0x30, 0x11}));
    // Outside manual mode a trigger does nothing, and the ready register keeps its value.
    rig.writeEntry(camsim::kSfManualMode, 0);
    rig.camera.faults().engineStall = true;
    // Outside manual mode the trigger is ignored, so even with the stall set, ready stays at 1.
    rig.writeEntry(camsim::kSfTrigger, 1);
    EXPECT_EQ(rig.readRegister(rig.entry(camsim::kSfReady)), 1);
}

} // namespace
