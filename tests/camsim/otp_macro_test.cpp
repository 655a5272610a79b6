// The OTP macro of a T415M-class camera as the host reaches it through the extension unit: programming that
// only sets bits, cells that refuse, the spare area with its commit, remap slots and defect records applied
// to reads, the command engine with its write-enable latch, the boot-source register, chip time, a power cut
// and the USB identity read from OTP.
#include "camsim/camera.h"
#include "camsim/image_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <vector>

namespace {

using camsim::Camera;
using camsim::CameraConfig;
using camsim::OtpMacro;
using camsim::VirtualClock;
using platform::HResult;
using Bytes = std::vector<std::uint8_t>;

// Register of the command engine. Bit 0 turns on manual command mode, which a commit and any byte
// sent to the macro require.
constexpr std::uint16_t kManualMode = 0x1080;
// Writing 1 sends the byte held in kDataOut. Writing 2 clocks one byte into kDataIn.
constexpr std::uint16_t kTrigger = 0x1081;
constexpr std::uint16_t kDataOut = 0x1082;
constexpr std::uint16_t kDataIn = 0x1083;
constexpr std::uint16_t kReady = 0x1084;
// Writing 0 selects the macro and writing 1 releases it. Status replies repeat for as long as the
// macro stays selected.
constexpr std::uint16_t kSelect = 0x1091;
constexpr std::uint16_t kReadMode = 0x108D;
constexpr std::uint16_t kCommit = 0x1099;
constexpr std::uint16_t kBootSource = 0x109A;
// Base address of the spare area. Bytes written there appear in reads only after a commit.
constexpr std::uint32_t kSpare = 0x8000;

// otpDefects lists bit addresses, computed as byte * 8 + bit, of cells that never take a 1.
CameraConfig otpCamera(std::vector<std::uint32_t> defects = {}) {
    CameraConfig c;
    c.busTimeUs = 100; // shorter than the chip's times, so the host sees it busy
    c.family = 10;
    c.registerMap = 'A';
    c.otp = true;
    c.otpDefects = std::move(defects);
    return c;
}

// One OTP camera on its own clock, driven through properties 1 and 3 as the host drives it.
struct Rig {
    // Members are constructed in declaration order. Because clock is declared before camera, the
    // clock already exists when the camera is given it here.
    explicit Rig(const CameraConfig& config = otpCamera()) : camera(config, clock) {}

    // Property write to the extension-unit node. The returned count is ignored, and the caller
    // gets only the HResult.
    HResult set(std::uint32_t id, Bytes data) {
        std::uint32_t returned = 0;
        return camera.property(id, true, node(), data.data(), static_cast<std::uint32_t>(data.size()),
                               returned);
    }
    // Returns an empty vector on any failure, which read uses to detect a cut transfer.
    Bytes get(std::uint32_t id, std::size_t length) {
        Bytes data(length, 0x00);
        std::uint32_t returned = 0;
        if (camera.property(id, false, node(), data.data(), static_cast<std::uint32_t>(length), returned) !=
            platform::kOk)
            return {};
        return data;
    }
    std::uint32_t node() const { return camera.config().extensionUnitNode; }

    // The 4-byte payload is the register address low byte first, then the value, then 0x00.
    HResult writeRegister(std::uint16_t reg, std::uint8_t value) {
        return set(1, {static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg >> 8), value, 0x00});
    }
    // A 0xFF in the fourth byte, where writeRegister puts 0x00, makes the request a read, and the
    // reply carries the value in byte 2. 0xEE is returned when the reply is missing.
    std::uint8_t readRegister(std::uint16_t reg) {
        set(1, {static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg >> 8), 0x00, 0xFF});
        const Bytes reply = get(1, 4);
        return reply.size() == 4 ? reply[2] : 0xEE;
    }

    // Memory write of up to 8 bytes (property 3), and a read in 8-byte fetches.
    HResult write(std::uint32_t address, Bytes bytes) {
        // Bits 16 and 17 of the address move into bits 4 and 5 of p[2], and the byte count fills
        // the low bits. For kSpare + 1 = 0x8001 with two bytes, p is 01 80 02, followed by the
        // data from p[3].
        Bytes p(12, 0x00);
        p[0] = static_cast<std::uint8_t>(address);
        p[1] = static_cast<std::uint8_t>(address >> 8);
        p[2] = static_cast<std::uint8_t>(((address >> 12) & 0x30) | bytes.size());
        std::copy(bytes.begin(), bytes.end(), p.begin() + 3);
        return set(3, p);
    }
    // Works in fetches of at most 8 bytes, and bit 7 of p[2] marks a fetch as a read. Reading 0x20
    // bytes takes four fetches. Any failed fetch discards what was already read and returns empty.
    Bytes read(std::uint32_t address, std::size_t count) {
        Bytes out;
        for (std::size_t done = 0; done < count; done += 8) {
            const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(8, count - done));
            const auto at = static_cast<std::uint32_t>(address + done);
            Bytes p(12, 0x00);
            p[0] = static_cast<std::uint8_t>(at);
            p[1] = static_cast<std::uint8_t>(at >> 8);
            p[2] = static_cast<std::uint8_t>(0x80 | ((at >> 12) & 0x30) | n);
            if (set(3, p) != platform::kOk) return {};
            const Bytes reply = get(3, 12);
            if (reply.empty()) return {};
            out.insert(out.end(), reply.begin() + 3, reply.begin() + 3 + n);
        }
        return out;
    }

    // One command of the engine: manual mode on, select, the command byte, `receive` bytes in, release.
    Bytes command(std::uint8_t opcode, int receive = 0) {
        // Sets only bit 0 and keeps the register's other bits. The release below clears only bit 0
        // in the same way.
        writeRegister(kManualMode, static_cast<std::uint8_t>(readRegister(kManualMode) | 0x01));
        writeRegister(kSelect, 0);
        writeRegister(kDataOut, opcode);
        writeRegister(kTrigger, 1);
        Bytes in;
        for (int i = 0; i < receive; ++i) {
            writeRegister(kDataIn, 0);
            writeRegister(kTrigger, 2);
            in.push_back(readRegister(kDataIn));
        }
        writeRegister(kSelect, 1);
        writeRegister(kManualMode, static_cast<std::uint8_t>(readRegister(kManualMode) & ~0x01));
        return in;
    }
    // Sends opcode 0x05 and receives one status byte. The tests read bit 1 as the write-enable
    // latch and bit 0 as busy.
    std::uint8_t status() { return command(0x05, 1).at(0); }
    // Unlike command, this overwrites the whole mode register with 0x01. It then advances the
    // clock by 1000 µs per poll and returns only once kReady reads 1.
    void commit() {
        writeRegister(kManualMode, 0x01);
        writeRegister(kCommit, 4);
        while (readRegister(kReady) != 1)
            clock.advanceUs(1000);
        writeRegister(kManualMode, 0x00);
    }

    VirtualClock clock;
    Camera camera;
};

// The bits of the first write that can take: 0x03 at 0x0101 loses bit 1 and becomes 0x01, and 0x81
// at 0x0107 loses bit 7. The second write ORs 0xF0 into 0x0F. Seven bytes of the first write set a
// bit, where the 0x00 does not, plus byte 0 of the second write, which gives 8.
TEST(OtpMacro, ProgrammingOnlySetsBitsAndDefectiveCellsStayZero) {
    // Bit 1 of 0x0101 and bit 7 of 0x0107 never take.
    Rig rig(otpCamera({0x0101 * 8 + 1, 0x0107 * 8 + 7}));
    EXPECT_EQ(rig.read(0x0100, 8), Bytes(8, 0x00)) << "a blank OTP reads 0";
    ASSERT_EQ(rig.write(0x0100, {0x0F, 0x03, 0x80, 0x00, 0x11, 0x22, 0x44, 0x81}), platform::kOk);
    ASSERT_EQ(rig.write(0x0100, {0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), platform::kOk);
    EXPECT_EQ(rig.read(0x0100, 8), (Bytes{0xFF, 0x01, 0x80, 0x00, 0x11, 0x22, 0x44, 0x01}))
        << "bits only go from 0 to 1 and a 0 written never clears one";
    EXPECT_EQ(rig.camera.otp()->bytesProgrammed(), 8u) << "bytes that set no new bit cost nothing";
}

TEST(OtpMacro, WritesNeedNoWritePermissionAndTakeChipTime) {
    Rig rig;
    const std::uint64_t before = rig.clock.nowUs();
    // No write-enable command comes first. A droppedWrites count of 0 shows that the write was
    // still carried out.
    ASSERT_EQ(rig.write(0x0200, Bytes(8, 0xA5)), platform::kOk);
    EXPECT_EQ(rig.camera.counters().droppedWrites, 0u);
    // The macro stays busy for the bus time plus the programming time of each of the eight bytes.
    EXPECT_EQ(rig.camera.otp()->busyUntilUs(),
              before + rig.camera.config().busTimeUs + 8 * OtpMacro::kProgramByteUs);
    EXPECT_EQ(rig.read(0x0200, 8), Bytes(8, 0xA5)) << "a read waits for the programming";
    EXPECT_GE(rig.clock.nowUs(), before + 8 * OtpMacro::kProgramByteUs);
}

TEST(OtpMacro, SpareBytesTakeAtTheCommitOnly) {
    Rig rig;
    // Writes the first remap slot at spare bytes 1 and 2, mapping block 5 to block 40. Before the
    // commit, reads still return 0.
    ASSERT_EQ(rig.write(kSpare + 1, {0x05, 0x28}), platform::kOk);
    EXPECT_EQ(rig.read(kSpare, 4), Bytes(4, 0x00)) << "not committed yet";

    // A commit outside the manual command mode does nothing.
    rig.writeRegister(kCommit, 4);
    EXPECT_EQ(rig.read(kSpare, 4), Bytes(4, 0x00));

    rig.writeRegister(kManualMode, 0x01);
    rig.writeRegister(kCommit, 4);
    // Immediately after the commit starts, kReady reads 0. It reads 1 only after kCommitUs has
    // passed on the clock.
    EXPECT_EQ(rig.readRegister(kReady), 0) << "not ready while committing";
    rig.clock.advanceUs(OtpMacro::kCommitUs);
    EXPECT_EQ(rig.readRegister(kReady), 1);
    EXPECT_EQ(rig.read(kSpare, 4), (Bytes{0x00, 0x05, 0x28, 0x00}));
    EXPECT_EQ(rig.read(kSpare + 0x80, 8), Bytes(8, 0x00)) << "nothing lies beyond the spare area";
}

TEST(OtpMacro, RemapSlotsRedirectReadsOfLogicalBlocks) {
    Rig rig;
    // Blocks 5, 40, 41 and 42 are each filled with their own number, so a read of block 5 shows
    // which physical block answered.
    auto block = [](std::uint32_t n) { return n * OtpMacro::kBlockSize; };
    for (std::uint8_t b : {5, 40, 41, 42})
        rig.write(block(b), Bytes(8, b));

    struct Step {
        const char* what;
        std::uint32_t spareOffset; // of the slot's first byte
        Bytes slot;
        std::uint8_t block5Reads;
    };
    // A slot is a pair of logical and physical block numbers, committed in order. Bit 7 set in the
    // first byte, as in 0x85, kills the slot. The empty slot 3 at byte 7 stops the scan, so slot
    // 31 stays unread for now.
    const Step steps[] = {
        {"no slot", 0, {}, 5},
        {"slot 0 maps 5 to 40", 1, {0x05, 0x28}, 40},
        {"a later slot wins: 5 to 41", 3, {0x05, 0x29}, 41},
        {"a killed slot is skipped", 5, {0x85, 0xAA}, 41},
        {"slot 31 at byte 65 is not read while slot 3 ends the table", 65, {0x05, 0x2A}, 41},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (!s.slot.empty()) {
            rig.write(kSpare + s.spareOffset, s.slot);
            // Every slot needs its own commit, because spare bytes take only at a commit.
            rig.commit();
        }
        EXPECT_EQ(rig.read(block(5), 8), Bytes(8, s.block5Reads));
    }
    // Slots 3..30 (bytes 7..62) map 1 to 1; bytes 63-64 lie between slot 30 and slot 31.
    for (std::uint32_t offset = 7; offset < 63; offset += 2)
        rig.write(kSpare + offset, {0x01, 0x01});
    rig.commit();
    EXPECT_EQ(rig.read(block(5), 8), Bytes(8, 42)) << "slot 31 now counts";
    EXPECT_EQ(rig.camera.otp()->physicalBlock(5), 42u);
    EXPECT_EQ(rig.read(block(6), 8), Bytes(8, 0x00)) << "other blocks read in place";
}

TEST(OtpMacro, ValidDefectRecordsRepairReadsExceptInVerifyRead) {
    // Bit 1 of byte 0x7D (bit address 1001) refuses; bit address 1000 is bit 0 of the same byte.
    Rig rig(otpCamera({1001}));
    rig.write(0x78, {0, 0, 0, 0, 0, 0x03, 0, 0});
    EXPECT_EQ(rig.read(0x7D, 1), Bytes{0x01});

    struct Case {
        const char* what;
        Bytes record;
        std::uint8_t reads;
    };
    // Records are 3 bytes each, starting at spare byte 109. The first byte holds the flags: 0xE0
    // kills the record, 0x20 is the valid bit. The next two bytes are the bit address, big-endian:
    // 0x03E9 = 1001.
    const Case cases[] = {
        {"a killed record repairs nothing", {0xE0, 0x03, 0xE9}, 0x01},
        {"a record without its valid bit repairs nothing", {0x00, 0x03, 0xE9}, 0x01},
        {"a valid record for bit 1001 repairs it", {0x20, 0x03, 0xE9}, 0x03},
    };
    std::uint32_t slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.write(kSpare + 109 + 3 * slot++, c.record);
        rig.commit();
        EXPECT_EQ(rig.read(0x7D, 1), Bytes{c.reads});
    }
    // In verify-read mode the repair is bypassed, and the read returns the cell's own 0 at bit 1.
    rig.writeRegister(kReadMode, static_cast<std::uint8_t>(0x40 | 0x07));
    EXPECT_EQ(rig.read(0x7D, 1), Bytes{0x01}) << "verify read shows the cells";
}

// A bit whose programming was cut short reads 1, but 0 under the verify read's margin, until it is
// programmed again; the bits around it are not affected.
TEST(OtpMacro, WeakBitsReadZeroUnderTheVerifyReadUntilProgrammedAgain) {
    VirtualClock clock;
    std::vector<std::uint8_t> cells(0x100, 0);
    // 0x13 sets bits 0, 1 and 4. Only bit 4 of the two weak bits listed is set, so the verify read
    // drops 0x10 and gives 0x03.
    cells[0x80] = 0x13;
    OtpMacro otp(cells, {}, clock, {0x80 * 8 + 4, 0x80 * 8 + 2}); // bit 2 is not set: nothing to weaken
    auto read = [&](bool verify) {
        std::uint8_t byte = 0;
        otp.read(0x80, &byte, 1, verify);
        return byte;
    };
    EXPECT_EQ(read(false), 0x13);
    EXPECT_EQ(read(true), 0x03);
    const std::uint8_t again = 0x10;
    // Programming bit 4 again clears its weakness. Because the bit is already 1, bytesProgrammed
    // stays 0.
    otp.program(0x80, &again, 1);
    EXPECT_EQ(read(true), 0x13);
    EXPECT_EQ(otp.bytesProgrammed(), 0u) << "programming a set bit again sets nothing new";
}

TEST(OtpMacro, DefectiveSpareCellsRefuseAtTheCommit) {
    // Makes bit 2 of spare byte kSpare + 1 defective. The 0x05 committed there keeps only bit 0
    // and reads 0x01, while the next byte takes its full value.
    Rig rig(otpCamera({(kSpare + 1) * 8 + 2}));
    rig.write(kSpare + 1, {0x05, 0x28});
    rig.commit();
    EXPECT_EQ(rig.read(kSpare + 1, 2), (Bytes{0x01, 0x28}));
}

TEST(OtpMacro, CommandEngineKeepsTheWriteEnableLatch) {
    Rig rig;
    EXPECT_EQ(rig.status(), 0x00) << "the latch is clear at power-up";
    // Opcode 0x06 sets the latch, and 0x04 clears it. status reads bit 1 as the latch.
    rig.command(0x06);
    EXPECT_EQ(rig.status(), 0x02) << "write enable sets status bit 1";
    EXPECT_EQ(rig.command(0x05, 3), Bytes(3, 0x02)) << "status repeats while selected";
    rig.command(0x04);
    EXPECT_EQ(rig.status(), 0x00) << "read set-up clears it";

    // Mode 0x00 leaves manual command mode off. The same 0x06 sequence is therefore sent without
    // the macro seeing it.
    rig.writeRegister(kManualMode, 0x00);
    rig.writeRegister(kSelect, 0);
    rig.writeRegister(kDataOut, 0x06);
    rig.writeRegister(kTrigger, 1);
    rig.writeRegister(kSelect, 1);
    EXPECT_EQ(rig.status(), 0x00) << "outside the manual command mode no byte reaches the macro";

    rig.command(0x06);
    rig.writeRegister(kManualMode, 0x01);
    rig.writeRegister(kCommit, 4);
    // While the commit runs, status shows only busy, bit 0. The latch set just before it is
    // already cleared.
    EXPECT_EQ(rig.status(), 0x01) << "busy while committing, and the commit clears the latch";
    rig.clock.advanceUs(OtpMacro::kCommitUs);
    EXPECT_EQ(rig.status(), 0x00);
}

TEST(OtpMacro, StalledEngineNeverReportsReady) {
    Rig rig;
    // Drives the registers directly instead of calling commit(), whose loop waits for kReady to
    // read 1 and would not return while the engine is stalled.
    rig.camera.faults().engineStall = true;
    rig.writeRegister(kManualMode, 0x01);
    rig.writeRegister(kSelect, 0);
    rig.writeRegister(kDataOut, 0x05);
    rig.writeRegister(kTrigger, 1);
    EXPECT_EQ(rig.readRegister(kReady), 0);
}

TEST(OtpMacro, BootSourceRegisterTellsWhereTheChipRuns) {
    Rig otp;
    // Bit 0 is 0 for a camera running from OTP. The write of 1 that follows must not change it.
    EXPECT_EQ(otp.readRegister(kBootSource) & 0x01, 0) << "runs from OTP";
    otp.writeRegister(kBootSource, 0x01);
    EXPECT_EQ(otp.readRegister(kBootSource) & 0x01, 0) << "read-only";

    CameraConfig flashCamera = otpCamera();
    flashCamera.otp = false;
    Rig flash(flashCamera);
    EXPECT_EQ(flash.readRegister(kBootSource) & 0x01, 1) << "a T415M running from its serial flash";
    EXPECT_EQ(flash.camera.otp(), nullptr);
}

TEST(OtpMacro, AnOtpCameraHasNoSerialFlash) {
    // The identification command reaches the macro on map A (which answers 0) and nothing on map B.
    for (const auto& [map, manualMode, answer] :
         {std::tuple{'A', 0x1080, 0x00}, std::tuple{'B', 0x8E00, 0xFF}}) {
        SCOPED_TRACE(map);
        CameraConfig c = otpCamera();
        c.registerMap = map;
        Rig rig(c);
        const auto reg = [&](int offset) { return static_cast<std::uint16_t>(manualMode + offset); };
        rig.writeRegister(reg(0), 0x01);
        rig.writeRegister(reg(0x11), 0);
        rig.writeRegister(reg(2), 0x9F);
        rig.writeRegister(reg(1), 1);
        rig.writeRegister(reg(3), 0);
        rig.writeRegister(reg(1), 2);
        EXPECT_EQ(rig.readRegister(reg(3)), answer);
        rig.writeRegister(reg(0x11), 1);
        EXPECT_EQ(rig.readRegister(0x05F0), 0) << "no flash type to report";
    }
}

TEST(OtpMacro, FpgaWriteModeReportsTheFirstBitThatDidNotTake) {
    // Bit 5 of 0x1025 refuses: offset 37 of a piece at 0x1000.
    Rig rig(otpCamera({0x1025 * 8 + 5}));
    // Mode 0x80 makes each programmed 8-byte piece report the first bit that did not take. 0x1094
    // reports it as byte offset << 3 | bit. For 0x1025, offset 5 and bit 5 give 0x2D.
    rig.writeRegister(kReadMode, 0x80);
    rig.write(0x1020, Bytes(8, 0xFF));
    EXPECT_EQ(rig.readRegister(0x1095), 0x02) << "offset 5 of the piece at 0x1020";
    EXPECT_EQ(rig.readRegister(0x1094), (5 << 3) | 5);
    rig.write(0x1028, Bytes(8, 0xFF));
    EXPECT_EQ(rig.readRegister(0x1095), 0x00) << "a piece that took";
}

TEST(OtpMacro, PowerCutKeepsTheCellsAndLosesTheRest) {
    Rig rig;
    rig.command(0x06);
    rig.write(kSpare + 1, {0x05, 0x28}); // not committed
    // Each write() is one transfer, so the third write from now is the one cut.
    const std::uint64_t cut = rig.camera.counters().transfers + 3;
    rig.camera.faults().unplugAtTransfer = cut;
    EXPECT_EQ(rig.write(0x0000, Bytes(8, 0x11)), platform::kOk);
    EXPECT_EQ(rig.write(0x0008, Bytes(8, 0x22)), platform::kOk);
    EXPECT_NE(rig.write(0x0010, Bytes(8, 0x33)), platform::kOk) << "the cut transfer";
    EXPECT_NE(rig.write(0x0018, Bytes(8, 0x44)), platform::kOk) << "transfers after the cut fail";
    EXPECT_TRUE(rig.read(0, 8).empty());

    // After plugIn, the two programmed pieces are still in the cells. The write-enable latch and
    // the uncommitted spare bytes are gone.
    rig.camera.plugIn();
    EXPECT_EQ(rig.read(0x0000, 0x20), (Bytes{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22,
                                             0x22, 0x22, 0x22, 0x22, 0x22, 0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0}));
    EXPECT_EQ(rig.status(), 0x00) << "the latch is lost";
    rig.commit();
    EXPECT_EQ(rig.read(kSpare, 4), Bytes(4, 0x00)) << "spare bytes never committed are lost";
}

TEST(OtpMacro, TheCameraRunsTheFirmwareInItsOtp) {
    camsim::ImageDescription d;
    d.chip = "T415M";
    d.size = 0x8000;
    d.paraTableStart = 0x4000;
    d.vendorId = 0x1234;
    d.serialNumber = "OTP-1";
    const Bytes image = camsim::buildImage(d);
    // The parameter table's block 32 was rewritten into block 50: block 32 holds an older table.
    constexpr std::uint32_t kBlock = OtpMacro::kBlockSize;
    // The OTP starts from an all-zero array with the image copied in. Block 32 is moved to block
    // 50 and erased in place. Spare bytes 1 and 2 form remap slot 0, which maps block 32 to block
    // 50.
    Bytes cells(OtpMacro::kSize, 0x00);
    std::copy(image.begin(), image.end(), cells.begin());
    std::copy_n(image.begin() + 32 * kBlock, kBlock, cells.begin() + 50 * kBlock);
    std::fill_n(cells.begin() + 32 * kBlock, kBlock, 0xFF);
    cells[kSpare + 1] = 32;
    cells[kSpare + 2] = 50;
    CameraConfig c = otpCamera();
    c.otpContent = cells;
    Rig rig(c);
    // The identity loaded from OTP, together with the read of the table area, must reach the moved
    // block through the remap slot.
    EXPECT_EQ(rig.camera.identity().vendorId, 0x1234);
    EXPECT_EQ(rig.camera.identity().strings[2], u"OTP-1");
    EXPECT_EQ(rig.read(0x4000, 16), Bytes(image.begin() + 0x4000, image.begin() + 0x4010));
}

} // namespace
