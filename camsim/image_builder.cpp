/*
 * Lays out a whole flash image from an ImageDescription. The catalogue gives the controller's
 * layout group, placementFor turns that and any requested table start into addresses, and
 * buildImage writes into a buffer that starts as all 0xFF. Writes follow the order the checksums
 * need: filler code, header texts and layout fields, then parameter-table ids and string slots.
 * Layouts with a CRC block then get the code checksum, the plain manufacturer text, the
 * calibration region with its checksum and, last, the table checksum, so each checksum covers its
 * area's final bytes. A description that breaks a size or placement rule throws
 * std::invalid_argument.
 */
#include "camsim/image_builder.h"

#include "camsim/firmware.h"
#include "platform/bytes.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace camsim {
namespace {

using namespace firmware;

// The controller model that runs the image; none for a model outside the catalogue (default layout).
const ControllerModel* findModel(std::string_view model, std::uint8_t variant) {
    // An unknown model or variant gives nullptr, which callers treat as the default layout.
    const std::optional<int> family = familyOf(model, variant);
    return family ? &controllerModel(*family) : nullptr;
}

constexpr std::size_t kChipNameSize = 8;
constexpr std::size_t kVersionBlockSize = 24;
constexpr std::size_t kVersionTextSize = 12;
constexpr std::uint16_t kShortStride = 8; // 0x0168..0x016F
constexpr std::uint16_t kLongStride = 36; // 0x0167..0x018A
constexpr std::size_t kMaxDescriptorChars = 31;
constexpr std::size_t kMaxPlainChars = 32;
constexpr std::size_t kCrcBlockSize = 256;
// A slot must hold 2 header bytes plus two bytes per character (64 for 31 characters), and the
// plain text must fit its slot.
static_assert(2 + 2 * kMaxDescriptorChars <= kSlotSize && kMaxPlainChars < kSlotSize);
static_assert(kPlainManufacturerSlot + kSlotSize <= kCrcBlockSize);

// Calibration region.
constexpr std::uint8_t kCalibrationHeaderByte = 0x40; // the firmware requires 38 or more
// Offset, inside the calibration region, of the big-endian field that holds
// kCalibrationDataOffset.
constexpr std::size_t kCalibrationDataOffsetField = 77;
// The region's data area starts this far in; calibrationLead is counted from here.
constexpr std::uint16_t kCalibrationDataOffset = 0x80;
constexpr std::array<std::uint8_t, 12> kCalibStartPattern = {0x42, 0x00, 0x04, 0x00, 0x42, 0x57,
                                                             0x7F, 0x40, 0x42, 0x58, 0xFF, 0x00};
constexpr std::array<std::uint8_t, 16> kCalibEndPattern = {0x42, 0x00, 0x02, 0x02, 0x42, 0x00, 0x04, 0x04,
                                                           0x42, 0x00, 0x01, 0x01, 0x42, 0x00, 0x40, 0x40};

// Where the parts of one image go.
struct Placement {
    std::uint32_t tableStart;
    std::uint32_t tableLength;
    std::uint32_t crcBlock; // 0: the layout has no CRC block
    // Only the long layout sets spare and calibration ranges; the others leave them zero.
    std::uint32_t spareStart = 0, spareLength = 0;
    std::uint32_t calibrationStart = 0, calibrationLength = 0;
    std::uint32_t end; // first byte after everything placed
};

constexpr std::uint32_t kShortDefaultStart = 0x9000;
constexpr std::uint32_t kLongDefaultStart = 0x5000;
// Short and long tables are 0x600 bytes, six 256-byte pages.
constexpr std::uint32_t kTableLength = 0x600;

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

Placement placementFor(LayoutGroup group, const std::optional<std::uint32_t>& requestedStart) {
    // A requested start is honoured only for short and long; asking for one in any other group
    // throws rather than being ignored.
    require(!requestedStart || group == LayoutGroup::Short || group == LayoutGroup::Long,
            "this layout has a fixed parameter-table place");
    switch (group) {
    case LayoutGroup::Fixed:
        return {.tableStart = kFixedTableStart,
                .tableLength = kFixedCrcBlock - kFixedTableStart,
                .crcBlock = kFixedCrcBlock,
                .end = kFixedCrcBlock + 0x100};
    case LayoutGroup::Short: {
        const std::uint32_t start = requestedStart.value_or(kShortDefaultStart);
        // The CRC block sits 0x1000 above the table: the default 0x9000 gives 0xA000 and an end of
        // 0xA100.
        const std::uint32_t crcBlock = start + 0x1000;
        // The header stores pages, so the start must be page-aligned and the CRC page must fit one
        // byte, which allows starts up to 0xEF00.
        require(start % 256 == 0, "short-layout parameter table must start on a 256-byte page");
        require(crcBlock / 256 <= 0xFF, "short-layout CRC block must lie below 64 KB");
        return {
            .tableStart = start, .tableLength = kTableLength, .crcBlock = crcBlock, .end = crcBlock + 256};
    }
    case LayoutGroup::Long: {
        const std::uint32_t start = requestedStart.value_or(kLongDefaultStart);
        // Keeps start + 0x1E00 from wrapping past 32 bits.
        require(start <= 0xFFFF0000u, "long-layout parameter table too high");
        // From the default 0x5000: table 0x5000-0x5600, spare 0x5800-0x5C00, CRC block 0x5D00,
        // calibration 0x5E00-0x6E00, end 0x6E00.
        return {.tableStart = start,
                .tableLength = kTableLength,
                .crcBlock = start + 0xD00,
                .spareStart = start + 0x800,
                .spareLength = 0x400,
                .calibrationStart = start + 0xE00,
                .calibrationLength = 0x1000,
                .end = start + 0x1E00};
    }
    case LayoutGroup::Default:
        break;
    }
    return {.tableStart = kDefaultTableStart,
            .tableLength = 0x800,
            .crcBlock = 0,
            .end = kDefaultTableStart + 0x800};
}

void putText(std::vector<std::uint8_t>& image, std::size_t offset, std::string_view text) {
    // No bounds check and no terminator: callers check lengths and pre-clear the area where
    // padding matters.
    std::copy(text.begin(), text.end(), image.data() + offset);
}

// A USB string descriptor as the library writes it: length, type 3, one 16-bit little-endian unit per 8-bit
// character, 0xFF to the end of the slot.
void putDescriptorSlot(std::vector<std::uint8_t>& image, std::size_t offset, std::string_view text) {
    // E.g. "USB Camera" (10 characters) gives length byte 22, then 0xFF for the rest of the slot.
    require(text.size() <= kMaxDescriptorChars, "USB string longer than 31 characters");
    std::uint8_t* slot = image.data() + offset;
    std::fill_n(slot, kSlotSize, 0xFF);
    slot[0] = static_cast<std::uint8_t>(2 + 2 * text.size());
    slot[1] = 3;
    for (std::size_t i = 0; i < text.size(); ++i) {
        slot[2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
        slot[3 + 2 * i] = 0x00;
    }
}

void putCalibrationRegion(std::vector<std::uint8_t>& image, const Placement& at,
                          const std::vector<std::uint8_t>& calibration, std::size_t lead) {
    const std::size_t region = at.calibrationStart;
    require(lead <= at.calibrationLength && calibration.size() <= at.calibrationLength,
            "calibration data does not fit the calibration region");
    const std::size_t blockStart = region + kCalibrationDataOffset + lead;
    const std::size_t endPattern = blockStart + kCalibStartPattern.size() + calibration.size();
    // This second check is the one that binds: with the defaults (lead 16, 64 bytes) the start
    // pattern sits at region + 0x90, the data at +0x9C and the end pattern ends at +0xEC.
    require(endPattern + kCalibEndPattern.size() <= region + at.calibrationLength,
            "calibration data does not fit the calibration region");

    image[region] = kCalibrationHeaderByte;
    endian::writeBe16(&image[region + kCalibrationDataOffsetField], kCalibrationDataOffset);
    std::copy(kCalibStartPattern.begin(), kCalibStartPattern.end(), image.data() + blockStart);
    std::copy(calibration.begin(), calibration.end(), image.data() + blockStart + kCalibStartPattern.size());
    std::copy(kCalibEndPattern.begin(), kCalibEndPattern.end(), image.data() + endPattern);
}

// Deterministic stand-in for firmware code (xorshift32).
void putFillerCode(std::vector<std::uint8_t>& image, std::size_t from, std::size_t to) {
    // The seed restarts on each call, so every range gets the same sequence and equal descriptions
    // give byte-identical images.
    std::uint32_t state = 0x2545F491;
    for (std::size_t i = from; i < to; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<std::uint8_t>(state >> 24);
    }
}

void putHeaderFields(std::vector<std::uint8_t>& image, LayoutGroup group, const Placement& at) {
    if (group == LayoutGroup::Short) {
        image[kTableCountOffset] = 1;
        endian::writeBe16(&image[kTableStrideOffset], kShortStride);
        // The default short placement writes pages 0x90, 6 and 0xA0.
        image[kShortStartPageOffset] = static_cast<std::uint8_t>(at.tableStart / 256);
        image[kShortLengthPagesOffset] = static_cast<std::uint8_t>(at.tableLength / 256);
        image[kShortCrcPageOffset] = static_cast<std::uint8_t>(at.crcBlock / 256);
    } else if (group == LayoutGroup::Long) {
        image[kTableCountOffset] = 1;
        endian::writeBe16(&image[kTableStrideOffset], kLongStride);
        // Region k takes eight bytes: big-endian start, then length.
        const auto region = [&image](std::size_t k, std::uint32_t start, std::uint32_t length) {
            endian::writeBe32(&image[kLongRegionsOffset + 8 * k], start);
            endian::writeBe32(&image[kLongRegionsOffset + 8 * k + 4], length);
        };
        region(0, 0, at.tableStart); // code
        region(kLongTableRegion, at.tableStart, at.tableLength);
        region(2, at.spareStart, at.spareLength);
        region(3, at.calibrationStart, at.calibrationLength);
        endian::writeBe32(&image[kLongRegionsOffset + 8 * kLongCrcRegion],
                          at.crcBlock); // 256 bytes, no length field
    }
}

} // namespace

LayoutGroup layoutGroupOf(std::string_view model, std::uint8_t variant) {
    const ControllerModel* row = findModel(model, variant);
    return row ? row->layout : LayoutGroup::Default;
}

std::vector<std::uint8_t> buildImage(const ImageDescription& d) {
    const ControllerModel* model = findModel(d.chip, d.variant);
    const LayoutGroup group = model ? model->layout : LayoutGroup::Default;
    const Placement at = placementFor(group, d.paraTableStart);

    // kCodeStart marks the end of the header; the table must lie at or above it, and everything
    // placed must fit in the image.
    require(at.tableStart >= kCodeStart, "parameter table overlaps the image header");
    require(at.end <= d.size, "image too small for its layout");
    require(d.chipName.size() <= kChipNameSize, "chip name longer than 8 characters");
    require(d.version.size() <= kVersionTextSize, "version text longer than 12 characters");
    // A plain manufacturer is refused in the default layout rather than silently dropped.
    require(!d.plainManufacturer || at.crcBlock != 0, "plain manufacturer slot needs a CRC block");

    std::vector<std::uint8_t> image(d.size, 0xFF);
    // The filler goes in before the checksums because the code CRC below covers it.
    putFillerCode(image, kCodeStart, at.tableStart);

    // Name and version areas are zeroed first so short texts end in zero padding instead of 0xFF.
    std::fill_n(image.data() + kChipNameOffset, kChipNameSize, 0x00);
    putText(image, kChipNameOffset, d.chipName);
    std::fill_n(image.data() + kVersionBlockOffset, kVersionBlockSize, 0x00);
    putText(image, kVersionTextOffset, d.version);
    if (d.presenceMarker) putText(image, kPresenceMarkerOffset, "tSec");
    putHeaderFields(image, group, at);

    const std::size_t table = at.tableStart;
    // Big-endian here, while the USB descriptors built from these values are little-endian.
    endian::writeBe16(&image[table + kVendorIdOffset], d.vendorId);
    endian::writeBe16(&image[table + kProductIdOffset], d.productId);
    endian::writeBe16(&image[table + kDeviceReleaseOffset], d.bcdDevice);
    image[table + kWpConfigOffset] = d.wpConfig;
    // Each slot throws for text over 31 characters; the partly written image is discarded along
    // with the exception.
    putDescriptorSlot(image, table + kProductSlot, d.product);
    putDescriptorSlot(image, table + kManufacturerSlot, d.manufacturer);
    putDescriptorSlot(image, table + kSerialNumberSlot, d.serialNumber);
    putDescriptorSlot(image, table + kInterfaceSlot, d.interfaceName);

    if (at.crcBlock == 0) return image;

    const std::size_t crcBlock = at.crcBlock;
    // The words of the CRC block that carry no checksum hold firmware data on real cameras; filler bytes
    // there make a half-written CRC block visible (an erased tail would look like an image without them).
    putFillerCode(image, crcBlock + kCodeCrcOffset + 2, crcBlock + kCalibrationCrcOffset);
    putFillerCode(image, crcBlock + kParaTableCrcOffset + 2, crcBlock + kPlainManufacturerSlot);
    // Each filler range ends before a checksum word or the plain manufacturer slot, so those stay
    // 0xFF unless written below.
    putFillerCode(image, crcBlock + kPlainManufacturerSlot + kSlotSize, crcBlock + kCrcBlockSize);
    endian::writeBe16(&image[crcBlock + kCodeCrcOffset],
                      crc16(&image[kCodeStart], at.tableStart - kCodeStart));
    if (d.plainManufacturer) {
        const std::string& text = *d.plainManufacturer;
        require(text.size() <= kMaxPlainChars, "plain manufacturer text longer than 32 bytes");
        require(text.find('\xFF') == std::string::npos, "plain manufacturer text holds a 0xFF byte");
        // Text shorter than 32 bytes leaves the rest of the slot 0xFF.
        putText(image, crcBlock + kPlainManufacturerSlot, text);
    }
    // Only controllers flagged with a calibration region get one; otherwise the calibration
    // checksum word stays 0xFF.
    if (model && model->calibrationRegion) {
        putCalibrationRegion(image, at, d.calibration, d.calibrationLead);
        // The checksum spans the full region length, the header byte and the unused 0xFF bytes
        // included.
        endian::writeBe16(&image[crcBlock + kCalibrationCrcOffset],
                          crc16(&image[at.calibrationStart], at.calibrationLength));
    }
    // The table checksum comes last so it covers every write into the table, all tableLength
    // bytes.
    endian::writeBe16(&image[crcBlock + kParaTableCrcOffset], crc16(&image[table], at.tableLength));
    return image;
}

} // namespace camsim
