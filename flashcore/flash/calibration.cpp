#include "flashcore/flash/calibration.h"

#include "flashcore/connection/chip_table.h"
#include "flashcore/connection/chunked_transfer.h"
#include "flashcore/connection/register_access.h"
#include "flashcore/connection/state.h"
#include "flashcore/flash/burn.h"
#include "flashcore/flash/crc16.h"
#include "flashcore/flash/image_format.h"
#include "flashcore/flash/image_layout.h"
#include "platform/bytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace flashcore {

namespace {

// The boot code reports here whether it took a calibration region; 0 means the camera has none.
constexpr std::uint16_t kCalibrationStatusRegister = 0x07B3;

// The header bytes from the presence marker to the end of the calibration region's length field.
constexpr std::uint32_t kHeaderReadLength = kCalibrationRegionLengthOffset + 4 - kPresenceMarkerOffset;
static_assert(kHeaderReadLength == 39);
// The long layout's CRC block address, the last header field the transplant needs.
constexpr std::uint32_t kCrcBlockAddressOffset = 0x0187;
constexpr std::uint32_t kHeaderEnd = kCrcBlockAddressOffset + 4;

bool matches(const std::uint8_t* at, CalibrationPattern pattern) {
    return std::equal(pattern.begin(), pattern.end(), at);
}

bool readFlash(std::uint64_t address, std::uint8_t* buffer, std::uint64_t length) {
    if (address + length > (std::uint64_t{1} << 32)) return false;
    return reqToDriver(0, kCmdReadFlash, static_cast<std::uint32_t>(address), buffer,
                       static_cast<std::uint32_t>(length));
}

// The calibration region as an image header names it: [start, end), its data area from `data`.
struct Region {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t data;
};

// The region of an image that holds at least its header; the data area is read from the region, which the
// caller has checked to lie in the image.
Region regionBounds(const std::uint8_t* image) {
    const std::uint64_t start = endian::readBe32(image + kCalibrationRegionStartOffset);
    return {start, start + endian::readBe32(image + kCalibrationRegionLengthOffset), 0};
}

void readDataOffset(const std::uint8_t* image, Region& region) {
    region.data = region.start + endian::readBe16(image + region.start + kCalibrationDataOffsetField);
}

// The region field checks: the header byte and the data-offset field lie inside the region, and the header
// byte says the firmware takes it.
bool regionUsable(const std::uint8_t* image, const Region& region) {
    return region.start + kCalibrationDataOffsetField + 2 <= region.end &&
           image[region.start] >= kLowestCalibrationHeader;
}

// One pattern of the camera scan: the hinted or found flash address, and whether the scan confirmed it.
struct PatternScan {
    CalibrationPattern pattern;
    std::uint32_t& address;
    bool known = false;
};

// After a piece of the camera's data area has been read into `work` (which now holds `covered` bytes from
// flash address `base`): accept a hint that points at the pattern, or search the piece together with the
// pattern's length before it, so that a pattern straddling two pieces is found in the later one.
void scanPiece(PatternScan& scan, const std::vector<std::uint8_t>& work, std::uint64_t base,
               std::uint64_t pieceStart, std::uint64_t covered) {
    if (scan.known) return;
    const std::uint64_t size = scan.pattern.size();
    if (scan.address >= base) {
        const std::uint64_t hinted = scan.address - base;
        if (hinted + size <= covered && matches(&work[hinted], scan.pattern)) {
            scan.known = scan.address != 0;
            return;
        }
    }
    const std::uint64_t windowStart = pieceStart > size ? pieceStart - size : 0;
    const std::uint32_t position =
        findCalibrationPattern(&work[windowStart], covered - windowStart, scan.pattern);
    if (position == 0) return;
    scan.address = static_cast<std::uint32_t>(base + windowStart + position);
    scan.known = true;
}

// Reads the camera's calibration block (from its start pattern up to its end pattern) into `block`.
bool readDeviceBlock(CalibrationPositions& positions, std::uint32_t chunk, std::vector<std::uint8_t>& block) {
    std::uint8_t header[kHeaderReadLength] = {};
    if (!readFlash(kPresenceMarkerOffset, header, kHeaderReadLength)) return false;
    const std::uint32_t regionStart =
        endian::readBe32(header + (kCalibrationRegionStartOffset - kPresenceMarkerOffset));
    const std::uint32_t regionLength =
        endian::readBe32(header + (kCalibrationRegionLengthOffset - kPresenceMarkerOffset));

    std::uint8_t headerByte = 0;
    if (!readFlash(regionStart, &headerByte, 1) || headerByte < kLowestCalibrationHeader) return false;
    std::uint8_t field[2] = {};
    if (!readFlash(std::uint64_t{regionStart} + kCalibrationDataOffsetField, field, 2)) return false;
    const std::uint32_t dataOffset = endian::readBe16(field);
    // The data area runs from region + data offset to the region's end; one that ends before it starts, or
    // that the work buffer cannot hold, is refused before it is read.
    if (dataOffset > regionLength || regionLength - dataOffset > kCalibrationWorkBufferSize) return false;
    const std::uint64_t base = std::uint64_t{regionStart} + dataOffset;
    const std::uint64_t span = regionLength - dataOffset;

    std::vector<std::uint8_t> work(span, 0);
    PatternScan start{kCalibStartPattern, positions.deviceStart};
    PatternScan end{kCalibEndPattern, positions.deviceEnd};
    for (std::uint64_t covered = 0; covered < span && !(start.known && end.known);) {
        const std::uint64_t pieceStart = covered;
        covered = std::min<std::uint64_t>(pieceStart + chunk, span);
        if (!readFlash(base + pieceStart, &work[pieceStart], covered - pieceStart)) return false;
        scanPiece(start, work, base, pieceStart, covered);
        scanPiece(end, work, base, pieceStart, covered);
    }
    // A hint the scan did not confirm is no position.
    if (!start.known) positions.deviceStart = 0;
    if (!end.known) positions.deviceEnd = 0;
    if (!start.known || !end.known || positions.deviceEnd < positions.deviceStart) return false;
    block.assign(work.begin() + static_cast<std::ptrdiff_t>(positions.deviceStart - base),
                 work.begin() + static_cast<std::ptrdiff_t>(positions.deviceEnd - base));
    return true;
}

// Confirms an image hint that points at `pattern` inside the data area, or searches the data area; clears a
// hint that is neither confirmed nor replaced.
bool locateInImage(const std::uint8_t* image, const Region& region, CalibrationPattern pattern,
                   std::uint32_t& offset) {
    const std::uint64_t size = pattern.size();
    if (offset >= region.data && offset + size <= region.end && matches(image + offset, pattern))
        return offset != 0;
    const std::uint64_t window = region.end > region.data ? region.end - region.data : 0;
    const std::uint32_t position = findCalibrationPattern(image + region.data, window, pattern);
    offset = position == 0 ? 0 : static_cast<std::uint32_t>(region.data + position);
    return offset != 0;
}

// Puts the camera's block in place of the image's and refreshes the region's CRC.
bool transplant(std::uint8_t* image, std::uint32_t length, CalibrationPositions& positions,
                const std::vector<std::uint8_t>& block) {
    if (length < kHeaderEnd) return false;
    Region region = regionBounds(image);
    const std::uint64_t crcWord =
        std::uint64_t{endian::readBe32(image + kCrcBlockAddressOffset)} + kCalibrationCrcOffset;
    // The region lies in the image after its header, and the CRC word outside both (a CRC block address
    // of 0 names no CRC block).
    const bool crcWordApart = crcWord >= kHeaderEnd && (crcWord + 2 <= region.start || crcWord >= region.end);
    if (region.start < kHeaderEnd || region.end > length || crcWord + 2 > length || !crcWordApart ||
        !regionUsable(image, region))
        return false;
    readDataOffset(image, region);

    const bool startFound = locateInImage(image, region, kCalibStartPattern, positions.imageStart);
    const bool endFound = locateInImage(image, region, kCalibEndPattern, positions.imageEnd);
    if (!startFound || !endFound || positions.imageEnd < positions.imageStart) return false;
    // The camera's block replaces the image's block and takes the room up to the end of the image's end
    // pattern; a longer one would overwrite what follows the image's block.
    const std::uint64_t room = positions.imageEnd - positions.imageStart;
    if (block.size() > room) return false;

    std::uint8_t* at = image + positions.imageStart;
    std::copy(block.begin(), block.end(), at);
    std::copy(kCalibEndPattern.begin(), kCalibEndPattern.end(), at + block.size());
    std::fill(at + block.size() + kCalibEndPattern.size(), at + room + kCalibEndPattern.size(), 0xFF);
    positions.imageEnd = static_cast<std::uint32_t>(positions.imageStart + block.size());

    endian::writeBe16(image + crcWord, crc16Modbus(image + region.start, region.end - region.start));
    return true;
}

// The register values a T410M to T445M controller keeps its calibration in, and the constant parts of
// their records, by ChipTable row.
struct CaptureRow {
    std::uint16_t base; // first calibration register
    bool systemRecords; // rows 2 to 5 also get the "Cal" and "SYS" records
    // The constant bytes of rows 2 to 5 (rows 0 and 1 take registers at 0x383 and 0x388).
    std::uint8_t at395;
    std::uint8_t at39B;
    std::uint8_t at383[2];
    std::uint8_t at388[2];
};

constexpr CaptureRow kCaptureRows[] = {
    {0x1254, false, 0, 0, {}, {}},
    {0x1254, false, 0, 0, {}, {}},
    {0x10A4, true, 0x03, 0x10, {0xB0, 0x00}, {0x10, 0x10}},
    {0x10A4, true, 0x03, 0x10, {0xB0, 0x00}, {0x10, 0x10}},
    {0x10A4, true, 0x0B, 0x1F, {0xEC, 0x00}, {0x12, 0x1F}},
    {0x10A4, true, 0x0B, 0x1F, {0xEC, 0x00}, {0x12, 0x1F}},
};

// T410M variant 2 keeps its first two calibration registers only when base + 5 holds this value.
constexpr std::uint8_t kFullCalibrationMark = 0x68;
constexpr std::uint8_t kDefaultLead[2] = {0xCC, 0x00};

constexpr std::uint32_t kRecordsStart = 0x380;
constexpr std::uint32_t kRecordsEnd = 0x3C9;

// Register reads that remember whether any of them failed.
struct RegisterReader {
    int slot;
    bool ok = true;
    std::uint8_t operator()(std::uint16_t reg) {
        std::uint8_t value = 0;
        ok = readRegister(slot, reg, &value) && ok;
        return value;
    }
};

} // namespace

std::uint32_t findCalibrationPattern(const std::uint8_t* window, std::uint64_t n,
                                     CalibrationPattern pattern) {
    for (std::uint64_t position = 0; position + pattern.size() <= n; ++position)
        if (matches(window + position, pattern)) return static_cast<std::uint32_t>(position);
    return 0;
}

bool calibrationChip() {
    std::uint8_t signature[8];
    return getRomVersion(0, signature) && std::memcmp(signature, "T460", 4) == 0 && signature[5] == 1 &&
           signature[6] == 'F';
}

bool checkImageCalibrationPattern(const std::uint8_t* image, std::uint32_t offset,
                                  CalibrationPattern pattern) {
    if (!image || !calibrationChip()) return false;
    const Region region = regionBounds(image);
    return offset >= region.start && std::uint64_t{offset} + pattern.size() <= region.end &&
           matches(image + offset, pattern);
}

std::uint32_t findImageCalibrationPattern(const std::uint8_t* image, CalibrationPattern pattern) {
    if (!image || !calibrationChip()) return 0;
    Region region = regionBounds(image);
    if (!regionUsable(image, region)) return 0;
    readDataOffset(image, region);
    if (region.data >= region.end) return 0;
    const std::uint32_t position =
        findCalibrationPattern(image + region.data, region.end - region.data, pattern);
    return position == 0 ? 0 : static_cast<std::uint32_t>(region.data + position);
}

bool reserveCalibration(std::uint8_t* image, std::uint32_t length, CalibrationPositions& positions,
                        std::uint32_t chunk) {
    if (!image || chunk == 0) return false;
    if (isFirmwareEmpty()) return true; // nothing to keep
    std::uint8_t status = 0;
    if (!readRegister(0, kCalibrationStatusRegister, &status) || status == 0) return false;
    if (!calibrationChip()) return false;
    std::vector<std::uint8_t> block;
    return readDeviceBlock(positions, chunk, block) && transplant(image, length, positions, block);
}

bool processLcParam(int slot, std::uint8_t* table) {
    if (!table || !slotOpen(slot)) return false;
    const int family = slotState(slot).chipFamily;
    if (family < 0 || family >= kChipFamilyCount || !ChipTable[family].parameterCapture) return false;
    const CaptureRow& row = kCaptureRows[family];
    static_assert(std::size(kCaptureRows) == 6);

    std::uint8_t records[kRecordsEnd - kRecordsStart];
    std::copy(table + kRecordsStart, table + kRecordsEnd, records);
    const auto at = [&records](std::uint32_t offset) -> std::uint8_t& {
        return records[offset - kRecordsStart];
    };
    const auto put = [&at](std::uint32_t offset, std::string_view bytes) {
        std::copy(bytes.begin(), bytes.end(), &at(offset));
    };
    RegisterReader read{slot};

    if (row.systemRecords) {
        put(0x390, "Cal");
        at(0x393) = 0x01;
        at(0x394) = 0x07;
        at(0x395) = row.at395;
        at(0x396) = 0x00;
        at(0x397) = 0x00;
        at(0x398) = read(0x10A4);
        at(0x399) = read(0x10A5);
        at(0x39A) = read(0x10A9);
        at(0x39B) = row.at39B;
        for (std::uint16_t i = 0; i < 4; ++i)
            at(0x39C + i) = read(static_cast<std::uint16_t>(0x10C0 + i));
        put(0x3C0, "SYS");
        at(0x3C3) = 0x01;
        std::fill(&at(0x3C4), &at(0x3C8) + 1, std::uint8_t{0x00});
        at(0x3A0) = 0x03;
        at(0x3A1) = 0x00;
    }

    put(0x380, "CAL");
    const auto reg = [&row](int k) { return static_cast<std::uint16_t>(row.base + k); };
    const std::uint8_t mark = read(reg(5));
    if (family == 0 || (family == 1 && mark == kFullCalibrationMark)) {
        at(0x383) = read(reg(0));
        at(0x384) = read(reg(1));
    } else {
        const std::uint8_t* lead = family == 1 ? kDefaultLead : row.at383;
        at(0x383) = lead[0];
        at(0x384) = lead[1];
    }
    for (int k = 2; k <= 4; ++k)
        at(0x383 + static_cast<std::uint32_t>(k)) = read(reg(k));
    if (row.systemRecords) {
        at(0x388) = row.at388[0];
        at(0x389) = row.at388[1];
    } else {
        at(0x388) = read(reg(5));
        at(0x389) = read(reg(6));
    }
    for (int k = 7; k <= 10; ++k)
        at(0x383 + static_cast<std::uint32_t>(k)) = read(reg(k));
    at(0x3A2) = 0x01;

    if (!read.ok) return false;
    std::copy(std::begin(records), std::end(records), table + kRecordsStart);
    return true;
}

} // namespace flashcore
