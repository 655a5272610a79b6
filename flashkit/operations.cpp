// The operations with logic of their own: the burn with its register patch, the erase, the string read and
// the two comparisons with the camera.
#include "flashkit.h"

#include "flashkit/frame.h"
#include "flashkit/guarded.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

using namespace flashkit;

namespace {

constexpr std::uint8_t kReadFlash = 7;

// Chip families whose burn of an image above 64 KiB takes the register patch, by the first four characters
// of their model code; T435M also gets bit 0 of register 0x151A set first.
constexpr std::array<const char*, 3> kPatchedModels = {"T430M", "T460M", "T435M"};
constexpr std::size_t kPatchedT435M = 2;
constexpr std::uint16_t kT435MPatchRegister = 0x151A;
constexpr std::uint32_t kPatchAboveLength = 0x10000;

constexpr std::size_t kTextBuffer = 31;
constexpr std::uint32_t kSlotSize = 64;
constexpr std::uint32_t kCrcWordOffset = 0x14; // in the CRC block: the parameter table's CRC word
constexpr std::uint32_t kPlainManufacturerSlot = 0xC0;

struct BurnPatch {
    api::GetRomVersion* romVersion;
    api::ProcReadFromASIC* read;
    api::ProcWriteToASIC* write;
};

// Read-modify-write of one register; both steps must succeed.
bool patchRegister(const BurnPatch& p, std::uint16_t reg, std::uint8_t keep, std::uint8_t set) {
    std::uint8_t value = 0;
    if (!p.read(reg, &value)) return false;
    return p.write(reg, static_cast<std::uint8_t>((value & keep) | set));
}

bool applyBurnPatch(const BurnPatch& p, std::uint16_t reg, std::uint8_t patchValue) {
    std::array<char, 8> signature{};
    if (!p.romVersion(signature.data())) return false;
    for (std::size_t family = 0; family < kPatchedModels.size(); ++family) {
        if (std::memcmp(signature.data(), kPatchedModels[family], 4) != 0) continue;
        if (family == kPatchedT435M && !patchRegister(p, kT435MPatchRegister, 0xFF, 0x01)) return false;
        return patchRegister(p, reg, 0xF0, patchValue & 0x0F);
    }
    return true; // another family burns without a patch
}

// The image compared with the flash contents below `limit`, leaving out the 64-byte slot at slotStart and,
// when asked, the two bytes of the CRC word at crcWord.
bool sameOutsideSkipped(const unsigned char* image, const unsigned char* flash, std::uint32_t length,
                        std::uint32_t limit, std::uint32_t slotStart, bool skipCrcWord,
                        std::uint32_t crcWord) {
    if (std::memcmp(image, flash, length) == 0) return true;
    for (std::uint32_t i = 0; i < limit && i < length; ++i) {
        if (i >= slotStart && i - slotStart < kSlotSize) continue;
        if (skipCrcWord && (i == crcWord || i == crcWord + 1)) continue;
        if (image[i] != flash[i]) return false;
    }
    return true;
}

} // namespace

unsigned char BurnBinFileAndStringToDevice(unsigned char* image, fw_ulong imageLength, const char* text,
                                           int32_t textLength, unsigned short textKind,
                                           unsigned short patchRegisterAddress, unsigned char patchValue,
                                           int32_t skipProtectCheck, fw_ulong* status) {
    return guarded([&]() -> std::uint8_t {
        Frame frame;
        const BurnPatch patch{frame.bind<api::GetRomVersion>("GetRomVersion"),
                              frame.bind<api::ProcReadFromASIC>("ProcReadFromASIC"),
                              frame.bind<api::ProcWriteToASIC>("ProcWriteToASIC")};
        auto* burn = frame.bind<api::BurnBinFileAndStringToDevice>("BurnBinFileAndStringToDevice");
        auto* reset = frame.bind<api::ResetDevice>("ResetDevice");
        if (!frame.open(skipProtectCheck)) return 0;
        if (patchRegisterAddress != 0 && imageLength > kPatchAboveLength &&
            !applyBurnPatch(patch, patchRegisterAddress, patchValue))
            return 0;
        const bool burnt =
            burn(image, imageLength, text, static_cast<fw_ulong>(textLength), textKind, status);
        if (burnt) reset();
        return lowByte(burnt);
    });
}

unsigned char EraseDeviceFW(int32_t skipProtectCheck, fw_ulong* status) {
    return guarded([&]() -> std::uint8_t {
        Frame frame;
        auto* reset = frame.bind<api::ResetDevice>("ResetDevice");
        auto* wpAddressOf = frame.bind<api::QUELT_GetWPAddrDevice>("QUELT_GetWPAddrDevice");
        auto* request = frame.bind<api::ReqToDriver>("ReqToDriver");
        auto* setWriteProtect = frame.bind<api::SetWriteProtect>("SetWriteProtect");
        auto* erase = frame.bind<api::EraseSF>("EraseSF");
        if (!frame.open(skipProtectCheck)) return 0;
        // The camera's write-protect configuration byte, read from the flash where the firmware keeps it
        // (address 0 when the firmware does not say).
        fw_ulong wpAddress = 0;
        wpAddressOf(&wpAddress);
        unsigned char wpByte = 0;
        if (!request(kReadFlash, static_cast<unsigned int>(wpAddress), &wpByte, 1)) return 0;
        unsigned short protectWord = 0xFFFF;
        if (!setWriteProtect(false, &protectWord, &wpByte, status)) return 0;
        if (!erase(status)) return 0;
        if (!setWriteProtect(true, &protectWord, &wpByte, status)) return 0;
        reset();
        return 1;
    });
}

unsigned char ReadSerialNumberFromDevice(char* buffer, int32_t bufferLength, unsigned short textKind,
                                         int32_t skipProtectCheck) {
    return guarded([&]() -> std::uint8_t {
        Frame frame;
        auto* manufacturer = frame.bind<api::GetStringDevDesc>("QUELT_GetManufacturerDevDesc");
        auto* serialNumber = frame.bind<api::GetStringDevDesc>("QUELT_GetSerialNumberDevDesc");
        if (!frame.open(skipProtectCheck)) return 0;
        // A negative capacity would read as a huge one on the way to flashcore.
        if (bufferLength < 0) return 0;
        const auto capacity = static_cast<fw_ulong>(bufferLength);
        // On the camera both manufacturer places read as the manufacturer descriptor.
        switch (textKind) {
        case 0:
        case 2:
            return lowByte(manufacturer(buffer, capacity));
        case 1:
            return lowByte(serialNumber(buffer, capacity));
        default:
            return 0;
        }
    });
}

unsigned char IsSerialNumberSameWithDevice(const unsigned char* image, fw_ulong imageLength,
                                           unsigned short textKind, int32_t skipProtectCheck) {
    return guarded([&]() -> std::uint8_t {
        Frame frame;
        auto* deviceManufacturer = frame.bind<api::GetStringDevDesc>("QUELT_GetManufacturerDevDesc");
        auto* deviceSerial = frame.bind<api::GetStringDevDesc>("QUELT_GetSerialNumberDevDesc");
        auto* imageManufacturer = frame.bind<api::GetStringBinFile>("QUELT_GetManufacturerBinFile");
        auto* imageSerial = frame.bind<api::GetStringBinFile>("QUELT_GetSerialNumberBinFile");
        auto* imagePlain = frame.bind<api::GetStringBinFile>("QUELT_GetManufacturerNoCRCProtectBinFile");
        if (!frame.open(skipProtectCheck)) return 0;
        api::GetStringDevDesc* deviceRead = nullptr;
        api::GetStringBinFile* imageRead = nullptr;
        switch (textKind) {
        case 0:
            deviceRead = deviceManufacturer;
            imageRead = imageManufacturer;
            break;
        case 1:
            deviceRead = deviceSerial;
            imageRead = imageSerial;
            break;
        case 2:
            deviceRead = deviceManufacturer;
            imageRead = imagePlain;
            break;
        default:
            return 0;
        }
        // Both buffers are compared in full, past the end of the text.
        std::array<char, kTextBuffer> deviceText{};
        std::array<char, kTextBuffer> imageText{};
        if (!deviceRead(deviceText.data(), kTextBuffer)) return 0;
        if (!imageRead(image, imageLength, imageText.data(), kTextBuffer)) return 0;
        return lowByte(deviceText == imageText);
    });
}

unsigned char IsBinFileSameWithDeviceFW(unsigned char* image, fw_ulong imageLength, unsigned short textKind,
                                        int32_t skipProtectCheck) {
    return guarded([&]() -> std::uint8_t {
        Frame frame;
        auto* request = frame.bind<api::ReqToDriver>("ReqToDriver");
        auto* locate =
            frame.bind<api::GetParaTableAndCRCAddrFromBinFile>("GetParaTableAndCRCAddrFromBinFile");
        if (!frame.open(skipProtectCheck)) return 0;
        const std::unique_ptr<unsigned char[]> flash(new (std::nothrow) unsigned char[imageLength]);
        if (!flash || !request(kReadFlash, 0, flash.get(), imageLength)) return 0;
        // The last 4 KiB of either image size are not compared; other sizes are not taken.
        std::uint32_t limit = 0;
        if (imageLength == 0x10000) {
            limit = 0xF000;
        } else if (imageLength == 0x20000) {
            limit = 0x1F000;
        } else {
            return 0;
        }
        fw_ulong tableStart = 0;
        fw_ulong tableEnd = 0;
        fw_ulong crcBlock = 0;
        if (!locate(&tableStart, &tableEnd, &crcBlock, image, imageLength)) return 0;
        std::uint32_t slotStart = 0;
        switch (textKind) {
        case 0:
            slotStart = tableStart + 0x80;
            break;
        case 1:
            slotStart = tableStart + 0xC0;
            break;
        case 2:
            slotStart = crcBlock + kPlainManufacturerSlot;
            break;
        default:
            return 0;
        }
        return lowByte(sameOutsideSkipped(image, flash.get(), imageLength, limit, slotStart, textKind != 2,
                                          crcBlock + kCrcWordOffset));
    });
}
