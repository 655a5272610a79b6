// Continuing an OTP write that was cut off: the OTP holds data but no presence marker, and the next write of
// the image continues every block in place whose content the image only adds bits to.
#include "flashcore/otp/otp_state.h"
#include "otp_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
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
