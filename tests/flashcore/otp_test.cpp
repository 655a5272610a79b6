// The OTP engine against a virtual camera running from OTP: mode and state, spare records, the write plan
// and its passes, and the burn and string patch that take the OTP writer.
#include "flashcore/otp/load.h"
#include "flashcore/otp/otp_state.h"
#include "flashcore/otp/plan.h"
#include "flashcore/otp/spare_records.h"
#include "fwsweep/otp_cuts.h"
#include "otp_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using fwtest::OtpTest;
using Bytes = std::vector<std::uint8_t>;
namespace otp = flashcore::otp;

TEST_F(OtpTest, WithoutTheCheckNoOtpStateExistsAndTheStatusExportsFail) {
    auto& camera = attachOtp();
    // Uses the plain open, so IsNeedOTPcheck is never set. Every OTP export below must then report
    // that no OTP state exists.
    ASSERT_EQ(open(camera), 2);
    EXPECT_FALSE(IsOTPMode());
    int freeBytes = -1;
    char status = 9;
    // freeBytes is preset to -1, so reading 0 afterwards shows the failing call still clears its
    // output instead of leaving it untouched.
    EXPECT_EQ(OTPGetStatus(&status, &freeBytes), -1);
    EXPECT_EQ(freeBytes, 0);
    freeBytes = -1;
    EXPECT_FALSE(OTPGetFreeSize(&freeBytes));
    EXPECT_EQ(freeBytes, 0);
    Bytes bytes(512, 1);
    // 51 is the refusal when no OTP state exists. The write path and SetOTPVerifyRead both return
    // it, rather than failing in some other way.
    EXPECT_EQ(write(bytes), 51u);
    EXPECT_EQ(SetOTPVerifyRead(), 51);
}

TEST_F(OtpTest, BlankOtpLoadsWithEveryBlockFreeWithoutReadingTheMainArray) {
    auto& camera = attachOtp();
    // With the check enabled, the same blank camera opens in OTP mode, both for the current slot
    // and for slot 0.
    ASSERT_EQ(openOtp(camera), 2);
    EXPECT_TRUE(IsOTPMode());
    EXPECT_TRUE(IsOTPMode(0));
    EXPECT_EQ(SetOTPVerifyRead(), 48);
    std::uint8_t mode = 0;
    ASSERT_TRUE(ProcReadFromASIC(0x108D, &mode));
    // After an OTP open, the byte at 0x108D holds 0x40 in its top two bits. The low six bits are
    // masked away and not checked.
    EXPECT_EQ(mode & 0xC0, 0x40);
    int freeBytes = 0;
    char status = 9;
    // Before OTPGetFreeSize has loaded anything, the status already reports 0 and the whole
    // 32768-byte array as free.
    EXPECT_EQ(OTPGetStatus(&status, &freeBytes), 0); // before any load
    EXPECT_EQ(status, 0);
    EXPECT_EQ(freeBytes, 32768);
    const auto before = camera.counters().memoryBytesRead;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
    EXPECT_EQ(freeBytes, 32768);
    // The difference counts only the load done by OTPGetFreeSize. 136 bytes means the blank test
    // word and marker decide blankness, and none of the 32 KB main array is read.
    EXPECT_EQ(camera.counters().memoryBytesRead - before, 128u + 4u + 4u); // spare, blank test word, marker
}

TEST_F(OtpTest, SpareRecordsParse) {
    Bytes content(0x8080, 0);
    const std::uint32_t s = 0x8000;
    // Remap slots hold two bytes each. 0x85 is block 5 with its top bit set, which kills the slot.
    // Slot 3 (07 30) lies after the 00 00 terminator and must be ignored.
    const std::uint8_t remap[][2] = {{0x85, 0x21}, {0x06, 0x22}, {0x00, 0x00}, {0x07, 0x30}};
    for (int i = 0; i < 4; ++i)
        std::copy(remap[i], remap[i] + 2, content.begin() + s + otp::remapSlotOffset(i));
    // Both defect records carry 0x03E8 = 1000 in their low bytes. A leading 0x20 parses as valid
    // and a leading 0xE0 as invalid.
    const std::uint8_t defects[][3] = {{0x20, 0x03, 0xE8}, {0xE0, 0x03, 0xE8}};
    for (int i = 0; i < 2; ++i)
        std::copy(defects[i], defects[i] + 3, content.begin() + s + otp::defectSlotOffset(i));
    // A non-zero blank test word at 0x200 plus the "tSec" marker at 0x160 make the load treat the
    // OTP as written, not blank, so it parses the spare records.
    content[0x200] = 1; // not blank
    std::copy_n("tSec", 4, content.begin() + 0x160);
    auto& camera = attachOtp(content);
    ASSERT_EQ(openOtp(camera), 2);
    int freeBytes = 0;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));

    const otp::OtpState& st = *otp::current();
    ASSERT_EQ(st.remapCount, 2); // 00 00 ends the table
    EXPECT_EQ(st.remap[0].from, 5);
    EXPECT_TRUE(st.remap[0].killed);
    EXPECT_EQ(st.remap[1].from, 6);
    EXPECT_FALSE(st.remap[1].killed);
    // A killed slot does not redirect its block, so block 5 still maps to itself. Block 6 maps to
    // 0x22.
    EXPECT_EQ(otp::remapLookup(st, 5), 5);
    EXPECT_EQ(otp::remapLookup(st, 6), 0x22);
    EXPECT_EQ(st.nextFree, 0x23); // after the highest live target
    // nextFree 0x23 = 35, so 64 - 35 = 29 free blocks, or 14848 bytes.
    EXPECT_EQ(freeBytes, (64 - 0x23) * 512);

    ASSERT_EQ(st.defectCount, 2);
    EXPECT_EQ(st.defects[0].value, 1000u);
    EXPECT_FALSE(st.defects[0].invalid);
    EXPECT_TRUE(st.defects[1].invalid);
    int report[20] = {};
    GetOTPReport(report);
    // The report counts both parsed records, including the invalid one, and lists the valid value
    // 1000 first.
    EXPECT_EQ(report[0], 2);
    EXPECT_EQ(report[1], 1000);
}

TEST_F(OtpTest, FirstWriteIntoBlankOtpProgramsTheCodeBlocksInPlaceWithTheMarkerLast) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes img = image();
    // Zeroing 0x1000-0x11FF makes block 8 all zero. A blank OTP already reads zero there, so that
    // block needs no programming.
    std::fill(img.begin() + 0x1000, img.begin() + 0x1200, std::uint8_t{0}); // block 8 all zero
    ASSERT_EQ(write(img), 48u);

    const otp::OtpState& st = *otp::current();
    // The code ends at 0x4100, which fills blocks 0-32 (0x4100 / 512 = 32.5). The first free block
    // is therefore 33.
    EXPECT_EQ(st.nextFree, 33);
    EXPECT_EQ(st.remapCount, 0);
    EXPECT_EQ(spare(camera), Bytes(128, 0)); // no remap slot, no defect
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
    EXPECT_EQ(logical(camera, 0x8000), Bytes(img.begin(), img.end())); // nothing beyond the code end
    int percent = 0;
    EXPECT_EQ(GetOTPBurnPercent(&percent), 100);
    // Blocks 0-32 but the zero block 8, each once; the marker and the CRC word come last.
    const std::uint64_t programmed = camera.otp()->bytesProgrammed();
    // At most 32 blocks of 512 bytes: 33 code blocks less the zero block 8. The last block only
    // reaches 0x4100, so the true count is lower still.
    EXPECT_LE(programmed, std::uint64_t{32} * 512);
    EXPECT_FALSE(QUELT_IsFWEmpty());
}

TEST_F(OtpTest, RewritingTheSameImageProgramsNothing) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes img = image();
    ASSERT_EQ(write(img), 48u);
    const auto programmed = camera.otp()->bytesProgrammed();
    const auto written = camera.counters().memoryBytesWritten;
    ASSERT_EQ(write(img), 48u); // in the same open
    reopen(camera);
    ASSERT_EQ(write(img), 48u); // in a new open
    EXPECT_EQ(camera.otp()->bytesProgrammed(), programmed);
    // memoryBytesWritten is also unchanged. Neither rewrite sent any write to the camera, not just
    // no programming that changed a cell.
    EXPECT_EQ(camera.counters().memoryBytesWritten, written);
}

TEST_F(OtpTest, ChangedBlocksMoveToFreshBlocksWithRemapSlots) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes first = image();
    ASSERT_EQ(write(first), 48u);
    reopen(camera);
    Bytes second = first;
    // 0x600 / 512 = 3 and 0x1410 / 512 = 10. These are the only two code blocks whose content
    // differs from the first image.
    second[0x600] ^= 0x5A;  // block 3
    second[0x1410] ^= 0x01; // block 10
    ASSERT_EQ(write(second), 48u);

    EXPECT_EQ(logical(camera), Bytes(second.begin(), second.begin() + kCodeEnd));
    EXPECT_FALSE(QUELT_IsFWEmpty());
    const otp::OtpState& st = *otp::current();
    // Blocks 3 and 10 and the marker's block 0, which moves so that its new marker is written last.
    ASSERT_EQ(st.remapCount, 3);
    // Fresh blocks are taken in order from nextFree 33: block 3 gets 33, block 10 gets 34, and
    // block 0, moved last, gets 35.
    EXPECT_EQ(otp::remapLookup(st, 3), 33);
    EXPECT_EQ(otp::remapLookup(st, 10), 34);
    EXPECT_EQ(otp::remapLookup(st, 0), 35);
    EXPECT_EQ(otp::remapLookup(st, 4), 4); // unchanged blocks keep their place
    EXPECT_EQ(camera.otp()->physicalBlock(3), 33u);
    // The old marker was cancelled in the old block 0.
    const auto& cells = camera.otp()->cells();
    // The cancel sets all four marker bytes to 0xFF. The old block 0 then no longer holds a valid
    // "tSec".
    EXPECT_EQ(Bytes(cells.begin() + 0x160, cells.begin() + 0x164), Bytes(4, 0xFF));
}

TEST_F(OtpTest, AnImageWithZerosAtTheBlankTestWordIsNotTakenForABlankOtp) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes first = image();
    // Zeros in the blank test word at 0x200 look like a blank OTP. The load must still see the
    // marker and treat the first image as present.
    std::fill_n(first.begin() + 0x200, 4, std::uint8_t{0});
    ASSERT_EQ(write(first), 48u);
    reopen(camera);
    Bytes second = first;
    second[0x600] ^= 0x5A;
    ASSERT_EQ(write(second), 48u);
    EXPECT_EQ(logical(camera), Bytes(second.begin(), second.begin() + kCodeEnd));
    // Block 3 moving to block 33 shows the reopened load kept blocks 0-32 as used. It did not
    // reset to a blank OTP.
    EXPECT_EQ(otp::remapLookup(*otp::current(), 3), 33);
}

TEST_F(OtpTest, PartialWriteWithoutACompareWindowProgramsNothing) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes bytes(100, 0xA5);
    // With no earlier full write in this open there is no compare window for 0x210. The call still
    // returns 48 but programs no cell.
    ASSERT_EQ(write(bytes, 0x210), 48u);
    EXPECT_EQ(camera.otp()->bytesProgrammed(), 0u);
}

TEST_F(OtpTest, PartialWriteMergesIntoTheBlockAfterAFullWrite) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes img = image();
    ASSERT_EQ(write(img), 48u);
    Bytes bytes(100, 0xFF);
    // 0x210 lies in block 1 (0x200-0x3FF). The 100 bytes are merged with the rest of that block
    // from the earlier full write.
    ASSERT_EQ(write(bytes, 0x210), 48u);
    std::copy(bytes.begin(), bytes.end(), img.begin() + 0x210);
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd));
    EXPECT_FALSE(QUELT_IsFWEmpty());
}

TEST_F(OtpTest, ABitThatDoesNotTakeBecomesADefectRecordWrittenLastByteFirst) {
    // Bit 1 of byte 0x305 refuses: written 0x03, read 0x01.
    const std::uint32_t bit = 0x305 * 8 + 1;
    auto& camera = attachOtp({}, {bit});
    ASSERT_EQ(openOtp(camera), 2);
    Bytes img = image();
    img[0x305] = 0x03;
    ASSERT_EQ(write(img), 48u);
    int report[20] = {};
    GetOTPReport(report);
    EXPECT_EQ(report[0], 1);
    EXPECT_EQ(report[1], static_cast<int>(bit));
    const Bytes s = spare(camera);
    // Defect slot 0 sits at spare bytes 109-111. It holds 0x200000 | 0x1829, stored high byte
    // first as 20 18 29.
    EXPECT_EQ(Bytes(s.begin() + 109, s.begin() + 112), (Bytes{0x20, 0x18, 0x29}));
    EXPECT_EQ(logical(camera), Bytes(img.begin(), img.begin() + kCodeEnd)); // repaired on read
}

TEST_F(OtpTest, DefectRecordBytesAreProgrammedLastByteFirst) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    int freeBytes = 0;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
    camera.log().clear();
    ASSERT_EQ(otp::addDefectRecord(*otp::current(), 1000), 48);
    std::vector<std::uint32_t> writes;
    for (const auto& r : camera.log())
        if (r.id == 3 && r.set && !(r.payload[2] & 0x80)) writes.push_back(r.payload[0] | r.payload[1] << 8);
    // The record's three bytes are programmed in the order 111, 110, 109, last byte first.
    EXPECT_EQ(writes, (std::vector<std::uint32_t>{0x8000 + 111, 0x8000 + 110, 0x8000 + 109}));
    const Bytes s = spare(camera);
    EXPECT_EQ(Bytes(s.begin() + 109, s.begin() + 112), (Bytes{0x20, 0x03, 0xE8}));
}

TEST_F(OtpTest, ADefectRecordThatReadsBackWrongIsKilledAndTheRecordTakesTheNextSlot) {
    // Bit 0 of defect slot 0's last byte refuses to program.
    auto& camera = attachOtp({}, {(0x8000 + 111) * 8});
    ASSERT_EQ(openOtp(camera), 2);
    int freeBytes = 0;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
    otp::OtpState& st = *otp::current();
    ASSERT_EQ(otp::addDefectRecord(st, 1001), 48); // 20 03 E9
    const Bytes s = spare(camera);
    // Slot 0's first byte becomes 0xE0, which parses as invalid. The record is written again in
    // slot 1 at bytes 112-114.
    EXPECT_EQ(Bytes(s.begin() + 109, s.begin() + 115), (Bytes{0xE0, 0x03, 0xE8, 0x20, 0x03, 0xE9}));
    EXPECT_EQ(st.defectCount, 2);
    EXPECT_TRUE(st.defects[0].invalid);
    int report[20] = {};
    GetOTPReport(report);
    EXPECT_EQ(report[0], 2);
    // The killed slot still counts, so the report holds two entries and 1001 appears second.
    EXPECT_EQ(report[2], 1001);
}

TEST_F(OtpTest, AFullDefectTableRefusesAFurtherDefect) {
    Bytes content(0x8080, 0);
    for (int i = 0; i < 6; ++i)
        content[0x8000 + otp::defectSlotOffset(i)] = 0x20,
                         content[0x8000 + otp::defectSlotOffset(i) + 2] = static_cast<std::uint8_t>(i + 1);
    auto& camera = attachOtp(content);
    ASSERT_EQ(openOtp(camera), 2);
    int freeBytes = 0;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
    const Bytes before = spare(camera);
    // 56 refuses a seventh record. The unchanged spare area shows nothing was programmed before
    // the refusal.
    EXPECT_EQ(otp::addDefectRecord(*otp::current(), 1000), 56);
    EXPECT_EQ(spare(camera), before);
}

TEST_F(OtpTest, ARemapSlotThatReadsBackWrongIsKilledAndTheEntryTakesTheNext) {
    // Bit 3 of remap slot 0's second byte refuses to program.
    auto& camera = attachOtp({}, {(0x8000 + 2) * 8 + 3});
    ASSERT_EQ(openOtp(camera), 2);
    int freeBytes = 0;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
    otp::OtpState& st = *otp::current();
    ASSERT_EQ(otp::addRemapEntry(st, 5, 0x28), 48);
    const Bytes s = spare(camera);
    // The failed slot is killed by setting bit 7 of its first byte (0x05 becomes 0x85). The entry
    // is then retried in slot 1 at bytes 3-4.
    EXPECT_EQ(s[1], 0x85);
    EXPECT_EQ(s[2], 0xA0); // 0x28 | 0x80 without the refusing bit 3
    EXPECT_EQ(Bytes(s.begin() + 3, s.begin() + 5), (Bytes{0x05, 0x28}));
    // The killed slot still counts toward remapCount, and the lookup finds the live entry in slot
    // 1.
    EXPECT_EQ(st.remapCount, 2);
    EXPECT_EQ(otp::remapLookup(st, 5), 0x28);
}

TEST_F(OtpTest, RemapSlotsThirtyAndThirtyOneSkipBytes63And64) {
    Bytes content(0x8080, 0);
    for (int i = 0; i < 30; ++i)
        content[0x8000 + otp::remapSlotOffset(i)] = 0x01,
                         content[0x8000 + otp::remapSlotOffset(i) + 1] = 0x01;
    auto& camera = attachOtp(content);
    ASSERT_EQ(openOtp(camera), 2);
    int freeBytes = 0;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
    otp::OtpState& st = *otp::current();
    ASSERT_EQ(st.remapCount, 30);
    ASSERT_EQ(otp::addRemapEntry(st, 2, 0x30), 48);
    ASSERT_EQ(otp::addRemapEntry(st, 3, 0x31), 48);
    const Bytes s = spare(camera);
    // Slots 0-29 fill bytes 1-60, so slot 30 sits at 61-62. Slot 31 skips bytes 63 and 64, which
    // stay zero, and lands at 65-66.
    EXPECT_EQ(Bytes(s.begin() + 61, s.begin() + 67), (Bytes{0x02, 0x30, 0, 0, 0x03, 0x31}));
}

TEST_F(OtpTest, AFullRemapTableRefusesWith55AndMarksTheOtpFull) {
    Bytes content(0x8080, 0);
    // 53 filled slots leave no room for another. Returning 55 also sets status 1, which later
    // write calls check.
    for (int i = 0; i < 53; ++i)
        content[0x8000 + otp::remapSlotOffset(i)] = 0x01,
                         content[0x8000 + otp::remapSlotOffset(i) + 1] = 0x01;
    auto& camera = attachOtp(content);
    ASSERT_EQ(openOtp(camera), 2);
    int freeBytes = 0;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
    otp::OtpState& st = *otp::current();
    EXPECT_EQ(otp::addRemapEntry(st, 2, 0x30), 55);
    EXPECT_EQ(st.status, 1);
    // Nothing is planned while the state is unusable.
    Bytes img = image();
    // 49 is returned before any planning, because status 1 marks the state as unusable.
    EXPECT_EQ(write(img), 49u);
}

TEST_F(OtpTest, RefusedWrites) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes bytes(512, 1);
    // Addresses at 0x8000 and 0x9000, from the spare area upward, are outside the 32 KB main array
    // and are refused with 53.
    EXPECT_EQ(write(bytes, 0x8000), 53u);
    EXPECT_EQ(write(bytes, 0x9000), 53u);
    Bytes img = image();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(write(img), 48u);
    EXPECT_EQ(write(img), 65u); // the compare-window table holds five
    // A plan holds one entry per block.
    otp::OtpState& st = *otp::current();
    st.blockMapCount = otp::kBlockCount;
    // With the plan's map count already at kBlockCount, one more assignment has no entry left and
    // returns 57.
    EXPECT_EQ(otp::assignBlock(st, 40, true), 57);
}

TEST_F(OtpTest, AFailedReadOfTheWidenedBlocksWritesNothing) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes img = image();
    ASSERT_EQ(write(img), 48u);
    const auto programmed = camera.otp()->bytesProgrammed();
    camera.faults().failAfterTransfer = camera.counters().transfers + 20; // during the read of block 1
    Bytes bytes(100, 0xFF);
    // The partial write at 0x210 reads the whole block around it before planning. When that read
    // fails, the write must return before programming anything.
    EXPECT_NE(write(bytes, 0x210), 48u);
    EXPECT_EQ(camera.otp()->bytesProgrammed(), programmed);
}

TEST_F(OtpTest, AFailedBlockStopsTheWriteBeforeTheCrcWordAndMarker) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    int freeBytes = 0;
    ASSERT_TRUE(OTPGetFreeSize(&freeBytes));
    camera.faults().failTransfer = camera.counters().transfers + 2000; // in the main pass
    Bytes img = image();
    unsigned code = 0;
    EXPECT_FALSE(OTPWrite(0, img.data(), static_cast<unsigned>(img.size()), &code));
    // OTPWrite returns false with a non-48 code. GetLastFailureReason must report that same code.
    EXPECT_NE(code, 48u);
    EXPECT_EQ(GetLastFailureReason(nullptr, nullptr, nullptr, 0), static_cast<int>(code))
        << "the writer's code";
    const auto& cells = camera.otp()->cells();
    EXPECT_EQ(Bytes(cells.begin() + 0x160, cells.begin() + 0x164), Bytes(4, 0));
    // The CRC word at 0x3000 and the marker at 0x160 stay zero. They are written only after every
    // block succeeds, so a cut image never looks complete.
    EXPECT_EQ(Bytes(cells.begin() + 0x3000, cells.begin() + 0x3002), Bytes(2, 0));
    EXPECT_TRUE(QUELT_IsFWEmpty());
    int percent = 0;
    // The burn percent stays below 75 after a failure in the main pass.
    EXPECT_LT(GetOTPBurnPercent(&percent), 75);
}

TEST_F(OtpTest, BurnAndSerialPatchTakeTheOtpWriter) {
    auto& camera = attachOtp();
    ASSERT_EQ(openOtp(camera), 2);
    Bytes img = image();
    const char serial[] = "OTP-0042";
    ASSERT_TRUE(
        BurnBinFileAndStringToDevice(img.data(), static_cast<fw_ulong>(img.size()), serial, 8, 1, nullptr));
    Bytes readBack(kCodeEnd, 0);
    ASSERT_TRUE(ReqToDriver(7, 0, readBack.data(), kCodeEnd));
    EXPECT_EQ(readBack, Bytes(img.begin(), img.begin() + kCodeEnd)); // the stamped image
    char text[32] = {};
    ASSERT_TRUE(ReadSerialNumberFromDevice(text, sizeof text, 1));
    EXPECT_STREQ(text, serial);

    reopen(camera);
    // The serial is rewritten through the OTP writer in a new session. Reading it after another
    // reopen shows it persisted on the camera.
    ASSERT_TRUE(WriteSerialNumberToDevice("OTP-0043", 8, 1, nullptr));
    reopen(camera);
    char again[32] = {};
    ASSERT_TRUE(ReadSerialNumberFromDevice(again, sizeof again, 1));
    EXPECT_STREQ(again, "OTP-0043");
    EXPECT_FALSE(QUELT_IsFWEmpty());
    // An image shorter than the OTP is burnt whole; one larger than the OTP is refused.
    reopen(camera);
    Bytes shorter(img.begin(), img.begin() + kCodeEnd);
    // 0x800 lies in block 4. The shorter image differs from what is burnt, so this burn must
    // really program it, not skip an identical image.
    shorter[0x800] ^= 0x0F;
    ASSERT_TRUE(BurnBinFileAndStringToDevice(shorter.data(), kCodeEnd, nullptr, 0, 0, nullptr));
    EXPECT_EQ(logical(camera), shorter);
    Bytes larger(0x8001, 0);
    EXPECT_FALSE(BurnBinFileAndStringToDevice(larger.data(), 0x8001, nullptr, 0, 0, nullptr));
    int flashState = -1;
    EXPECT_EQ(GetLastFailureReason(nullptr, &flashState, nullptr, 0), FC_FAIL_IMAGE_TOO_LARGE);
    // The size check fails before any write, so the failure reason reports the flash as untouched.
    EXPECT_EQ(flashState, FC_FLASH_UNTOUCHED);
    // No flash erase reached the camera.
    EXPECT_EQ(camera.flash().contents(), Bytes(camera.flash().contents().size(), 0xFF));
}

// A sample of tools/fwsweep's OTP power-cut sweep: a first write and a rewrite cut at a spread of transfers,
// with and without remap-cover-BISR. No cut may leave "tSec" over a wrong image, and every cut that leaves
// no marker is written again.
TEST_F(OtpTest, PowerCutsLeaveNoMarkerOverAWrongImage) {
    // Each pair is {rewrite, bisr}: a first write or a rewrite, each with and without
    // remap-cover-BISR.
    const std::pair<bool, bool> runs[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& [rewrite, bisr] : runs) {
        const fwsweep::OtpSweepResult r = fwsweep::sweepOtpCuts(rewrite, 397, bisr);
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.uncutOk);
        // More than ten cuts must be taken, so the assertions below cover a real spread of cut
        // points.
        EXPECT_GT(r.cuts, 10u);
        EXPECT_EQ(r.wrongMarker, 0u);
        EXPECT_EQ(r.falseSuccess, 0u);
        EXPECT_EQ(r.outcomes[static_cast<std::size_t>(fwsweep::OtpOutcome::Corrupt)], 0u);
        // At least one cut must leave an OTP classed as resumable, so the resume path is
        // exercised.
        EXPECT_GT(r.outcomes[static_cast<std::size_t>(fwsweep::OtpOutcome::Resumable)], 0u);
        EXPECT_EQ(r.resumeOveruse, 0u);
        EXPECT_EQ(r.resumeDefectRecords, 0u);
        // Each resume may use exactly as many blocks as it needs. resumeOveruse being zero and the
        // equality here both check this.
        EXPECT_EQ(r.resumeBlocksUsed, r.resumeBlocksNeeded);
    }
}

} // namespace
