// Continuing an OTP write that was cut off: the OTP holds data but no presence marker, and the next write of
// the image continues every block in place whose content the image only adds bits to.
#include "flashcore/otp/otp_state.h"
#include "otp_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace otp = flashcore::otp;

class OtpResumeTest : public fwtest::OtpTest {
  protected:
    // What a first write of `img` cut off at byte `stop` leaves: the bytes before it, without the marker and
    // the CRC word, which are written last.
    static Bytes cutWrite(const Bytes& img, std::uint32_t stop) {
        Bytes cells(img.begin(), img.begin() + stop);
        cells.resize(0x8000, 0);
        std::fill_n(cells.begin() + 0x160, 4, std::uint8_t{0});
        std::fill_n(cells.begin() + 0x3000, 2, std::uint8_t{0});
        return cells;
    }
    // The first offset from `from` at which block `n` of the cells differs from the image.
    static int firstDiff(const Bytes& cells, const Bytes& img, std::uint32_t n, std::uint32_t from = 0) {
        for (std::uint32_t i = from; i < 512; ++i)
            if (cells[n * 512 + i] != img[n * 512 + i]) return static_cast<int>(i);
        return -1;
    }
    // The last offset of block `n` below `below` whose cell holds data, outside [skipFrom, skipTo).
    static int lastData(const Bytes& cells, std::uint32_t n, std::uint32_t below = 512,
                        std::uint32_t skipFrom = 0, std::uint32_t skipTo = 0) {
        for (std::uint32_t i = below; i-- > 0;)
            if (cells[n * 512 + i] != 0 && !(i >= skipFrom && i < skipTo)) return static_cast<int>(i);
        return -1;
    }
    using Markers = std::tuple<int, int, int, int, int, int>;
    // resumeBlock, resumeOffset, sigResume, crcResume, sigBlockResume, crcBlockResume
    static Markers markers() {
        const otp::ResumeMarkers& m = otp::current()->resume;
        return {m.resumeBlock, m.resumeOffset, m.sigResume, m.crcResume, m.sigBlockResume, m.crcBlockResume};
    }
    static std::uint64_t sent(camsim::Camera& camera) { return camera.counters().memoryBytesWritten; }
    // Bytes whose programming sets at least one bit: what continuing `from` into `to` must program.
    static std::uint64_t bytesToSet(const Bytes& from, const Bytes& to, std::uint32_t length) {
        std::uint64_t n = 0;
        for (std::uint32_t i = 0; i < length; ++i)
            n += (to[i] & ~from[i]) != 0;
        return n;
    }
};

TEST_F(OtpResumeTest, AWriteStoppedInBlockNineContinuesInPlace) {
    const Bytes img = image();
    const std::uint32_t stop = 9 * 512 + 100;
    const Bytes cells = cutWrite(img, stop);
    auto& camera = attachOtp(cells);
    ASSERT_EQ(openOtp(camera), 2);
    Bytes data = img;
    EXPECT_EQ(write(data), 48u);
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
    EXPECT_FALSE(QUELT_IsFWEmpty());
    // No block moved, no remap slot; blocks 1-8 untouched, the rest of block 9 and the blocks after it,
    // the CRC word and the marker programmed once.
    EXPECT_EQ(spare(camera), Bytes(128, 0));
    EXPECT_EQ(bytesToSet(cells, img, kCodeEnd), camera.otp()->bytesProgrammed());
    const auto& all = camera.otp()->cells();
    EXPECT_EQ(Bytes(all.begin() + kCodeEnd, all.begin() + 0x8000), Bytes(0x8000 - kCodeEnd, 0));
}

TEST_F(OtpResumeTest, OnlyAnOtpWithDataButNoMarkerIsResumed) {
    const Bytes img = image();
    struct Case {
        const char* name;
        Bytes cells;
        bool resume;
    };
    const Case cases[] = {
        {"never written", {}, false},
        {"cut in block 9", cutWrite(img, 9 * 512 + 100), true},
        {"complete image", img, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto& camera = attachOtp(k.cells);
        ASSERT_EQ(openOtp(camera), 2);
        int freeBytes = 0;
        ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
        EXPECT_EQ(otp::globals().resumeMode, k.resume);
        UnInitialize_DriverInterface();
        world.clear();
    }
}

// A cut write that conflicts with the image in one block (a bit the image has clear): that block alone
// goes to a fresh block.
TEST_F(OtpResumeTest, OnlyAConflictingBlockMoves) {
    const Bytes img = image();
    Bytes cells = cutWrite(img, 12 * 512);
    const std::uint32_t at = 0x700;
    ASSERT_NE(img[at], 0xFF);
    int clear = 0;
    while (img[at] & (1 << clear))
        ++clear;
    cells[at] = static_cast<std::uint8_t>(img[at] | (1 << clear)); // a bit the image has clear
    auto& camera = attachOtp(cells);
    ASSERT_EQ(openOtp(camera), 2);
    Bytes data = img;
    EXPECT_EQ(write(data), 48u);
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
    for (std::uint32_t n = 0; n < kCodeEnd / 512 + 1; ++n)
        EXPECT_EQ(camera.otp()->physicalBlock(n), n == at / 512 ? 33u : n) << "block " << n;
    // The moved block is where the planning saw the first difference, yet its fresh block is written whole.
    EXPECT_EQ(otp::current()->resume.resumeBlock, static_cast<int>(at / 512));
    EXPECT_EQ(otp::current()->resume.resumeOffset, static_cast<int>(at % 512));
}

// Without remap-cover-BISR the first byte that differs from the image marks where the earlier write stopped:
// in a code block (block 9), inside the CRC word, or inside the presence marker. The resume programs from
// there on only, and the next planning starts from reset markers.
TEST_F(OtpResumeTest, MarkersOfACutWriteAndWhatItsResumeProgramsWithoutRemapCoverBisr) {
    const Bytes img = image();
    const std::uint32_t crcBlock = 0x3000 / 512;
    ASSERT_NE(img[0x3000], 0);
    ASSERT_NE(img[0x3001], 0);
    Bytes inCrc = img;
    std::fill_n(inCrc.begin() + 0x160, 4, std::uint8_t{0});
    inCrc[0x3001] = 0;
    Bytes inMarker = img;
    std::fill_n(inMarker.begin() + 0x162, 2, std::uint8_t{0});

    const Bytes inBlock9 = cutWrite(img, 9 * 512 + 100);
    const int f9 = firstDiff(inBlock9, img, 9);
    const int f24 = firstDiff(inBlock9, img, crcBlock, 2);
    // Block 9 from f9, the blocks after it that hold data (the CRC block without its word from f24), the CRC
    // word, the marker; nothing of blocks 0-8.
    std::uint64_t afterStop = (512 - f9) + (512 - f24) + 2 + 4;
    for (std::uint32_t n = 10; n * 512 < kCodeEnd; ++n)
        if (n != crcBlock && firstDiff(inBlock9, img, n) >= 0)
            afterStop += std::min<std::uint32_t>(512, kCodeEnd - n * 512);

    struct Case {
        const char* name;
        Bytes cells;
        Markers expected;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"stopped in block 9", inBlock9, {9, f9, 0, 0, -1, f24}, afterStop},
        {"stopped inside the CRC word", inCrc, {-1, 0, 0, 1, -1, -1}, 1 + 4},
        {"stopped inside the marker", inMarker, {0, 0, 2, -1, -1, -1}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto& camera = attachOtp(k.cells);
        ASSERT_EQ(openOtp(camera), 2);
        Bytes data = img;
        const auto before = sent(camera);
        EXPECT_EQ(write(data), 48u);
        EXPECT_EQ(markers(), k.expected);
        EXPECT_EQ(sent(camera) - before, k.bytes);
        EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
        EXPECT_EQ(spare(camera), Bytes(128, 0));
        EXPECT_FALSE(QUELT_IsFWEmpty());
        const auto after = sent(camera);
        EXPECT_EQ(write(data), 48u);
        EXPECT_EQ(markers(), Markers(-1, 0, -1, -1, -1, -1));
        EXPECT_EQ(sent(camera), after);
        UnInitialize_DriverInterface();
        world.clear();
    }
}

// With remap-cover-BISR the bytes below the last one holding data were programmed by the earlier write:
// they are not programmed again, and a bit they lack is collected and covered by a defect record.
TEST_F(OtpResumeTest, WithRemapCoverBisrTheBytesBeforeTheStopAreLeftAndTheirMissingBitsRecorded) {
    Bytes img = image();
    const std::uint32_t at = 9 * 512 + 50;
    img[at] = 0x17;
    Bytes cells = cutWrite(img, 9 * 512 + 100);
    cells[at] = 0x13; // a cell that would take bit 2 if it were programmed again
    auto& camera = attachOtp(cells);
    ASSERT_EQ(openOtp(camera), 2);
    OTP_SetRemappingcoverBISR(true);
    Bytes data = img;
    EXPECT_EQ(write(data), 48u);
    // Block 0 is written from past its last byte holding data (-1: it holds data up to its end).
    const int top0 = lastData(cells, 0, 512, 0x160, 0x164);
    const Markers expected{9, lastData(cells, 9), 0, 0, top0 == 511 ? -1 : top0 + 1, 0};
    EXPECT_EQ(markers(), expected);
    EXPECT_EQ(camera.otp()->cells()[at], 0x13);
    int report[20] = {};
    GetOTPReport(report);
    EXPECT_EQ(report[0], 1);
    EXPECT_EQ(report[1], static_cast<int>(at * 8 + 2));
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
}

// A rewrite cancels the old marker before anything else; cut right after, the OTP holds the old image. Its
// blocks below the stop were never programmed by the cut write, so a block the image only adds bits to is
// programmed in place, not taken for bits that did not take: no defect record, and only the marker's block
// (whose cancelled marker conflicts with the image) moves.
TEST_F(OtpResumeTest, WithRemapCoverBisrACutRewriteIsCompletedWithoutDefectRecords) {
    Bytes old = image();
    old[0x1000] = 0x11;
    Bytes img = old;
    img[0x1000] = 0x33;
    Bytes cells = old;
    std::fill_n(cells.begin() + 0x160, 4, std::uint8_t{0xFF});
    auto& camera = attachOtp(cells);
    ASSERT_EQ(openOtp(camera), 2);
    OTP_SetRemappingcoverBISR(true);
    Bytes data = img;
    EXPECT_EQ(write(data), 48u);
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
    int report[20] = {};
    GetOTPReport(report);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(camera.otp()->cells()[0x1000], 0x33);
    for (std::uint32_t n = 1; n < kCodeEnd / 512 + 1; ++n)
        EXPECT_EQ(camera.otp()->physicalBlock(n), n) << "block " << n;
    EXPECT_NE(camera.otp()->physicalBlock(0), 0u);
}

// A write cut at a block boundary may have cut the programming of the block before it short: its bits read
// 1 but not under the verify read's margin. The final check re-reads that block with the special read and
// records such a bit; a bit a defect record already repairs is not recorded again.
TEST_F(OtpResumeTest, TheFinalCheckRecordsAWeakBitOfTheBlockBeforeTheStop) {
    Bytes img = image();
    img[9 * 512] = 0x5A; // the resume starts at offset 0 of block 9
    const Bytes cells = cutWrite(img, 9 * 512);
    const int last = lastData(cells, 8);
    ASSERT_GE(last, 0);
    const std::uint32_t byte = 8 * 512 + static_cast<std::uint32_t>(last);
    int bit = 0;
    while (!(cells[byte] & (1 << bit)))
        ++bit;
    const std::uint32_t bitAddr = byte * 8 + static_cast<std::uint32_t>(bit);
    // A spare area whose first defect record repairs `bitAddr`, over a cell that never took it.
    Bytes repaired = cells;
    repaired[byte] = static_cast<std::uint8_t>(repaired[byte] & ~(1 << bit));
    repaired.resize(0x8080, 0);
    const std::uint32_t record = bitAddr | 0x200000;
    repaired[0x8000 + 109] = static_cast<std::uint8_t>(record >> 16);
    repaired[0x8000 + 110] = static_cast<std::uint8_t>(record >> 8);
    repaired[0x8000 + 111] = static_cast<std::uint8_t>(record);

    struct Case {
        const char* name;
        Bytes cells;
        std::vector<std::uint32_t> weak;
        std::vector<std::uint32_t> defective;
    };
    const Case cases[] = {
        {"every bit with its margin", cells, {}, {}},
        {"a weak bit in block 8", cells, {bitAddr}, {}},
        {"a bit a defect record repairs", repaired, {}, {bitAddr}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        camsim::CameraConfig config = otpConfig(k.cells, k.defective);
        config.otpWeak = k.weak;
        auto& camera = attach(config);
        ASSERT_EQ(openOtp(camera), 2);
        OTP_FPGA_SetMode(3); // the special read sees the cells with the verify read's margin
        Bytes data = img;
        EXPECT_EQ(write(data), 48u);
        EXPECT_EQ(std::get<0>(markers()), 9);
        EXPECT_EQ(std::get<1>(markers()), 0);
        const bool recorded = !k.weak.empty() || !k.defective.empty();
        int report[20] = {};
        GetOTPReport(report);
        EXPECT_EQ(report[0], recorded ? 1 : 0);
        EXPECT_EQ(report[1], recorded ? static_cast<int>(bitAddr) : 0);
        EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
        OTP_FPGA_SetMode(0);
        UnInitialize_DriverInterface();
        world.clear();
    }
}

// With remap-cover-BISR, a byte the cut write left as 0x13 where the image holds 0x17, before the point
// where it stopped, is a bit that did not take: it is collected as one defect bit (bit 2 of that byte) and,
// being one of at most six, recorded.
TEST_F(OtpResumeTest, ABitThatDidNotTakeBeforeTheStopIsCollectedAsADefect) {
    Bytes img = image();
    const std::uint32_t at = 0x500;
    img[at] = 0x17;
    Bytes cells = cutWrite(img, 9 * 512 + 100);
    cells[at] = 0x13;
    const std::uint32_t bit = at * 8 + 2;
    auto& camera = attachOtp(cells, {bit});
    ASSERT_EQ(openOtp(camera), 2);
    OTP_SetRemappingcoverBISR(true);
    Bytes data = img;
    EXPECT_EQ(write(data), 48u);
    const otp::OtpControls& c = otp::globals().controls;
    ASSERT_EQ(c.defectBitCount, 1);
    EXPECT_EQ(c.defectBits[0].bitAddr, bit);
    int report[20] = {};
    GetOTPReport(report);
    EXPECT_EQ(report[0], 1);
    EXPECT_EQ(report[1], static_cast<int>(bit));
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd)); // repaired on read
}

} // namespace
