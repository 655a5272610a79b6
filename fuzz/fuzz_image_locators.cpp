// flashcore's image exports over arbitrary bytes, as the controller of slot 0 interprets them: the first
// input byte picks the controller family of the virtual camera on slot 0, the rest is the image. Locators,
// string and USB-id getters and setters, the write-protect address.
#include "camsim/world.h"
#include "flashcore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kFamilies = 14;
int openFamily = -1;

// Slot 0 open on a camera of `family`; reopened only when the family changes, as an open costs transfers.
bool openCamera(int family) {
    if (family == openFamily) return true;
    camsim::World& world = camsim::World::global();
    UnInitialize_DriverInterface(0);
    world.clear();
    camsim::CameraConfig config;
    config.family = family;
    world.attach(config).setLogging(false);
    openFamily = Initialize_DriverInterface(0, true) > 0 ? family : -1;
    // Closed at exit, before the library's state goes (registered after the open that creates it).
    static const bool closeAtExit = std::atexit([] { UnInitialize_DriverInterface(0); }) == 0;
    (void)closeAtExit;
    return openFamily == family;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !openCamera(data[0] % kFamilies)) return 0;
    std::vector<std::uint8_t> image(data + 1, data + size);
    unsigned char* bytes = image.data();
    const fw_ulong length = static_cast<fw_ulong>(image.size());

    fw_ulong start, end, crcBlock, count, address;
    GetParaTableAndCRCAddrFromBinFile(&start, &end, &crcBlock, bytes, length);
    std::vector<fw_ulong> starts(100), ends(100), crcBlocks(100);
    GetParaTablesAndCRCAddrsFromBinFile(starts.data(), ends.data(), crcBlocks.data(), bytes, length, &count);
    QUELT_GetWPAddrBinFile(bytes, length, &address);

    char text[64];
    for (auto get : {QUELT_GetProductBinFile, QUELT_GetManufacturerBinFile, QUELT_GetSerialNumberBinFile,
                     QUELT_GetInterfaceBinFile, QUELT_GetManufacturerNoCRCProtectBinFile})
        get(bytes, length, text, sizeof text);
    unsigned short id;
    for (auto get : {QUELT_GetVIDBinFile, QUELT_GetPIDBinFile, QUELT_GetBCDBinFile})
        get(bytes, length, &id);

    const char name[] = "FUZZ-0001";
    for (auto set : {QUELT_SetProductBinFile, QUELT_SetManufacturerBinFile, QUELT_SetSerialNumberBinFile,
                     QUELT_SetInterfaceBinFile, QUELT_SetManufacturerNoCRCProtectBinFile})
        set(name, sizeof name - 1, bytes, length);
    for (auto set : {QUELT_SetVIDBinFile, QUELT_SetPIDBinFile, QUELT_SetBCDBinFile})
        set(0x1234, bytes, length);
    return 0;
}
