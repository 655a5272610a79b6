// Calibration data: the patterns of an image's calibration region, the camera's calibration block kept in a
// new image (the chunked scan of the camera's flash, hints, refusals) and the register capture of the older
// controllers into a parameter table.
#include "fixture.h"

#include "camsim/image_builder.h"
#include "flashcore/flash/crc16.h"
#include "platform/bytes.h"

#include <algorithm>
#include <numeric>
#include <ostream>

namespace fwtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where the image builder puts a T460M image's calibration region and CRC block.
constexpr std::uint32_t kRegion = 0x5E00;
// The region spans 0x1000 bytes, and regionCrc covers exactly the half-open range from kRegion to
// kRegionEnd.
constexpr std::uint32_t kRegionEnd = 0x6E00;
// Pattern offsets in these tests count from here, so a lead of 16 puts the start pattern at 0x5E80
// + 16 = 0x5E90.
constexpr std::uint32_t kDataArea = kRegion + 0x80;
// The region CRC is read here as a big-endian 16-bit word and compared with regionCrc after a
// successful reserve.
constexpr std::uint32_t kCrcWord = 0x5D00 + 18;
// Family index passed to config(); openWith uses it unless a test names another family.
constexpr int kT460m = 9;

// kStart is 12 bytes long, which is why every block's contents begin at the start address + 12.
const Bytes kStart = {0x42, 0x00, 0x04, 0x00, 0x42, 0x57, 0x7F, 0x40, 0x42, 0x58, 0xFF, 0x00};
// kEnd is 16 bytes long; the end address is its first byte, so with a 64-byte block it sits at
// start + 12 + 64.
const Bytes kEnd = {0x42, 0x00, 0x02, 0x02, 0x42, 0x00, 0x04, 0x04,
                    0x42, 0x00, 0x01, 0x01, 0x42, 0x00, 0x40, 0x40};

// Fills n bytes with from, from+1 and so on, wrapping past 0xFF in uint8_t; the distinct values
// let a test tell the camera's block from the fresh image's 0x5A fill.
Bytes counting(std::size_t n, std::uint8_t from) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), from);
    return b;
}

// A T460M image whose start pattern lies `lead` bytes into the data area, followed by `calibration`.
Bytes t460mImage(const Bytes& calibration, std::size_t lead = 16, const std::string& serial = "SN000001") {
    camsim::ImageDescription d;
    d.chip = "T460M";
    // A 0x10000-byte image; the nullptr check at the end of the refusal test passes this same
    // length explicitly.
    d.size = 0x10000;
    d.calibration = calibration;
    d.calibrationLead = lead;
    d.serialNumber = serial;
    return camsim::buildImage(d);
}

// Copies the half-open range [from, to); callers keep to within b.size().
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

std::uint16_t regionCrc(const Bytes& image) {
    return flashcore::crc16Modbus(image.data() + kRegion, kRegionEnd - kRegion);
}

// In/out positions for QUELT_ReserveCalibration: a non-zero value acts as a hint, and on return
// each holds what was found, with a stale hint cleared to 0.
struct Positions {
    fw_ulong imageStart = 0, imageEnd = 0, deviceStart = 0, deviceEnd = 0;
};

class Calibration : public CameraTest {
  protected:
    // Attaches a camera of the given family whose flash holds firmware and opens slot 0; an empty
    // vector gives a camera without firmware.
    camsim::Camera& openWith(Bytes firmware, int family = kT460m) {
        camsim::CameraConfig c = config(family);
        c.firmware = std::move(firmware);
        camsim::Camera& camera = attach(c);
        EXPECT_GT(open(camera), 0);
        return camera;
    }
    // A length of 0 means the whole image; chunk is the size of each piece the camera's flash is
    // scanned in.
    bool reserve(Bytes& image, Positions& p, fw_ulong chunk, fw_ulong length = 0) {
        return QUELT_ReserveCalibration(image.data(), length ? length : static_cast<fw_ulong>(image.size()),
                                        &p.imageStart, &p.imageEnd, &p.deviceStart, &p.deviceEnd, chunk);
    }
};

TEST_F(Calibration, SearchesAndChecksFindThePatternsInTheDataArea) {
    openWith({});
    Bytes image = t460mImage(Bytes(64, 0x5A));
    // With kDataArea = 0x5E80, start = 0x5E90 and end = 0x5E90 + 12 + 64 = 0x5EDC.
    const fw_ulong start = kDataArea + 16, end = start + 12 + 64;
    EXPECT_EQ(QUELT_GetCalibrationStartAddrFromBinFile(image.data()), start);
    EXPECT_EQ(QUELT_GetCalibrationEndAddrFromBinFile(image.data()), end);
    EXPECT_TRUE(QUELT_CheckCalibrationStartAddr(image.data(), start));
    EXPECT_FALSE(QUELT_CheckCalibrationStartAddr(image.data(), start + 1));
    EXPECT_TRUE(QUELT_CheckCalibrationEndAddr(image.data(), end));
    // The end check fails at the start address because the bytes there are kStart, not kEnd.
    EXPECT_FALSE(QUELT_CheckCalibrationEndAddr(image.data(), start));

    // A pattern at the first byte of the data area counts as not found.
    Bytes atZero = t460mImage(Bytes(64, 0x5A), 0);
    // With lead 0 the start search reports 0, the not-found value, while the end search still
    // finds its pattern at kDataArea + 76.
    EXPECT_EQ(QUELT_GetCalibrationStartAddrFromBinFile(atZero.data()), 0u);
    EXPECT_EQ(QUELT_GetCalibrationEndAddrFromBinFile(atZero.data()), kDataArea + 12 + 64);

    // A region whose header byte is below 38 holds nothing.
    image[kRegion] = 0x25;
    EXPECT_EQ(QUELT_GetCalibrationStartAddrFromBinFile(image.data()), 0u);
    EXPECT_EQ(QUELT_GetCalibrationEndAddrFromBinFile(image.data()), 0u);
}

TEST_F(Calibration, ChecksStayInsideTheRegionTheHeaderNames) {
    openWith({});
    Bytes image = t460mImage(Bytes(64, 0x5A));
    // The pattern copied outside the region, and offsets that would reach past it or wrap around.
    std::copy(kStart.begin(), kStart.end(), image.begin() + 0x8000);
    EXPECT_FALSE(QUELT_CheckCalibrationStartAddr(image.data(), 0x8000));
    // A 16-byte end pattern at kRegionEnd - 8 would run 8 bytes past the region.
    EXPECT_FALSE(QUELT_CheckCalibrationEndAddr(image.data(), kRegionEnd - 8));
    // 0xFFFFFFF8 + 12 wraps a 32-bit sum to 4, so a bounds test that only added the length would
    // pass.
    EXPECT_FALSE(QUELT_CheckCalibrationStartAddr(image.data(), 0xFFFFFFF8u));
}

TEST_F(Calibration, OtherControllersAndClosedSlotsFindNothing) {
    // Kept const so the test can show that the failed reserve left the copy unchanged.
    const Bytes image = t460mImage(Bytes(64, 0x5A));
    Bytes copy = image;
    EXPECT_FALSE(QUELT_CheckCalibrationStartAddr(copy.data(), kDataArea + 16)) << "slot 0 not open";
    EXPECT_EQ(QUELT_GetCalibrationStartAddrFromBinFile(copy.data()), 0u);
    // With a family-13 controller open on slot 0, the same T460M image gives false and 0 and
    // reserve refuses.
    openWith(camsim::buildImage({}), 13); // T465M
    EXPECT_FALSE(QUELT_CheckCalibrationStartAddr(copy.data(), kDataArea + 16));
    EXPECT_EQ(QUELT_GetCalibrationEndAddrFromBinFile(copy.data()), 0u);
    Positions p;
    EXPECT_FALSE(reserve(copy, p, 256));
    EXPECT_EQ(copy, image);
}

TEST_F(Calibration, ReserveMovesTheCameraBlockIntoTheImage) {
    // The camera holds bytes 1..64 at lead 40 and the new image holds 0x5A at lead 16, so device
    // and image positions differ by 24.
    const Bytes cameraCalibration = counting(64, 1);
    openWith(t460mImage(cameraCalibration, 40, "OLD"));
    const Bytes fresh = t460mImage(Bytes(64, 0x5A), 16, "NEW");
    Bytes image = fresh;
    Positions p;
    ASSERT_TRUE(reserve(image, p, 256));
    // 0x5E80 + 40 = 0x5EA8, where the camera's start pattern lies.
    EXPECT_EQ(p.deviceStart, kDataArea + 40);
    EXPECT_EQ(p.deviceEnd, kDataArea + 40 + 12 + 64);
    EXPECT_EQ(p.imageStart, kDataArea + 16);
    EXPECT_EQ(p.imageEnd, kDataArea + 16 + 12 + 64);

    // Only the bytes between the patterns are copied; the patterns stay where the new image had
    // them.
    EXPECT_EQ(slice(image, p.imageStart + 12, p.imageEnd), cameraCalibration);
    // After the copy, the CRC word is rewritten to match the changed region.
    EXPECT_EQ(endian::readBe16(image.data() + kCrcWord), regionCrc(image));
    // Every other byte is the new image's.
    for (std::size_t i = 0; i < image.size(); ++i) {
        const bool block = i >= p.imageStart + 12 && i < p.imageEnd;
        const bool crc = i == kCrcWord || i == kCrcWord + 1;
        if (!block && !crc) {
            ASSERT_EQ(image[i], fresh[i]) << std::hex << i;
        }
    }
}

TEST_F(Calibration, AShorterCameraBlockIsFramedAgainAndALongerOneRefused) {
    // The camera block is 40 bytes, 24 shorter than the 64-byte space in the new image.
    openWith(t460mImage(counting(40, 1)));
    const Bytes fresh = t460mImage(Bytes(64, 0x5A));
    Bytes image = fresh;
    Positions p;
    ASSERT_TRUE(reserve(image, p, 256));
    const std::size_t start = kDataArea + 16;
    // imageEnd moves back to start + 52, because the end pattern now follows the 40 copied bytes.
    EXPECT_EQ(p.imageEnd, start + 12 + 40);
    EXPECT_EQ(slice(image, start + 12, start + 52), counting(40, 1));
    EXPECT_EQ(slice(image, start + 52, start + 68), kEnd);
    // The 64 - 40 = 24 bytes between the new end pattern (ending at start + 68) and the old one's
    // end (start + 92) are filled with 0xFF.
    EXPECT_EQ(slice(image, start + 68, start + 12 + 64 + 16), Bytes(24, 0xFF));
    EXPECT_EQ(slice(image, start + 92, image.size()), slice(fresh, start + 92, fresh.size()));
    EXPECT_EQ(endian::readBe16(image.data() + kCrcWord), regionCrc(image));

    // Drops the attached camera so that a camera with other firmware can be attached.
    world.clear();
    // A 65-byte block does not fit the 64 bytes of space, so reserve refuses and the image stays
    // as it was.
    openWith(t460mImage(counting(65, 1)));
    image = fresh;
    p = {};
    EXPECT_FALSE(reserve(image, p, 256));
    EXPECT_EQ(image, fresh);
}

// Where the camera's patterns lie against the pieces of the scan (chunk 64): at the data area's first byte,
// straddling a piece boundary, or ending right on one.
struct ScanCase {
    const char* name;
    std::size_t lead;        // start pattern, bytes into the data area
    std::size_t calibration; // bytes between the patterns
    // Whether reserve should succeed for this layout.
    bool found;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class CalibrationScan : public Calibration, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(CalibrationScan, FindsThePatternsOfTheCameraWhereverThePiecesEnd) {
    const ScanCase& c = GetParam();
    // Both sides carry blocks of the same length, so only where the camera's patterns fall against
    // the 64-byte pieces changes.
    openWith(t460mImage(counting(c.calibration, 1), c.lead));
    const Bytes fresh = t460mImage(Bytes(c.calibration, 0x5A));
    Bytes image = fresh;
    Positions p;
    ASSERT_EQ(reserve(image, p, 64), c.found);
    if (!c.found) {
        // On failure the device start comes back 0 and the image is untouched.
        EXPECT_EQ(p.deviceStart, 0u);
        EXPECT_EQ(image, fresh);
        return;
    }
    EXPECT_EQ(p.deviceStart, kDataArea + c.lead);
    EXPECT_EQ(p.deviceEnd, kDataArea + c.lead + 12 + c.calibration);
    EXPECT_EQ(slice(image, p.imageStart + 12, p.imageEnd), counting(c.calibration, 1));
}

// Worked layouts: lead 52 ends the start pattern at 64; lead 60 spans 60..71; lead 16 with 28
// bytes puts the end pattern at 56..71; with 84 bytes it ends at 128; lead 300 puts the start
// pattern in piece 300/64 = 4 and the end pattern at 512.
INSTANTIATE_TEST_SUITE_P(
    , CalibrationScan,
    ::testing::Values(ScanCase{"StartAtFirstByte", 0, 64, false}, ScanCase{"StartAtSecondByte", 1, 64, true},
                      ScanCase{"StartEndsOnBoundary", 52, 64, true}, ScanCase{"StartStraddles", 60, 64, true},
                      ScanCase{"EndStraddles", 16, 28, true}, ScanCase{"EndEndsOnBoundary", 16, 84, true},
                      ScanCase{"BothInLaterPieces", 300, 200, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Calibration, ScanStopsAtThePieceThatCompletesBothPatterns) {
    // The camera's block is 64 bytes at lead 16, so its end pattern spans data area offsets
    // 92..107.
    camsim::Camera& camera = openWith(t460mImage(Bytes(64, 0x11)));
    // The end pattern ends at data area + 108: four pieces of 32 bytes; a scan in one piece reads it all.
    const auto bytesRead = [&](fw_ulong chunk, Positions p) {
        Bytes image = t460mImage(Bytes(64, 0x5A));
        const std::uint64_t before = camera.counters().memoryBytesRead;
        EXPECT_TRUE(reserve(image, p, chunk));
        return camera.counters().memoryBytesRead - before;
    };
    const std::uint64_t small = bytesRead(32, {});
    // A single 0x1000 piece reads the whole data area, 0x6E00 - 0x5E80 = 3968 bytes, while 32-byte
    // pieces stop after 4 pieces (128 bytes), so they differ by 3840.
    EXPECT_EQ(bytesRead(0x1000, {}) - small, (kRegionEnd - kDataArea) - 128);
    // Hints that point at the patterns need no more.
    Positions hints{kDataArea + 16, kDataArea + 92, kDataArea + 16, kDataArea + 92};
    // An equal count shows that correct hints read no more than the short scan.
    EXPECT_EQ(bytesRead(32, hints), small);
}

TEST_F(Calibration, HintsAreTakenWhenRightAndReplacedOrClearedWhenWrong) {
    // A hint accepts even a pattern at the first byte of the data area, which no search reports.
    openWith(t460mImage(counting(64, 1), 0));
    Bytes image = t460mImage(Bytes(64, 0x5A));
    // Only the device start is hinted, and it points at the first data byte.
    Positions p{0, 0, kDataArea, 0};
    ASSERT_TRUE(reserve(image, p, 64));
    EXPECT_EQ(p.deviceStart, kDataArea);
    EXPECT_EQ(slice(image, p.imageStart + 12, p.imageEnd), counting(64, 1));

    // Wrong hints are replaced by what the search finds.
    world.clear();
    openWith(t460mImage(counting(64, 1)));
    image = t460mImage(Bytes(64, 0x5A));
    // All four hints are wrong; the device end hint of 9 even lies below the data area.
    p = {kDataArea + 3, kDataArea + 5, kDataArea + 7, 9};
    ASSERT_TRUE(reserve(image, p, 64));
    EXPECT_EQ(p.imageStart, kDataArea + 16);
    EXPECT_EQ(p.imageEnd, kDataArea + 92);
    EXPECT_EQ(p.deviceStart, kDataArea + 16);
    EXPECT_EQ(p.deviceEnd, kDataArea + 92);

    // An image without an end pattern: the stale hint comes back 0 and nothing changes.
    Bytes broken = t460mImage(Bytes(64, 0x5A));
    // Breaks the first byte of the image's end pattern, so the end search finds nothing.
    broken[kDataArea + 92] = 0x00;
    const Bytes before = broken;
    p = {0, kDataArea + 92, 0, 0};
    EXPECT_FALSE(reserve(broken, p, 64));
    EXPECT_EQ(p.imageEnd, 0u);
    EXPECT_EQ(p.deviceStart, kDataArea + 16) << "positions found before the failure stay";
    EXPECT_EQ(broken, before);
}

TEST_F(Calibration, ReserveRefusesWhatItCannotDoSafely) {
    const Bytes fresh = t460mImage(Bytes(64, 0x5A));
    // Each refusal gets a fresh world and camera, and must leave the image equal to fresh.
    const auto refused = [&](const char* what, Bytes cameraFirmware, fw_ulong chunk, fw_ulong length = 0) {
        world.clear();
        openWith(std::move(cameraFirmware));
        Bytes image = fresh;
        Positions p;
        EXPECT_FALSE(reserve(image, p, chunk, length)) << what;
        EXPECT_EQ(image, fresh) << what;
    };
    const Bytes good = t460mImage(Bytes(64, 0x11));
    refused("chunk 0", good, 0);
    // This length cuts off the last byte of the region.
    refused("image ends inside the region", good, 256, kRegionEnd - 1);
    refused("image ends inside its header", good, 256, 0x100);
    Bytes header25 = good;
    header25[kRegion] = 0x25; // the boot code takes no calibration from it
    refused("camera region byte 0x25", header25, 256);
    Bytes huge = good;
    // One byte more than the value that ADataAreaOfExactlyTheWorkBufferIsScanned accepts.
    endian::writeBe32(huge.data() + 0x0183, 0x80 + 256 * 1024 + 1);
    refused("camera data area above 256 KB", huge, 256);
    Bytes inverted = good;
    // 0x1001 is past the region's 0x1000 bytes.
    endian::writeBe16(inverted.data() + kRegion + 77, 0x1001);
    refused("camera data offset past the region", inverted, 256);

    // Images that cannot take a block safely.
    world.clear();
    openWith(good);
    // Each entry patches the fresh image at the given offset; reserve must refuse and leave the
    // patched image as it was.
    const struct {
        const char* what;
        std::size_t at;
        Bytes bytes;
    } images[] = {{"image region byte 0x25", kRegion, {0x25}},
                  {"image CRC block 0", 0x0187, {0, 0, 0, 0}},
                  {"image CRC block inside the region", 0x0187, {0, 0, 0x5F, 0x00}},
                  {"image region inside the header", 0x017F, {0, 0, 0x01, 0x00}}};
    for (const auto& c : images) {
        Bytes image = fresh;
        std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(c.at));
        const Bytes before = image;
        Positions p;
        EXPECT_FALSE(reserve(image, p, 256)) << c.what;
        EXPECT_EQ(image, before) << c.what;
    }
    Bytes image = fresh;
    Positions p;
    // A null position pointer is refused even though the image and camera are good.
    EXPECT_FALSE(QUELT_ReserveCalibration(image.data(), 0x10000, nullptr, &p.imageEnd, &p.deviceStart,
                                          &p.deviceEnd, 256));
}

TEST_F(Calibration, ADataAreaOfExactlyTheWorkBufferIsScanned) {
    camsim::CameraConfig c = config(kT460m);
    c.flash.manufacturer = 0xC2, c.flash.id1 = 0x20, c.flash.id2 = 0x13, c.flash.size = 0x80000;
    c.firmware = t460mImage(counting(64, 1));
    // Exactly 0x80 + 256 KB, the limit that the "above 256 KB" refusal exceeds by one byte.
    endian::writeBe32(c.firmware.data() + 0x0183, 0x80 + 256 * 1024);
    camsim::Camera& camera = attach(c);
    ASSERT_GT(open(camera), 0);
    Bytes image = t460mImage(Bytes(64, 0x5A));
    Positions p;
    // A 0x1000 chunk means large scan pieces at this data area size.
    ASSERT_TRUE(reserve(image, p, 0x1000));
    EXPECT_EQ(slice(image, p.imageStart + 12, p.imageEnd), counting(64, 1));
}

TEST_F(Calibration, ACameraWithoutFirmwareHasNothingToKeep) {
    openWith({});
    const Bytes fresh = t460mImage(Bytes(64, 0x5A));
    Bytes image = fresh;
    Positions p;
    // With no firmware on the camera there is nothing to carry over; reserve still succeeds and
    // changes no byte.
    EXPECT_TRUE(reserve(image, p, 256));
    EXPECT_EQ(image, fresh);
}

// ProcessLCParam: every calibration register reads its own low address byte, so each record byte shows
// which register (or constant) it came from.
class LcParam : public Calibration {
  protected:
    camsim::Camera& openFamily(int family) {
        camsim::CameraConfig c = config(family, 'A');
        // Each register answers with its low address byte, for example 0x1254 gives 0x54.
        c.chipId = 0x72; // keeps T425M and T445M from being refined to another row
        for (std::uint16_t r = 0x1254; r <= 0x125E; ++r)
            c.registers[r] = static_cast<std::uint8_t>(r);
        for (std::uint16_t r : {0x10A4, 0x10A5, 0x10A6, 0x10A7, 0x10A8, 0x10A9, 0x10AA, 0x10AB, 0x10AC,
                                0x10AD, 0x10AE, 0x10C0, 0x10C1, 0x10C2, 0x10C3})
            c.registers[r] = static_cast<std::uint8_t>(r);
        camsim::Camera& camera = attach(c);
        EXPECT_GT(open(camera), 0);
        return camera;
    }
};

// 0x49 record bytes, from 0x380 up to and including 0x3C8.
Bytes records(const Bytes& table) {
    return slice(table, 0x380, 0x3C9);
}

// The records at 0x380..0x3C8 as expected, bytes not written left 0xEE.
Bytes expected(const Bytes& cal, const Bytes& calRecord, bool system) {
    Bytes r(0x49, 0xEE);
    std::copy(cal.begin(), cal.end(), r.begin());
    // Every supported row writes 0x01 at table offset 0x3A2.
    r[0x22] = 0x01; // 0x3A2
    if (system) {
        // System rows also place calRecord at 0x390, 0x03 and 0x00 at 0x3A0 and 0x3A1, and the
        // 9-byte record at 0x3C0.
        std::copy(calRecord.begin(), calRecord.end(), r.begin() + 0x10);
        r[0x20] = 0x03, r[0x21] = 0x00;
        const Bytes sys = {'S', 'Y', 'S', 0x01, 0, 0, 0, 0, 0};
        std::copy(sys.begin(), sys.end(), r.begin() + 0x40);
    }
    return r;
}

TEST_F(LcParam, CapturesTheRecordsOfRowsZeroToFive) {
    const Bytes calRows23 = {'C',  'a',  'l',  0x01, 0x07, 0x03, 0x00, 0x00,
                             0xA4, 0xA5, 0xA9, 0x10, 0xC0, 0xC1, 0xC2, 0xC3};
    Bytes calRows45 = calRows23;
    // Rows 4 and 5 differ from rows 2 and 3 only at bytes 5 and 11.
    calRows45[5] = 0x0B, calRows45[11] = 0x1F;
    const Bytes row0 = {'C', 'A', 'L', 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E};
    Bytes row1 = row0;
    // Without the mark, row 1 writes 0xCC and 0x00 in place of the first two register values.
    row1[3] = 0xCC, row1[4] = 0x00;
    const Bytes rows23 = {'C', 'A', 'L', 0xB0, 0x00, 0xA6, 0xA7, 0xA8, 0x10, 0x10, 0xAB, 0xAC, 0xAD, 0xAE};
    const Bytes rows45 = {'C', 'A', 'L', 0xEC, 0x00, 0xA6, 0xA7, 0xA8, 0x12, 0x1F, 0xAB, 0xAC, 0xAD, 0xAE};
    const struct {
        int family;
        Bytes want;
    } cases[] = {{0, expected(row0, {}, false)},         {1, expected(row1, {}, false)},
                 {2, expected(rows23, calRows23, true)}, {3, expected(rows23, calRows23, true)},
                 {4, expected(rows45, calRows45, true)}, {5, expected(rows45, calRows45, true)}};
    for (const auto& c : cases) {
        world.clear();
        openFamily(c.family);
        // Filled with 0xEE so that any byte ProcessLCParam writes outside the records shows up.
        Bytes table(0x400, 0xEE);
        ASSERT_TRUE(ProcessLCParam(table.data())) << "row " << c.family;
        EXPECT_EQ(records(table), c.want) << "row " << c.family;
        EXPECT_EQ(slice(table, 0, 0x380), Bytes(0x380, 0xEE));
        // Closes slot 0 so that the next row starts from a fresh open.
        UnInitialize_DriverInterface(0);
    }
}

TEST_F(LcParam, RowOneTakesItsFirstRegistersOnlyWithTheMark) {
    camsim::Camera& camera = openFamily(1);
    // 0x1259 is the register behind record byte 8, so 0x388 shows the poked value 0x68.
    camera.pokeRegister(0x1259, 0x68);
    Bytes table(0x400, 0xEE);
    ASSERT_TRUE(ProcessLCParam(0, table.data()));
    EXPECT_EQ(table[0x383], 0x54);
    EXPECT_EQ(table[0x384], 0x55);
    EXPECT_EQ(table[0x388], 0x68);
}

TEST_F(LcParam, OtherRowsAndFailedReadsWriteNothing) {
    // Families 6 to 13 are not handled: false and no byte written.
    for (int family = 6; family <= 13; ++family) {
        world.clear();
        openWith({}, family);
        Bytes table(0x400, 0xEE);
        EXPECT_FALSE(ProcessLCParam(table.data())) << "row " << family;
        EXPECT_EQ(table, Bytes(0x400, 0xEE)) << "row " << family;
        UnInitialize_DriverInterface(0);
    }
    world.clear();
    camsim::Camera& camera = openFamily(4);
    Bytes table(0x400, 0xEE);
    EXPECT_FALSE(ProcessLCParam(1, table.data())) << "slot 1 not open";
    // Fails the fifth transfer from now, part-way through the capture; the unchanged table shows
    // that records are not written in part.
    camera.faults().failTransfer = camera.counters().transfers + 5;
    EXPECT_FALSE(ProcessLCParam(table.data()));
    EXPECT_EQ(table, Bytes(0x400, 0xEE));
}

} // namespace
} // namespace fwtest
