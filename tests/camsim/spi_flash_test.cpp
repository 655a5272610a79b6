// The SPI NOR flash model driven over its bus (select, byte transfers, deselect) with a virtual clock: write
// enable latch, programming, erasing, block protection, the status register gated by WP#, busy time and the
// identification answers.
#include "camsim/spi_flash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using camsim::FlashChipConfig;
using camsim::SpiFlash;
using camsim::VirtualClock;
using Bytes = std::vector<std::uint8_t>;

// Status bit that stays set while a program, erase or status write runs. The busy tests read it
// through status() and mask with it.
constexpr std::uint8_t kWip = 0x01;
// Write enable latch bit. It is set by opcode 0x06, and the tests expect each write command to
// clear it and expect it to stay clear when 0x06 arrives while the chip is busy.
constexpr std::uint8_t kWel = 0x02;

// A flash chip on its own bus with its own clock.
struct Bench {
    // Members are initialized in declaration order, so the clock is constructed before the flash
    // that is built from it.
    explicit Bench(FlashChipConfig config = {}) : flash(config, clock) {}

    // One command: chip select low, every byte exchanged, chip select high. Returns the bytes the chip sent.
    Bytes command(const Bytes& mosi) {
        // The chip answers one byte for each byte sent, so miso is always as long as mosi. In
        // every test here the byte clocked out during the opcode is 0xFF.
        Bytes miso;
        flash.select();
        for (std::uint8_t b : mosi)
            miso.push_back(flash.transfer(b));
        // The busy test reads busyUntilUs right after command() returns, so by the end of the
        // deselect a program or erase is already under way.
        flash.deselect();
        return miso;
    }
    // Sends read status 0x05 plus one filler byte. The status comes back in the second position,
    // index 1.
    std::uint8_t status() { return command({0x05, 0x00})[1]; }
    void writeEnable() { command({0x06}); }
    // Jumps the virtual clock to the end of any pending operation instead of polling. Without
    // this, status keeps WIP set and the next write enable is ignored.
    void waitReady() { clock.advanceToUs(flash.busyUntilUs()); }
    void program(std::uint32_t address, const Bytes& data) {
        // The address goes out as three bytes, most significant first: 0x1FE is sent as 00 01 FE,
        // and only the low 24 bits count.
        Bytes cmd = {0x02, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                     static_cast<std::uint8_t>(address)};
        cmd.insert(cmd.end(), data.begin(), data.end());
        command(cmd);
    }
    void erase(std::uint8_t opcode, std::uint32_t address) {
        // Uses the same three-byte address layout as program(). The chip rounds the address down
        // to the start of the sector or block.
        command({opcode, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address)});
    }
    // vector::at throws std::out_of_range for an address past the end of the array instead of
    // reading beyond it.
    std::uint8_t at(std::uint32_t address) const { return flash.contents().at(address); }
    // Writes the array directly, bypassing the bus, protection and busy time. Erase tests use it
    // to get a known non-erased background, so an erase shows up as 0xFF.
    void fill(std::uint8_t value) { std::fill(flash.contents().begin(), flash.contents().end(), value); }

    VirtualClock clock;
    SpiFlash flash;
};

// Builds a config with only status and size set. The size defaults to 0x20000, the 128 KB part
// that the block-protect comments assume.
FlashChipConfig withStatus(std::uint8_t status, std::uint32_t size = 0x20000) {
    FlashChipConfig c;
    c.status = status;
    c.size = size;
    return c;
}

// Each case gets a fresh bench, so one command's effect on the latch cannot leak into the next.
// Write disable 0x04 is listed because it clears WEL as the write commands do.
TEST(SpiFlash, WriteEnableLatchIsSetBy06AndClearedByEveryWriteCommand) {
    struct Case {
        const char* what;
        Bytes command;
    };
    const Case cases[] = {
        {"page program", {0x02, 0x00, 0x10, 0x00, 0x55}},
        {"sector erase", {0x20, 0x00, 0x10, 0x00}},
        {"sector erase D7", {0xD7, 0x00, 0x10, 0x00}},
        {"chip erase", {0x60}},
        {"chip erase C7", {0xC7}},
        {"write status", {0x01, 0x00}},
        {"write disable", {0x04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        EXPECT_EQ(b.status(), 0x00);
        b.writeEnable();
        EXPECT_EQ(b.status(), kWel);
        b.command(c.command);
        // While an operation runs, WIP is set and the status would not read 0x00, so the clock is
        // moved past the busy time first.
        b.waitReady();
        EXPECT_EQ(b.status(), 0x00);
    }
}

TEST(SpiFlash, ProgramWithoutWriteEnableIsIgnored) {
    Bench b;
    b.program(0x100, {0x00, 0x11});
    b.waitReady();
    // Erased flash reads 0xFF, so unchanged bytes prove the program was dropped. busy() being
    // false shows no busy period started either.
    EXPECT_EQ(b.at(0x100), 0xFF);
    EXPECT_EQ(b.at(0x101), 0xFF);
    EXPECT_FALSE(b.flash.busy());
}

TEST(SpiFlash, ProgrammingOnlyClearsBits) {
    Bench b;
    b.writeEnable();
    b.program(0x40, {0xF0, 0x0F});
    b.waitReady();
    // A second write enable is needed because the first program cleared WEL.
    b.writeEnable();
    b.program(0x40, {0x3C, 0xFF});
    b.waitReady();
    // Programming ANDs into the cells: 0xF0 & 0x3C = 0x30, and 0x0F & 0xFF keeps 0x0F. A cleared
    // bit never returns to 1 without an erase.
    EXPECT_EQ(b.at(0x40), 0x30);
    EXPECT_EQ(b.at(0x41), 0x0F);
}

TEST(SpiFlash, ProgramWrapsWithinItsPage) {
    Bench b;
    b.writeEnable();
    // Starting at 0x1FE, two bytes fill 0x1FE..0x1FF. The address then wraps to the page start
    // 0x100 instead of running on to 0x200, which stays 0xFF.
    b.program(0x1FE, {0x01, 0x02, 0x03, 0x04});
    b.waitReady();
    EXPECT_EQ(b.at(0x1FE), 0x01);
    EXPECT_EQ(b.at(0x1FF), 0x02);
    EXPECT_EQ(b.at(0x100), 0x03);
    EXPECT_EQ(b.at(0x101), 0x04);
    EXPECT_EQ(b.at(0x200), 0xFF);
}

TEST(SpiFlash, SectorEraseSetsOne4KbSectorTo0xFF) {
    for (std::uint8_t opcode : {std::uint8_t{0x20}, std::uint8_t{0xD7}}) {
        SCOPED_TRACE(opcode);
        Bench b;
        b.fill(0x00);
        b.writeEnable();
        // 0x01234 lies in the sector 0x1000..0x1FFF. The erase covers that whole sector, and the
        // neighbours at 0x0FFF and 0x2000 keep the 0x00 from fill.
        b.erase(opcode, 0x01234);
        b.waitReady();
        EXPECT_EQ(b.at(0x0FFF), 0x00);
        EXPECT_TRUE(std::all_of(b.flash.contents().begin() + 0x1000, b.flash.contents().begin() + 0x2000,
                                [](std::uint8_t v) { return v == 0xFF; }));
        EXPECT_EQ(b.at(0x2000), 0x00);
    }
}

TEST(SpiFlash, ChipEraseSetsEveryByteTo0xFF) {
    for (std::uint8_t opcode : {std::uint8_t{0x60}, std::uint8_t{0xC7}}) {
        SCOPED_TRACE(opcode);
        Bench b;
        b.fill(0x00);
        b.writeEnable();
        b.command({opcode});
        b.waitReady();
        EXPECT_TRUE(std::all_of(b.flash.contents().begin(), b.flash.contents().end(),
                                [](std::uint8_t v) { return v == 0xFF; }));
    }
}

// Block-protect bits of a 128 KB part: BP0 guards the upper quarter, BP1 the upper half, both the whole
// array.
TEST(SpiFlash, EraseAndProgramAreRefusedWhereBlockProtectBitsCoverTheArea) {
    // The guarded part grows from the top: 128 KB parts start at the upper quarter, larger parts at the upper
    // 64 KB block, each BP value doubling it; BP = 7 guards everything. 0x8C is what a protect writes.
    struct Case {
        std::uint32_t size;
        std::uint8_t status;
        std::uint32_t address;
        bool refused;
    };
    // Traced cases: on 128 KB, BP0 (0x04) guards 0x18000..0x1FFFF, so 0x17000 passes and 0x18000
    // is refused, while BP1 (0x08) guards from 0x10000. On 512 KB, BP = 3 (0x8C) guards 4 × 64 KB
    // from 0x40000. On 2 MB, BP = 5 (0x14) guards 16 × 64 KB = 1 MB from 0x100000, and 0x1C guards
    // all of it.
    const Case cases[] = {
        {0x20000, 0x8C, 0x00000, true},    {0x20000, 0x8C, 0x1F000, true},
        {0x20000, 0x0C, 0x00000, true},    {0x20000, 0x04, 0x17000, false},
        {0x20000, 0x04, 0x18000, true},    {0x20000, 0x08, 0x0F000, false},
        {0x20000, 0x08, 0x10000, true},    {0x20000, 0x00, 0x1F000, false},
        {0x80000, 0x8C, 0x3F000, false},   {0x80000, 0x8C, 0x40000, true},
        {0x80000, 0x04, 0x6F000, false},   {0x80000, 0x04, 0x70000, true},
        {0x200000, 0x04, 0x1EF000, false}, {0x200000, 0x04, 0x1F0000, true},
        {0x200000, 0x8C, 0x1BF000, false}, {0x200000, 0x8C, 0x1C0000, true},
        {0x200000, 0x14, 0x0FF000, false}, {0x200000, 0x14, 0x100000, true},
        {0x200000, 0x1C, 0x000000, true},  {0x200000, 0x00, 0x1FF000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "size " << c.size << " status " << int{c.status} << " address " << c.address);
        // Erase and program use separate fresh benches, so one check cannot disturb the other. The
        // erase bench is filled with 0x00 so a performed erase shows as 0xFF, while the program
        // bench stays erased so a refused program shows as 0xFF.
        Bench erase(withStatus(c.status, c.size));
        erase.fill(0x00);
        erase.writeEnable();
        erase.erase(0x20, c.address);
        erase.waitReady();
        EXPECT_EQ(erase.at(c.address), c.refused ? 0x00 : 0xFF);
        // Checks both ends of the 4 KB sector that holds the address.
        EXPECT_EQ(erase.at(c.address + 0xFFF), c.refused ? 0x00 : 0xFF);

        Bench program(withStatus(c.status, c.size));
        program.writeEnable();
        program.program(c.address, {0x5A});
        program.waitReady();
        EXPECT_EQ(program.at(c.address), c.refused ? 0xFF : 0x5A);
    }
}

TEST(SpiFlash, BlockEraseIsRefusedWhenAnyOfItsBytesIsGuarded) {
    // 128 KB part, BP0: the upper quarter from 0x18000 is guarded, so the block 0x10000..0x1FFFF is refused
    // whole although its lower half is free; the block below is erased.
    Bench b(withStatus(0x04));
    b.fill(0x00);
    b.writeEnable();
    b.erase(0xD8, 0x10000);
    b.waitReady();
    EXPECT_EQ(b.at(0x10000), 0x00);
    // erasesExecuted counts only erases that actually ran, so 0 shows the block erase was refused
    // as a whole and did not partly run.
    EXPECT_EQ(b.flash.erasesExecuted(), 0u);
    b.writeEnable();
    // 0x0F000 lies in the block 0x00000..0x0FFFF, which is wholly below the guarded 0x18000. The
    // whole 64 KB is erased, and 0x10000 keeps its 0x00.
    b.erase(0xD8, 0x0F000);
    b.waitReady();
    EXPECT_EQ(b.at(0x00000), 0xFF);
    EXPECT_EQ(b.at(0x0FFFF), 0xFF);
    EXPECT_EQ(b.at(0x10000), 0x00);
}

TEST(SpiFlash, ChipEraseIsRefusedWhileAnyBlockProtectBitIsSet) {
    for (std::uint32_t size : {0x20000u, 0x200000u}) {
        // bp << 2 places the three-bit BP value in status bits 2..4, giving 0x04 to 0x1C. Every
        // nonzero combination is tried on both a small and a large part.
        for (std::uint8_t bp = 1; bp <= 7; ++bp) {
            SCOPED_TRACE(testing::Message() << "size " << size << " BP " << int{bp});
            Bench b(withStatus(static_cast<std::uint8_t>(bp << 2), size));
            b.fill(0x00);
            b.writeEnable();
            b.command({0x60});
            b.waitReady();
            EXPECT_EQ(b.at(0x00000), 0x00);
            // A refused chip erase starts no busy period.
            EXPECT_FALSE(b.flash.busy());
            EXPECT_EQ(b.flash.erasesExecuted(), 0u);
        }
    }
}

TEST(SpiFlash, SectorEraseClearsThePartsSectorSize) {
    FlashChipConfig c;
    c.sectorSize = 0x8000;
    Bench b(c);
    b.fill(0x00);
    b.writeEnable();
    // With sectorSize 0x8000, the address 0x9123 falls in 0x8000..0xFFFF. That whole range is
    // cleared and nothing on either side of it.
    b.erase(0x20, 0x9123);
    b.waitReady();
    EXPECT_EQ(b.at(0x7FFF), 0x00);
    EXPECT_EQ(b.at(0x8000), 0xFF);
    EXPECT_EQ(b.at(0xFFFF), 0xFF);
    EXPECT_EQ(b.at(0x10000), 0x00);
}

TEST(SpiFlash, StatusWriteWithSrwdSetNeedsWpHigh) {
    // 0x8C holds SRWD (0x80) together with BP bits.
    Bench b(withStatus(0x8C));
    // false drives WP# low. With SRWD set, the status write is dropped even after a write enable,
    // and the register keeps 0x8C.
    b.flash.setWriteProtectInput(false);
    b.writeEnable();
    b.command({0x01, 0x00});
    b.waitReady();
    EXPECT_EQ(b.flash.statusRegister(), 0x8C);

    b.flash.setWriteProtectInput(true);
    b.writeEnable();
    // WP# high admits the write. Writing 0x00 also clears SRWD, which is why the next write goes
    // through with WP# low again.
    b.command({0x01, 0x00});
    b.waitReady();
    EXPECT_EQ(b.flash.statusRegister(), 0x00);

    // Without SRWD the WP# level does not matter.
    b.flash.setWriteProtectInput(false);
    b.writeEnable();
    b.command({0x01, 0x0C});
    b.waitReady();
    EXPECT_EQ(b.flash.statusRegister(), 0x0C);
}

TEST(SpiFlash, StatusWriteNeedsWriteEnableOrEnableWriteStatus) {
    Bench b;
    // No 0x06 is sent first, so this write is dropped. Opcode 0x50 on its own then admits the next
    // one. The register is read straight after command(), with no waitReady.
    b.command({0x01, 0x0C});
    EXPECT_EQ(b.flash.statusRegister(), 0x00);
    b.command({0x50});
    b.command({0x01, 0x0C});
    EXPECT_EQ(b.flash.statusRegister(), 0x0C);
}

TEST(SpiFlash, StaysBusyForItsChipTimeAndIgnoresAllButStatusReads) {
    struct Case {
        const char* what;
        std::uint32_t size;
        Bytes command;
        std::uint64_t busyUs;
    };
    const Case cases[] = {
        {"page program", 0x20000, {0x02, 0x00, 0x00, 0x00, 0x00}, 700},
        {"sector erase", 0x20000, {0x20, 0x00, 0x00, 0x00}, 45000},
        {"chip erase 128 KB", 0x20000, {0x60}, 1000000},
        {"chip erase 512 KB", 0x80000, {0xC7}, 4000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(withStatus(0x00, c.size));
        // Starting at 123 µs shows busyUntilUs is the start time plus the chip time, e.g. 123 +
        // 700 = 823 for a page program. Chip erase time grows with size: 4 s for 512 KB against 1
        // s for 128 KB.
        b.clock.advanceUs(123);
        b.writeEnable();
        b.command(c.command);
        EXPECT_EQ(b.flash.busyUntilUs(), 123 + c.busyUs);
        EXPECT_EQ(b.status() & kWip, kWip);

        // Busy: write enable, reads and identification are ignored.
        b.writeEnable();
        EXPECT_EQ(b.status() & kWel, 0);
        // While busy, a read answers 0xFF at its data position, and 0x9F answers 0xFF in every
        // byte.
        EXPECT_EQ(b.command({0x03, 0x00, 0x10, 0x00, 0x00})[4], 0xFF);
        EXPECT_EQ(b.command({0x9F, 0x00, 0x00, 0x00}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

        // One microsecond before busyUntilUs the chip is still busy. At busyUntilUs exactly it
        // reads ready, so that instant already counts as finished.
        b.clock.advanceToUs(123 + c.busyUs - 1);
        EXPECT_EQ(b.status() & kWip, kWip);
        b.clock.advanceUs(1);
        // Reading 0x00 here also shows that the write enable sent while busy left WEL clear.
        EXPECT_EQ(b.status(), 0x00);
        b.writeEnable();
        EXPECT_EQ(b.status(), kWel);
    }
}

TEST(SpiFlash, StuckBusyChipNeverFinishes) {
    Bench b;
    b.flash.setStuckBusy(true);
    // Ten seconds is far past any chip time in the busy test, yet WIP stays set.
    b.clock.advanceUs(10'000'000);
    EXPECT_EQ(b.status() & kWip, kWip);
    b.writeEnable();
    // Both commands arrive while stuck busy. After the fault is lifted, status 0x00 shows neither
    // took effect, since a started erase would have left WIP set.
    b.command({0x60});
    b.flash.setStuckBusy(false);
    EXPECT_EQ(b.status(), 0x00);
}

TEST(SpiFlash, ReadReturnsConsecutiveBytesFromTheAddress) {
    Bench b;
    b.flash.contents()[0x1234] = 0x11;
    b.flash.contents()[0x1235] = 0x22;
    // The four bytes sent during the opcode and address answer 0xFF. Data then follows from 0x1234
    // upward, one byte for each filler byte sent.
    EXPECT_EQ(b.command({0x03, 0x00, 0x12, 0x34, 0x00, 0x00}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22}));
    // Fast read has one dummy byte before the data.
    EXPECT_EQ(b.command({0x0B, 0x00, 0x12, 0x34, 0x00, 0x00})[5], 0x11);
}

TEST(SpiFlash, IdentificationAnswersJedecBytesAfterContinuationBytes) {
    FlashChipConfig c;
    c.manufacturer = 0x37;
    c.id1 = 0x30;
    c.id2 = 0x10;
    c.continuationBytes = 1;
    Bench b(c);
    // continuationBytes = 1 puts one 0x7F ahead of the manufacturer byte, followed by id1 and id2.
    // Opcode 0x15 has no answer in this config, so every byte is 0xFF.
    EXPECT_EQ(b.command({0x9F, 0, 0, 0, 0}), (Bytes{0xFF, 0x7F, 0x37, 0x30, 0x10}));
    EXPECT_EQ(b.command({0x15, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF}));

    Bench plain;
    // A default config answers 0xEF 0x30 0x11 to 0x9F. Opcodes 0x90 and 0xAB give the first two of
    // those bytes.
    EXPECT_EQ(plain.command({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x30, 0x11}));
    // 0x90 and 0xAB answer after three dummy address bytes.
    EXPECT_EQ(plain.command({0x90, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x30}));
    EXPECT_EQ(plain.command({0xAB, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x30}));
}

TEST(SpiFlash, IdAnswersOverrideTheJedecBytesPerOpcode) {
    FlashChipConfig c;
    // An empty entry silences 0x9F completely. Each entry replaces the answer only for its own
    // opcode, and bytes after the answer read 0xFF.
    c.idAnswers[0x9F] = {};
    c.idAnswers[0x15] = {0xC2, 0x20};
    c.idAnswers[0xAB] = {0x9D, 0x2F};
    Bench b(c);
    EXPECT_EQ(b.command({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // 0x15 answers right after the opcode, while the 0xAB override still comes after its three
    // dummy address bytes.
    EXPECT_EQ(b.command({0x15, 0, 0, 0}), (Bytes{0xFF, 0xC2, 0x20, 0xFF}));
    EXPECT_EQ(b.command({0xAB, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x9D, 0x2F}));
    // 0x90 has no entry, so it keeps the default bytes.
    EXPECT_EQ(b.command({0x90, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x30}));
}

} // namespace
