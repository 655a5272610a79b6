// The checks of an image against the open camera, made before anything in the camera changes.
#include "commands.h"

#include "flashcore.h"
#include "flashcore/connection/chip_table.h"
#include "flashcore/flash/crc16.h"
#include "flashcore/flash/image_layout.h"
#include "platform/bytes.h"

#include <cstdio>
#include <cstring>

namespace flashtool {

namespace {

// The most an OTP main array holds.
constexpr std::size_t kOtpSize = 0x8000;
constexpr std::size_t kChipNameSize = 8;

// The controller model an image's chip name names ("T465M", or "QLT465M" in a programmed long-layout
// image); empty when the name names none of the known models.
std::string modelOfChipName(const std::vector<unsigned char>& image) {
    if (image.size() < kChipNameSize) return {};
    std::string name(reinterpret_cast<const char*>(image.data()), kChipNameSize);
    if (name.compare(0, 2, "QL") == 0) name.erase(0, 2);
    for (const flashcore::ChipRow& row : flashcore::ChipTable)
        if (std::memcmp(row.signature.data(), name.data(), 5) == 0)
            return std::string(reinterpret_cast<const char*>(row.signature.data()), 5);
    return {};
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

} // namespace

bool cameraTableOf(const std::vector<unsigned char>& image, const std::string& path,
                   flashcore::ParaTableLocation& table) {
    fw_ulong start = 0, end = 0, crcBlock = 0;
    if (!GetParaTableAndCRCAddrFromBinFile(&start, &end, &crcBlock, const_cast<unsigned char*>(image.data()),
                                           static_cast<fw_ulong>(image.size())))
        return fail(path + " is too short for the image header this camera's controller reads") == 0;
    table = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end),
             static_cast<std::uint32_t>(crcBlock)};
    return true;
}

bool checkImageForCamera(const Options& options, const std::string& path,
                         const std::vector<unsigned char>& image) {
    const auto refuse = [&](const std::string& reason) {
        return fail(reason + "; nothing was changed") == 0;
    };
    // Size against the memory: the OTP's main array, or the flash size the library reports.
    fw_ulong capacity = 0;
    const bool otp = IsOTPMode();
    if (otp)
        capacity = kOtpSize;
    else if (!GetSFByteSize(&capacity))
        capacity = 0; // a flash whose size cannot be told: the library's own checks apply
    if (capacity != 0 && image.size() > capacity)
        return refuse(path + " is " + std::to_string(image.size()) + " bytes, larger than the camera's " +
                      std::to_string(capacity) + "-byte " + (otp ? "OTP" : "flash"));

    // The parameter table where this camera's controller looks for it, inside the image, with a right CRC.
    flashcore::ParaTableLocation table;
    if (!cameraTableOf(image, path, table)) return false;
    const std::uint32_t start = table.start, end = table.end, crcBlock = table.crcBlock;
    const flashcore::FlashWindow window{const_cast<unsigned char*>(image.data()), 0,
                                        static_cast<std::uint32_t>(image.size())};
    if (end < start || !window.holds(start, end - start) ||
        !window.holds(std::uint64_t{start} + flashcore::kInterfaceStringOffset, flashcore::kStringSlotSize))
        return refuse("the parameter table of " + path + " (0x" +
                      hex4(static_cast<unsigned>(start)).substr(2) +
                      "..) lies outside the image for this camera's controller");
    if (!flashcore::paraTableCrcFits(window, table))
        return refuse("the CRC block of " + path + " lies outside the image");
    if (!flashcore::paraTableCrcHolds(window, table)) {
        const unsigned stored = endian::readBe16(image.data() + crcBlock + flashcore::kParaTableCrcOffset);
        const unsigned computed = flashcore::crc16Modbus(image.data() + start, end - start);
        return refuse("the parameter-table CRC of " + path + " is wrong (stored " + hex4(stored) +
                      ", computed " + hex4(computed) + ")");
    }

    // The controller model the image was built for against the camera's.
    char signature[8] = {};
    const std::string imageModel = modelOfChipName(image);
    if (!imageModel.empty() && GetRomVersion(signature) &&
        std::memcmp(signature, imageModel.data(), 5) != 0) {
        const std::string cameraModel(signature, 5);
        if (!options.force)
            return refuse(path + " is built for a " + imageModel + ", the camera is a " + cameraModel +
                          " (--force burns it anyway)");
        std::fprintf(stderr, "note: burning a %s image into a %s camera (--force)\n", imageModel.c_str(),
                     cameraModel.c_str());
    }
    return true;
}

} // namespace flashtool
