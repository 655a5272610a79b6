// flashtool info: what the camera is, as the library identifies it.
#include "commands.h"

#include "flashcore.h"
#include "flashcore/connection/chip_table.h"
#include "flashcore/connection/register_map.h"

#include <cstdio>

namespace flashtool {

namespace {

// Only transport codes 1 to 3 have names; any other code prints "?".
const char* transportName(int transport) {
    switch (transport) {
    case 1:
        return "filter driver";
    case 2:
        return "extension unit, 8-byte mode";
    case 3:
        return "extension unit, XU6 block mode";
    default:
        return "?";
    }
}

// Finds the controller's ROM signature the way the library's probe does, through ROM reads.
int readChipFamily(unsigned char* signature) {
    // Tries each signature address in order and returns the first row index that matches. A failed
    // ROM read stops the search with -1. signature is left holding the last eight bytes read,
    // which runInfo prints as the model and variant.
    for (std::uint16_t address : flashcore::kSignatureAddresses) {
        if (!ReqToDriver2(9, address, signature, 8)) return -1;
        const int row = flashcore::matchChipRow(address, signature);
        if (row >= 0) return row;
    }
    return -1;
}

} // namespace

// Opens the camera, identifies the chip from its ROM, then reads the register-map marker, flash
// id, sizes and bypass length. Any failed read except the sizes ends the command with a message.
int runInfo(const Options& options) {
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    const int transport = camera.transport();
    unsigned char signature[8] = {};
    const int family = readChipFamily(signature);
    if (family < 0) return fail("the controller's ROM signature matches no known chip");
    unsigned char mapMarker = 0;
    if (!GetSpecReg(flashcore::kMapSelectRegister, &mapMarker)) return fail("register 0x101F cannot be read");
    // Map B only when the marker equals kMapBMarker; every other value is shown as A.
    const bool mapB = mapMarker == flashcore::kMapBMarker;
    // The identification the library's probe found at open (continuation bytes skipped), and its type code.
    unsigned char id[6] = {};
    // Bytes 0 to 2 are printed as the id, byte 3 as the table row and byte 4 as the command set.
    if (!GetFlashIdBytes(id)) return fail("the flash identification cannot be read");
    // The byte size from the flash's capacity byte; the sector size from the library's size table.
    fw_ulong size = 0, tableSize = 0, sectorSize = 0;
    // If either size call fails, both the size and the sector size are reported as unknown.
    const bool sized = GetSFByteSize(&size) && GetSFSize(&tableSize, &sectorSize);
    fw_ulong bypass = 0;
    if (!GetBypassLength(&bypass)) return fail("the bypass length cannot be read");
    // The model is the first five signature bytes and the variant the sixth.
    const std::string model(reinterpret_cast<char*>(signature), 5);

    if (options.json) {
        printJson({{"transport", transport},
                   {"transportName", transportName(transport)},
                   {"chip", {{"family", family}, {"model", model}, {"variant", signature[5]}}},
                   {"registerMap", mapB ? "B" : "A"},
                   {"flash",
                    {{"id", {id[0], id[1], id[2]}},
                     {"tableRow", id[3]},
                     {"typeCode", GetFlashType()},
                     {"commandSet", id[4]},
                     {"size", sized ? nlohmann::json(size) : nlohmann::json(nullptr)},
                     {"sectorSize", sized ? nlohmann::json(sectorSize) : nlohmann::json(nullptr)}}},
                   {"bypassLength", bypass}});
        return 0;
    }
    std::printf("transport:       %d (%s)\n", transport, transportName(transport));
    std::printf("chip:            family %d, model %s, variant %u\n", family, model.c_str(), signature[5]);
    std::printf("register map:    %c\n", mapB ? 'B' : 'A');
    std::printf("flash id:        %02X %02X %02X (table row %d)\n", id[0], id[1], id[2], id[3]);
    std::printf("flash type code: %d\n", GetFlashType());
    std::printf("command set:     %d\n", id[4]);
    if (sized) {
        std::printf("flash size:      %lu bytes, sectors of %lu bytes\n", static_cast<unsigned long>(size),
                    static_cast<unsigned long>(sectorSize));
    } else {
        std::printf("flash size:      not reported by this flash type\n");
    }
    std::printf("bypass length:   0x%lX\n", static_cast<unsigned long>(bypass));
    return 0;
}

} // namespace flashtool
