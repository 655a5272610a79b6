// The OTP checks and test controls: the data checks and remap table query, the defect test, remap-cover-BISR
// with its relocation of defective blocks, and the piece check of the FPGA write mode.
#include "flashcore/otp/controls.h"
#include "flashcore/otp/defect_relocation.h"
#include "flashcore/otp/otp_state.h"
#include "otp_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace otp = flashcore::otp;

class OtpControlsTest : public fwtest::OtpTest {
  protected:
    // `n` bit addresses of bits the image sets in block `block`, taken from byte 16 of the block on (past a
    // CRC word at its start), at most one per byte, and placed in physical block `physical` (the block the
    // cells are in).
    static std::vector<std::uint32_t> setBits(const Bytes& img, int block, int n, int physical = -1) {
        std::vector<std::uint32_t> bits;
        if (physical < 0) physical = block;
        for (std::uint32_t i = 16; i < 512 && static_cast<int>(bits.size()) < n; ++i) {
            const std::uint8_t b = img[static_cast<std::size_t>(block) * 512 + i];
            for (std::uint32_t j = 0; j < 8; ++j)
                if (b & (1u << j)) {
                    bits.push_back((static_cast<std::uint32_t>(physical) * 512 + i) * 8 + j);
                    break;
                }
        }
        return bits;
    }
    static std::vector<int> defectRecords() {
        int report[20] = {};
        GetOTPReport(report);
        return {report + 1, report + 1 + report[0]};
    }
};

TEST_F(OtpControlsTest, DataCheckSpareDumpAndRemapTable) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    int count = -1;
    int codeEnd = -1;
    std::uint8_t targets[53] = {};
    EXPECT_EQ(GetRemapTab(&count, &codeEnd, targets, false), 0); // before any load
    EXPECT_EQ(count, 0);
    EXPECT_EQ(codeEnd, 0);
    EXPECT_FALSE(OTPCheckData());

    Bytes img = image();
    ASSERT_EQ(write(img), 48u);
    EXPECT_TRUE(OTPCheckData());
    Bytes changed = image("SN000002");
    reopen(camera);
    ASSERT_EQ(write(changed), 48u);
    reopen(camera);
    EXPECT_EQ(GetRemapTab(&count, &codeEnd, targets, true), 0x4200); // the code end 0x4100, whole blocks
    EXPECT_EQ(codeEnd, 0x4200);
    ASSERT_GT(count, 0);
    const otp::OtpState& st = *otp::current();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(targets[i], st.remap[static_cast<std::size_t>(i)].to);

    Bytes dump(128, 0xAA);
    ASSERT_TRUE(OTPDumpSpareData(dump.data(), 0x8000, 128));
    EXPECT_EQ(dump, spare(camera));
    EXPECT_FALSE(OTPDumpSpareData(dump.data(), 0x8000, 129)); // past the spare header
    EXPECT_FALSE(OTPDumpSpareData(dump.data(), -1, 4));
    EXPECT_FALSE(OTPDumpSpareData(nullptr, 0, 4));
}

TEST_F(OtpControlsTest, RemapTableWithoutAnOtpCameraReportsNothing) {
    int count = 7;
    int codeEnd = 7;
    EXPECT_EQ(GetRemapTab(&count, &codeEnd, nullptr, true), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(codeEnd, 0);
    EXPECT_FALSE(OTPCheckData());
}

TEST_F(OtpControlsTest, DefectTestCopiesOnlyWhatTheCallerGaveAndClampsToFifty) {
    const int three[3] = {100, 200, 300};
    SetOTPDefectTest(true, 3, three); // a read of 50 entries would run past this array
    const otp::OtpControls& c = otp::globals().controls;
    EXPECT_EQ(c.defectTestCount, 3);
    EXPECT_EQ(c.defectTest[2], 300u);
    EXPECT_EQ(c.defectTest[3], 0u);
    std::vector<int> many(70, 5);
    SetOTPDefectTest(true, 70, many.data());
    EXPECT_EQ(c.defectTestCount, 50);
    SetOTPDefectTest(true, -4, three);
    EXPECT_EQ(c.defectTestCount, 0);
}

TEST_F(OtpControlsTest, InjectedDefectsBecomeDefectRecords) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    const int bits[2] = {0x400 * 8 + 3, 0x900 * 8};
    SetOTPDefectTest(true, 2, bits);
    Bytes img = image();
    ASSERT_EQ(write(img), 48u);
    EXPECT_EQ(defectRecords(), (std::vector<int>{bits[0], bits[1]}));
    EXPECT_FALSE(QUELT_IsFWEmpty());
}

// Remap-cover-BISR on a blank OTP: the blocks with most defect bits move to fresh blocks until six bits are
// left, and those become defect records. The camera then reads the image.
TEST_F(OtpControlsTest, RelocationMovesTheBlocksWithMostDefectBits) {
    const Bytes img = image();
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> bitsPerBlock; // (block, bits), in list order
        int moved;                                     // the block relocated
        std::size_t records;
    };
    const Case cases[] = {
        {"9 bits in block 3, 2 in block 7", {{3, 9}, {7, 2}}, 3, 2},
        {"7 bits one per block: the first in list order moves",
         {{1, 1}, {2, 1}, {4, 1}, {5, 1}, {6, 1}, {8, 1}, {9, 1}},
         1,
         6},
        {"7 bits in the CRC word's block", {{24, 7}}, 24, 0},
        {"2 bits before 3 and 3 (stable order)", {{5, 2}, {4, 3}, {6, 3}}, 4, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::uint32_t> defects;
        for (const auto& [block, n] : k.bitsPerBlock) {
            const auto bits = setBits(img, block, n);
            ASSERT_EQ(static_cast<int>(bits.size()), n);
            defects.insert(defects.end(), bits.begin(), bits.end());
        }
        auto& camera = attachOtp({}, defects);
        ASSERT_EQ(openOtp(camera), 2);
        OTP_SetRemappingcoverBISR(true);
        Bytes data = img;
        EXPECT_EQ(write(data), 48u);
        EXPECT_EQ(camera.otp()->physicalBlock(static_cast<std::uint32_t>(k.moved)),
                  33u); // the first fresh block
        EXPECT_EQ(defectRecords().size(), k.records);
        EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
        EXPECT_FALSE(QUELT_IsFWEmpty());
        UnInitialize_DriverInterface();
        world.clear();
    }
}

TEST_F(OtpControlsTest, AFailureDuringRelocationIsReported) {
    const Bytes img = image();
    std::vector<std::uint32_t> defects = setBits(img, 3, 9);
    defects.push_back(setBits(img, 3, 1, 33)[0]); // the fresh block cannot take block 3 either
    auto& camera = attachOtp({}, defects);
    ASSERT_EQ(openOtp(camera), 2);
    OTP_SetRemappingcoverBISR(true);
    Bytes data = img;
    EXPECT_EQ(write(data), 64u);
    EXPECT_TRUE(QUELT_IsFWEmpty()); // no marker over a block that did not take
}

// A continued write puts a block whose earlier content conflicts with the image into a fresh block; when
// that block is itself defective, its relocation takes the data of the logical block planned into it.
TEST_F(OtpControlsTest, RelocatingABlockWrittenElsewhereTakesItsLogicalBlocksData) {
    const Bytes img = image();
    Bytes content(img.begin(), img.begin() + 0x0C00); // blocks 0-5, no marker
    std::fill(content.begin() + 0x160, content.begin() + 0x164, std::uint8_t{0});
    const auto odd = std::find(content.begin() + 0xA00, content.end(), std::uint8_t{0});
    ASSERT_NE(odd, content.end());
    *odd = 0x80; // block 5 holds a bit the image does not have
    auto& camera = attachOtp(content, setBits(img, 5, 7, 33));
    ASSERT_EQ(openOtp(camera), 2);
    OTP_SetRemappingcoverBISR(true);
    Bytes data = img;
    EXPECT_EQ(write(data), 48u);
    EXPECT_EQ(camera.otp()->physicalBlock(5), 34u);
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
}

// A 64-byte piece at 0x1000 whose check reports 0x1095 = 0x03 and 0x1094 = 0x2D failed at offset 37, bit 5;
// the piece goes again with bytes 0-36 zero and byte 37 masked with 0xC0.
TEST_F(OtpControlsTest, PieceCheckSendsThePieceAgainFromPastTheFailingBit) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    const std::uint32_t failAddr = 0x1000 * 8 + 37 * 8 + 5;
    OTP_FPGA_SetEP(0, false, 0, true, failAddr, false, 0);
    camera.pokeRegister(0x1095, 0x03);
    camera.pokeRegister(0x1094, 0x2D);
    static std::vector<Bytes> sent;
    static camsim::Camera* device;
    sent.clear();
    device = &camera;
    const Bytes piece(64, 0xFF);
    otp::pieceCheck(0, 0x1000, 64, piece.data(),
                    [](int, std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
                        EXPECT_EQ(address, 0x1000u);
                        sent.emplace_back(data, data + length);
                        device->pokeRegister(0x1095, 0x00); // the piece took
                        return true;
                    });
    ASSERT_EQ(sent.size(), 1u);
    Bytes expected(64, 0xFF);
    std::fill_n(expected.begin(), 37, std::uint8_t{0});
    expected[37] = 0xC0;
    EXPECT_EQ(sent[0], expected);
    const otp::OtpControls& c = otp::globals().controls;
    EXPECT_EQ(c.pieceFailures, 1);
    ASSERT_EQ(c.failListCount, 1);
    EXPECT_EQ(c.pieceFailList[0], failAddr);
    int s1 = -1, s2 = -1, s3 = -1;
    OTP_FPGA_GetEP_Status(&s1, &s2, &s3);
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(s2, 2);
    EXPECT_EQ(s3, 0);
}

// In the FPGA write mode every piece of an OTP write is checked as it is sent, on the extension unit and
// through the filter driver: the camera reports the bit that did not take, and the error point on it is
// marked hit. The blocks are not read back.
TEST_F(OtpControlsTest, FpgaWriteModeChecksEveryPieceOfAWrite) {
    const Bytes img = image();
    const std::uint32_t bit = setBits(img, 6, 1)[0];
    for (const bool filter : {false, true}) {
        SCOPED_TRACE(filter ? "filter driver" : "extension unit");
        otp::globals().controls = {};
        camsim::CameraConfig config = otpConfig({}, {bit});
        if (filter) {
            config.filterInstance = 5;
            config.ports = {1};
        }
        auto& camera = attach(config);
        ASSERT_EQ(openOtp(camera), filter ? 1 : 2);
        OTP_FPGA_SetMode(1);
        OTP_FPGA_SetEP(0, true, bit, false, 0, false, 0);
        Bytes data = img;
        const auto readBefore = camera.counters().memoryBytesRead;
        EXPECT_EQ(write(data), 48u);
        int s1 = 0, s2 = 0, s3 = 0;
        OTP_FPGA_GetEP_Status(&s1, &s2, &s3);
        EXPECT_EQ(s1, 2);
        EXPECT_EQ(s2, 0);
        // The state load reads the spare header, the test word and the marker; no block is read back.
        EXPECT_LT(camera.counters().memoryBytesRead - readBefore, 512u);
        UnInitialize_DriverInterface();
        world.clear();
    }
}

// FPGA mode 3 with the special read reads through the verify-read set-up: the cells as they are, without the
// repair of the defect records.
TEST_F(OtpControlsTest, SpecialReadInFpgaModeThreeShowsTheCellsUnrepaired) {
    const std::uint32_t at = 0x305;
    const std::uint32_t bit = at * 8 + 1;
    Bytes cells(0x8080, 0);
    cells[0x200] = 1; // not blank
    cells[at] = 0x01; // bit 1 did not take and has a defect record
    const std::uint8_t record[3] = {0x20, static_cast<std::uint8_t>(bit >> 8),
                                    static_cast<std::uint8_t>(bit)};
    std::copy_n(record, 3, cells.begin() + 0x8000 + 109);
    auto& camera = attachOtp(cells, {bit});
    ASSERT_EQ(openOtp(camera), 2);
    struct Case {
        int mode;
        bool special;
        std::uint8_t readMode;
        std::uint8_t byte;
    };
    for (const Case& k : {Case{0, true, 0x00, 0x03}, Case{3, false, 0x00, 0x03}, Case{3, true, 0x40, 0x01}}) {
        SCOPED_TRACE(k.mode * 10 + k.special);
        OTP_FPGA_SetMode(k.mode);
        OTP_SetSpecialRead(k.special);
        std::uint8_t byte = 0;
        ASSERT_TRUE(ReqToDriver2(7, at, &byte, 1));
        EXPECT_EQ(byte, k.byte);
        std::uint8_t mode = 0;
        ASSERT_TRUE(ProcReadFromASIC(0x108D, &mode));
        EXPECT_EQ(mode & 0xC0, k.readMode);
    }
}

} // namespace
