// flashcore's exports: the plain form acts on slot 0, the slot form takes the slot first; both only forward
// to the one implementation, and no exception crosses the boundary.
#include "flashcore.h"

#include "flashcore/connection/device_control.h"
#include "flashcore/connection/discovery.h"
#include "flashcore/connection/failure.h"
#include "flashcore/connection/filter_transport.h"
#include "flashcore/connection/open.h"
#include "flashcore/connection/register_access.h"
#include "flashcore/connection/sensor_access.h"
#include "flashcore/connection/state.h"
#include "flashcore/flash/burn.h"
#include "flashcore/flash/calibration.h"
#include "flashcore/flash/image_format.h"
#include "flashcore/flash/locators.h"
#include "flashcore/flash/serial_flash.h"
#include "flashcore/flash/strings.h"
#include "flashcore/flash/write_protect.h"
#include "flashcore/otp/commands.h"
#include "flashcore/otp/controls.h"
#include "flashcore/otp/load.h"
#include "flashcore/otp/write_engine.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace flashcore;

// Runs `body` and turns any exception it throws into `onError`. Because the wrapper is noexcept
// and catches everything, an exported function built on it never lets an exception escape, even
// one from allocation inside the lambda. No failure reason is recorded here; only `tracked`
// brackets an operation. Example: `guarded(-1, ...)` in GetFlashType gives -1 when getFlashType
// throws.
template <typename R, typename F> R guarded(R onError, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onError;
    }
}

// An operation that records the reason of its failure (flashcore/connection/failure.h): `succeeded` tells
// from its result whether it failed.
template <typename R, typename Ok, typename F> R tracked(R onError, Ok succeeded, F&& body) noexcept {
    // beginOperation comes first so the whole body, including any argument checks that call fail
    // inside the lambda, falls inside one bracketed operation.
    beginOperation();
    // The body runs through `guarded`, so an exception becomes `onError` instead of unwinding.
    // This keeps endOperation paired with the beginOperation above on every path.
    const R result = guarded(onError, body);
    // endOperation is told whether this call succeeded, judged by `succeeded` on the actual
    // result. For the open exports, `onError` is 0 and `opened(0)` is false, so an exception
    // counts as a failure.
    endOperation(succeeded(result));
    return result;
}
// Shorthand for bool operations: `false` on exception, and success means the body returned true.
template <typename F> bool tracked(F&& body) noexcept {
    return tracked(
        false, [](bool ok) { return ok; }, body);
}
// Only a positive transport number counts as opened. 0, which `tracked` returns on exception, and
// -1, which the path opens return for a null path, are both failures.
bool opened(int transport) {
    return transport > 0;
}

// Reinterprets the caller's wide text as UTF-16 units without copying. The static_assert stops the
// build if fw_wchar and char16_t differ in size.
const char16_t* units(const fw_wchar* text) {
    static_assert(sizeof(fw_wchar) == sizeof(char16_t));
    return reinterpret_cast<const char16_t*>(text);
}
// Same reinterpretation for output buffers that the string copies fill.
char16_t* units(fw_wchar* text) {
    return reinterpret_cast<char16_t*>(text);
}

// The view runs up to the first null unit, so `path` must be null-terminated and non-null. Both
// path opens check for null before calling this.
std::u16string_view widePath(const fw_wchar* path) {
    static_assert(sizeof(fw_wchar) == sizeof(char16_t));
    return std::u16string_view(reinterpret_cast<const char16_t*>(path));
}

} // namespace

// Configuration.
bool IsUseFilterDriver(bool enable) {
    // Returns the value just stored, so the result simply echoes `enable`.
    return state().flags.useFilterDriver = enable;
}
bool IsZetaBurner(bool enable) {
    return state().flags.zetaBurner = enable;
}
// The pointer and length are recorded as given, even when `enable` is false. The return value
// echoes `enable`.
bool IsNeedFilterId(bool enable, unsigned char* image, fw_ulong length) {
    ConfigFlags& flags = state().flags;
    flags.filterImage = image;
    flags.filterImageLength = length;
    return flags.needFilterId = enable;
}
bool IsNeedOTPcheck(bool enable) {
    return state().flags.needOtpCheck = enable;
}
// Returns the stored mode constant, kXuModeBlocks or kXuModeEightByte, not the bool.
int EnableModeXU6(bool enable) {
    return state().flags.xuMode = enable ? kXuModeBlocks : kXuModeEightByte;
}

// Open and close.
int Initialize_DriverInterface(int slot, int waitMs, bool skipProtectCheck) {
    // Opens by index inside a tracked operation; a positive result means the slot is open.
    return tracked(0, opened, [&] { return openByIndex(slot, waitMs, skipProtectCheck); });
}
// Plain form: the same open on slot 0.
int Initialize_DriverInterface(int waitMs, bool skipProtectCheck) {
    return Initialize_DriverInterface(0, waitMs, skipProtectCheck);
}
int Initialize_DriverInterface2(const fw_wchar* devicePath, int compareLength, int waitMs,
                                bool skipProtectCheck) {
    // A null path is rejected inside the tracked lambda, so the argument failure belongs to this
    // operation's record.
    return tracked(0, opened, [&] {
        if (!devicePath) {
            fail(FC_FAIL_ARGUMENT);
            // -1 is never positive, so `opened` reports the call as failed and endOperation sees a
            // failure.
            return -1;
        }
        return openByPath(widePath(devicePath), compareLength, waitMs, skipProtectCheck);
    });
}
int Initialize_DriverInterface_Multi(const fw_wchar* devicePath, int compareLength, USBDeviceInfo* record,
                                     bool useRecord, int waitMs, bool skipProtectCheck) {
    // Same null-path handling as Initialize_DriverInterface2, and `record`/`useRecord` are passed
    // through untouched.
    return tracked(0, opened, [&] {
        if (!devicePath) {
            fail(FC_FAIL_ARGUMENT);
            return -1;
        }
        return openMulti(widePath(devicePath), compareLength, record, useRecord, waitMs, skipProtectCheck);
    });
}
// Closing is only guarded, not tracked, so it does not bracket an operation for the failure
// record.
bool UnInitialize_DriverInterface(int slot) {
    return guarded(false, [&] { return closeSlot(slot); });
}
bool UnInitialize_DriverInterface() {
    return UnInitialize_DriverInterface(0);
}
bool IsFilterDriverOk() {
    return guarded(false, [] { return isFilterDriverOk(); });
}
int GetISPDevList(USBDeviceInfo* list, int* count) {
    // The caller's int counter is handed on as an int32 pointer; the static_assert guarantees the
    // two have the same size.
    static_assert(sizeof(int) == sizeof(std::int32_t));
    return guarded(0, [&] { return gate::deviceList(list, reinterpret_cast<std::int32_t*>(count)); });
}
// Not guarded. The value goes through a 32-bit local, so the width of fw_ulong does not matter.
// `length` is left unchanged when getBypassLength fails.
bool GetBypassLength(int slot, fw_ulong& length) {
    std::uint32_t value = 0;
    if (!getBypassLength(slot, &value)) return false;
    length = value;
    return true;
}
bool GetBypassLength(fw_ulong* length) {
    // A null pointer fails without touching slot 0.
    return length && GetBypassLength(0, *length);
}
// Discovery.
bool GetDeviceList(fw_wchar* buffer, int maxCount, int stride, int* count) {
    // The caller's buffer is passed on as UTF-16 units; `maxCount`, `stride` and `count` go
    // through unchanged.
    return guarded(
        false, [&] { return getDeviceList(reinterpret_cast<char16_t*>(buffer), maxCount, stride, count); });
}
bool GetDevLocation(int slot, char* text) {
    return guarded(false, [&] { return getDevLocation(slot, text); });
}
bool GetDevLocation(char* text) {
    return GetDevLocation(0, text);
}

// Not guarded, unlike most reads here.
bool IsNewSensorTable(int slot) {
    return isNewSensorTable(slot);
}
bool IsNewSensorTable() {
    return isNewSensorTable(0);
}

// Registers and memory.
bool ProcWriteToASIC(int slot, unsigned short reg, unsigned char value) {
    return guarded(false, [&] { return writeRegister(slot, reg, value); });
}
bool ProcWriteToASIC(unsigned short reg, unsigned char value) {
    return ProcWriteToASIC(0, reg, value);
}
// Alias of ProcWriteToASIC on slot 0.
bool SetSpecReg(unsigned short reg, unsigned char value) {
    return ProcWriteToASIC(0, reg, value);
}
bool ProcReadFromASIC(int slot, unsigned short reg, unsigned char* value) {
    return guarded(false, [&] { return readRegister(slot, reg, value); });
}
bool ProcReadFromASIC(unsigned short reg, unsigned char* value) {
    return ProcReadFromASIC(0, reg, value);
}
// Alias of ProcReadFromASIC on slot 0.
bool GetSpecReg(unsigned short reg, unsigned char* value) {
    return ProcReadFromASIC(0, reg, value);
}
bool ReqToDriver(int slot, unsigned char command, unsigned int address, unsigned char* buffer,
                 fw_ulong length) {
    // Memory requests are tracked, so a failed transfer leaves its reason for
    // GetLastFailureReason.
    return tracked([&] { return reqToDriver(slot, command, address, buffer, length); });
}
bool ReqToDriver(unsigned char command, unsigned int address, unsigned char* buffer, fw_ulong length) {
    return ReqToDriver(0, command, address, buffer, length);
}
bool ReqToDriver2(int slot, unsigned char command, unsigned int address, unsigned char* buffer,
                  fw_ulong length) {
    return tracked([&] { return reqToDriver2(slot, command, address, buffer, length); });
}
bool ReqToDriver2(unsigned char command, unsigned int address, unsigned char* buffer, fw_ulong length) {
    return ReqToDriver2(0, command, address, buffer, length);
}
bool GetMemType(int slot, unsigned char* type) {
    return guarded(false, [&] { return getMemType(slot, type); });
}
bool GetMemType(unsigned char* type) {
    return GetMemType(0, type);
}
bool GetSectorTableAddr(int slot, unsigned short* address) {
    return guarded(false, [&] { return getSectorTableAddr(slot, address); });
}
bool GetSectorTableAddr(unsigned short* address) {
    return GetSectorTableAddr(0, address);
}
bool SetWriteDuplication(int slot, unsigned char a, unsigned short b) {
    return guarded(false, [&] { return setWriteDuplication(slot, a, b); });
}
bool SetWriteDuplication(unsigned char a, unsigned short b) {
    return SetWriteDuplication(0, a, b);
}
// Unguarded read of the progress value.
int GetProgress() {
    return getProgress();
}

// The image sensor and raw I2C, on slot 0.
bool ProcWriteToSensor(int slave, int address, int addressWidth, int value, int valueWidth) {
    return guarded(false, [&] { return writeSensor(slave, address, addressWidth, value, valueWidth); });
}
bool ProcReadFromSensor(int slave, int address, int addressWidth, unsigned short* value, int valueWidth) {
    return guarded(false, [&] { return readSensor(slave, address, addressWidth, value, valueWidth); });
}
bool ProcWriteToI2C(int slave, int code, const unsigned char* payload) {
    return guarded(false, [&] { return writeI2c(slave, code, payload); });
}
bool ProcReadFromI2C(int slave, int code, unsigned char* payload) {
    return guarded(false, [&] { return readI2c(slave, code, payload); });
}

// Device control.
int ResetDevice(int slot) {
    // An exception gives kResetFailed instead of false, since this export returns an int code.
    return guarded(kResetFailed, [&] { return resetDevice(slot); });
}
int ResetDevice() {
    return ResetDevice(0);
}
bool PullCpuRate(int slot, bool raise) {
    return guarded(false, [&] { return pullCpuRate(slot, raise); });
}
bool PullCpuRate(bool raise) {
    return PullCpuRate(0, raise);
}
bool SetCPURate(unsigned char rate) {
    // Both rate and clock setters act on slot 0 only.
    return guarded(false, [&] { return setCpuRate(0, rate); });
}
bool SetSerialFlashClock(unsigned char clock) {
    return guarded(false, [&] { return setSerialFlashClock(0, clock); });
}

// ROM signature and code version.
bool GetRomVersion(int slot, char* signature) {
    // The caller's char buffer receives the raw signature bytes through a byte-pointer cast.
    return guarded(false, [&] { return getRomVersion(slot, reinterpret_cast<std::uint8_t*>(signature)); });
}
bool GetRomVersion(char* signature) {
    return GetRomVersion(0, signature);
}
bool GetCodeVersion(int slot, unsigned char* text) {
    return guarded(false, [&] { return getCodeVersion(slot, text); });
}
bool GetCodeVersion(unsigned char* text) {
    return GetCodeVersion(0, text);
}

// Serial flash.
bool SF_WaitReady(int slot) {
    return guarded(false, [&] { return sfWaitReady(slot); });
}
bool SF_WaitReady() {
    return SF_WaitReady(0);
}
bool SF_CMDread_Status(int slot) {
    return guarded(false, [&] { return sfReadStatus(slot); });
}
bool SF_CMDread_Status() {
    return SF_CMDread_Status(0);
}
bool GetSFStatus(int slot, unsigned char* status) {
    return guarded(false, [&] { return getSfStatus(slot, status); });
}
bool GetSFStatus(unsigned char* status) {
    return GetSFStatus(0, status);
}
bool GetSFSize(int slot, fw_ulong* size, fw_ulong* sectorSize) {
    // Either output may be null and is then skipped. Both non-null outputs are written even when
    // getSfSize fails, with whatever it left in the locals, which start at 0.
    return guarded(false, [&] {
        std::uint32_t bytes = 0, sector = 0;
        const bool ok = getSfSize(slot, &bytes, &sector);
        if (size) *size = bytes;
        if (sectorSize) *sectorSize = sector;
        return ok;
    });
}
bool GetSFSize(fw_ulong* size, fw_ulong* sectorSize) {
    return GetSFSize(0, size, sectorSize);
}
bool GetSFByteSize(fw_ulong* size) {
    // A null `size` is rejected inside the bracket with an argument reason. Otherwise `*size` is
    // written whether or not getSfByteSize succeeded.
    return tracked([&] {
        std::uint32_t bytes = 0;
        if (!size) return fail(FC_FAIL_ARGUMENT);
        const bool ok = getSfByteSize(0, &bytes);
        *size = bytes;
        return ok;
    });
}
bool EraseSF(int slot, fw_ulong* protectedOut) {
    return tracked([&] {
        // The flash phase is set to partial before the erase starts, so a failure inside the erase
        // is recorded against that phase.
        flashPhase(FC_FLASH_PARTIAL);
        std::uint32_t latched = 0;
        // The latch variable is passed only when the caller wants it.
        const bool ok = eraseSf(slot, protectedOut ? &latched : nullptr);
        // The caller's value is written only when something was latched. Example: latched stays 0,
        // so `*protectedOut` keeps whatever the caller put there.
        if (protectedOut && latched) *protectedOut = latched;
        return ok;
    });
}
bool EraseSF(fw_ulong* protectedOut) {
    return EraseSF(0, protectedOut);
}
bool SectorEraseSF(int slot, unsigned char sector, fw_ulong* protectedOut) {
    return tracked([&] {
        // Same phase, latch and write-back rules as EraseSF, for a single sector.
        flashPhase(FC_FLASH_PARTIAL);
        std::uint32_t latched = 0;
        const bool ok = sectorEraseSf(slot, sector, protectedOut ? &latched : nullptr);
        if (protectedOut && latched) *protectedOut = latched;
        return ok;
    });
}
bool SectorEraseSF(unsigned char sector, fw_ulong* protectedOut) {
    return SectorEraseSF(0, sector, protectedOut);
}
int GetFlashType(int slot) {
    // -1 on exception, matching the int result.
    return guarded(-1, [&] { return getFlashType(slot); });
}
int GetFlashType() {
    return GetFlashType(0);
}
bool SetFlashType(int slot, int type) {
    return guarded(false, [&] { return setFlashType(slot, type); });
}
bool SetFlashType(int type) {
    return SetFlashType(0, type);
}
bool GetFlashIdBytes(unsigned char* record) {
    return guarded(false, [&] {
        // Fails when `record` is null or slot 0 is not open.
        if (!record || !slotOpen(0)) return false;
        const FlashIdBytes& id = state().ctx.flashId;
        // Six-byte layout: manufacturer, id1, id2, then row, command set and type code, each
        // narrowed to one byte.
        const unsigned char bytes[6] = {id.manufacturer,
                                        id.id1,
                                        id.id2,
                                        static_cast<unsigned char>(id.row),
                                        static_cast<unsigned char>(id.commandSet),
                                        static_cast<unsigned char>(id.typeCode)};
        std::copy(std::begin(bytes), std::end(bytes), record);
        return true;
    });
}

// Parameter-table locators.
namespace {

// No null checks here; each caller checks all three pointers before calling.
void storeLocation(const ParaTableLocation& l, fw_ulong* start, fw_ulong* end, fw_ulong* crcBlock) {
    *start = l.start;
    *end = l.end;
    *crcBlock = l.crcBlock;
}

// Copies the first `count` locations into the parallel arrays, which must have room for that many
// entries. It always succeeds, which lets it end an `&&` chain.
bool storeLocations(const ParaTableLocation* l, std::uint32_t count, fw_ulong* starts, fw_ulong* ends,
                    fw_ulong* crcBlocks, fw_ulong* countOut) {
    for (std::uint32_t k = 0; k < count; ++k)
        storeLocation(l[k], starts + k, ends + k, crcBlocks + k);
    *countOut = count;
    return true;
}

} // namespace

bool GetParaTableAndCRCAddrFromBinFile(fw_ulong* start, fw_ulong* end, fw_ulong* crcBlock,
                                       unsigned char* image, fw_ulong length) {
    // Null outputs fail before the guard, so no failure reason is set.
    if (!start || !end || !crcBlock) return false;
    return guarded(false, [&] {
        ParaTableLocation l;
        // The outputs are left untouched when no table is found.
        if (!locateImageParaTable(image, length, l)) return false;
        storeLocation(l, start, end, crcBlock);
        return true;
    });
}
bool GetParaTablesAndCRCAddrsFromBinFile(fw_ulong* starts, fw_ulong* ends, fw_ulong* crcBlocks,
                                         unsigned char* image, fw_ulong length, fw_ulong* count) {
    // All four outputs are checked before anything is located.
    if (!starts || !ends || !crcBlocks || !count) return false;
    return guarded(false, [&] {
        // A local array of kMaxParaTables entries receives the locator's results; `n` says how
        // many it filled.
        ParaTableLocation l[kMaxParaTables];
        std::uint32_t n = 0;
        return locateImageParaTables(image, length, l, n) &&
               storeLocations(l, n, starts, ends, crcBlocks, count);
    });
}
bool GetParaTableAndCRCAddrFromDevice(fw_ulong* start, fw_ulong* end, fw_ulong* crcBlock) {
    // Same null checks as the image form, for the table read from the device.
    if (!start || !end || !crcBlock) return false;
    return guarded(false, [&] {
        ParaTableLocation l;
        if (!locateDeviceParaTable(l)) return false;
        storeLocation(l, start, end, crcBlock);
        return true;
    });
}
bool GetParaTablesAndCRCAddrsFromDevice(fw_ulong* starts, fw_ulong* ends, fw_ulong* crcBlocks,
                                        fw_ulong* count) {
    if (!starts || !ends || !crcBlocks || !count) return false;
    return guarded(false, [&] {
        ParaTableLocation l[kMaxParaTables];
        std::uint32_t n = 0;
        // The caller's arrays and count are written only when the device locator succeeds.
        return locateDeviceParaTables(l, n) && storeLocations(l, n, starts, ends, crcBlocks, count);
    });
}

// Write protection.
bool SetWriteProtect(int slot, bool protect, unsigned short& gpioRegister, unsigned char& wpConfig,
                     fw_ulong* protectedOut) {
    return tracked([&] {
        std::uint32_t latched = 0;
        // The GPIO register goes through a 16-bit local, which is copied back even when
        // setWriteProtect fails. If it throws, the copy-back is skipped and the caller's value is
        // unchanged.
        std::uint16_t gpio = gpioRegister;
        // `wpConfig` is passed by reference and may be updated directly by setWriteProtect.
        const bool ok = setWriteProtect(slot, protect, gpio, wpConfig, protectedOut ? &latched : nullptr);
        gpioRegister = gpio;
        // The latched value is written only when it is nonzero, as in the erase exports.
        if (protectedOut && latched) *protectedOut = latched;
        return ok;
    });
}
bool SetWriteProtect(bool protect, unsigned short* gpioRegister, unsigned char* wpConfig,
                     fw_ulong* protectedOut) {
    // Null pointers fail before any slot-0 work and record no reason.
    if (!gpioRegister || !wpConfig) return false;
    return SetWriteProtect(0, protect, *gpioRegister, *wpConfig, protectedOut);
}
bool QUELT_GetWPAddrBinFile(const unsigned char* image, fw_ulong length, fw_ulong* address) {
    // `address` is written only when the image yields a configuration address.
    if (!address) return false;
    return guarded(false, [&] {
        std::uint32_t a = 0;
        if (!wpConfigAddressOfImage(image, length, a)) return false;
        *address = a;
        return true;
    });
}
bool QUELT_GetWPAddrDevice(fw_ulong* address) {
    if (!address) return false;
    return guarded(false, [&] {
        std::uint32_t a = 0;
        if (!wpConfigAddressOfDevice(a)) return false;
        *address = a;
        return true;
    });
}

// Burn engine.
namespace {

// The slot of a kind the 8-bit exports take (0 to 2).
const StringSlotPlace* narrowKind(unsigned short kind) {
    // Kinds at or above kNarrowKinds are rejected and the argument reason is recorded.
    if (kind < kNarrowKinds) return slotOfKind(kind);
    fail(FC_FAIL_ARGUMENT);
    return nullptr;
}

bool burn(unsigned char* image, fw_ulong length, const char16_t* text, fw_ulong count, unsigned short kind,
          fw_ulong* protectedOut) {
    // The latch pointer is passed only when the caller asked for one.
    std::uint32_t latched = 0;
    const bool ok = burnImage(image, length, text, count, kind, protectedOut ? &latched : nullptr);
    // The caller's value is written only when something was latched.
    if (protectedOut && latched) *protectedOut = latched;
    return ok;
}

} // namespace

bool BurnBinFileAndStringToDevice(unsigned char* image, fw_ulong length, const char* text,
                                  fw_ulong textLength, unsigned short kind, fw_ulong* protectedOut) {
    return tracked([&] {
        // The kind is looked at only when there is a string to stamp.
        std::u16string wide;
        // With `textLength` 0 neither check runs, so any kind value passes.
        if (textLength != 0 && (!narrowKind(kind) || !widen(text, textLength, wide))) return false;
        // With `textLength` 0, `wide` is empty and burnImage gets an empty buffer and a count of
        // 0.
        return burn(image, length, wide.data(), textLength, kind, protectedOut);
    });
}
bool BurnBinFileAndStringToDeviceW(unsigned char* image, fw_ulong length, const fw_wchar* text,
                                   fw_ulong count, unsigned short kind, fw_ulong* protectedOut) {
    return tracked([&] {
        // A null text and an empty text fail with different reasons, argument and string. Unlike
        // the 8-bit form, an empty string is an error here.
        if (!text) return fail(FC_FAIL_ARGUMENT);
        if (count == 0) return fail(FC_FAIL_STRING);
        return burn(image, length, units(text), count, kind, protectedOut);
    });
}
bool BurstDevice() {
    return guarded(false, [] { return burstDevice(); });
}
bool QUELT_IsFWEmpty() {
    // An exception reports the firmware as empty, since `true` is the error value here.
    return guarded(true, [] { return isFirmwareEmpty(); });
}
bool EraseDeviceFW() {
    return tracked([] { return eraseDeviceFirmware(); });
}
void GetBurnPercent(int* percent) {
    // A null pointer is ignored.
    if (percent) *percent = burnPercent();
}

// Calibration data: the patterns of an image's calibration region, the camera's block kept across a burn,
// and the register capture of the older controllers.
bool QUELT_CheckCalibrationStartAddr(unsigned char* image, fw_ulong offset) {
    return guarded(false, [&] { return checkImageCalibrationPattern(image, offset, kCalibStartPattern); });
}
bool QUELT_CheckCalibrationEndAddr(unsigned char* image, fw_ulong offset) {
    return guarded(false, [&] { return checkImageCalibrationPattern(image, offset, kCalibEndPattern); });
}
fw_ulong QUELT_GetCalibrationStartAddrFromBinFile(unsigned char* image) {
    // An exception gives 0.
    return guarded(fw_ulong{0},
                   [&] { return fw_ulong{findImageCalibrationPattern(image, kCalibStartPattern)}; });
}
fw_ulong QUELT_GetCalibrationEndAddrFromBinFile(unsigned char* image) {
    return guarded(fw_ulong{0},
                   [&] { return fw_ulong{findImageCalibrationPattern(image, kCalibEndPattern)}; });
}
bool QUELT_ReserveCalibration(unsigned char* image, fw_ulong length, fw_ulong* imageStart, fw_ulong* imageEnd,
                              fw_ulong* deviceStart, fw_ulong* deviceEnd, fw_ulong chunk) {
    // All four positions are in/out values and must be non-null.
    if (!imageStart || !imageEnd || !deviceStart || !deviceEnd) return false;
    // The caller's values are narrowed to 32 bits before reserveCalibration sees them.
    CalibrationPositions positions{
        static_cast<std::uint32_t>(*imageStart), static_cast<std::uint32_t>(*imageEnd),
        static_cast<std::uint32_t>(*deviceStart), static_cast<std::uint32_t>(*deviceEnd)};
    // The positions are copied back to the caller below whether the call succeeds, fails or
    // throws.
    const bool ok = guarded(false, [&] { return reserveCalibration(image, length, positions, chunk); });
    *imageStart = positions.imageStart;
    *imageEnd = positions.imageEnd;
    *deviceStart = positions.deviceStart;
    *deviceEnd = positions.deviceEnd;
    return ok;
}
bool ProcessLCParam(int slot, unsigned char* table) {
    return guarded(false, [&] { return processLcParam(slot, table); });
}
bool ProcessLCParam(unsigned char* table) {
    return ProcessLCParam(0, table);
}

// One-time-programmable memory of family 10 cameras, on slot 0.
bool IsOTPMode(int slot) {
    return guarded(false, [&] { return otp::isOtpMode(slot); });
}
bool IsOTPMode() {
    return IsOTPMode(0);
}
int SetOTPVerifyRead() {
    // An exception yields otp::kNotReady, as an int.
    return guarded(int{otp::kNotReady}, [] { return otp::setVerifyRead(); });
}
int OTPGetStatus(char* status, int* freeBytes) {
    // Unguarded: forwarded directly.
    return otp::getStatus(status, freeBytes);
}
bool OTPGetFreeSize(int* freeBytes) {
    return guarded(false, [&] { return otp::getFreeSize(freeBytes); });
}
void GetOTPReport(int* report) {
    if (report) otp::report(report);
}
int GetOTPBurnPercent(int* percent) {
    // The value is both returned and, when `percent` is non-null, stored there.
    const int value = otp::burnPercent();
    if (percent) *percent = value;
    return value;
}
bool OTPWrite(unsigned address, unsigned char* data, unsigned length, unsigned* result) {
    return tracked([&] {
        std::uint32_t code = 0;
        // `*result` receives the OTP code on success as well as on failure.
        const bool ok = otp::otpWrite(address, data, length, &code);
        if (result) *result = code;
        // On failure, the OTP code itself becomes the recorded reason, and the lambda returns what
        // `fail` returns.
        return ok || fail(static_cast<int>(code));
    });
}
bool OTPCheckData() {
    return guarded(false, [] { return otp::checkData(); });
}
bool OTPDumpSpareData(unsigned char* buffer, int address, int length) {
    return guarded(false, [&] { return otp::dumpSpareData(buffer, address, length); });
}
int GetRemapTab(int* count, int* codeEnd, unsigned char* targets, bool reload) {
    // -1 on exception.
    return guarded(-1, [&] { return otp::remapTable(count, codeEnd, targets, reload); });
}
void SetOTPDefectTest(bool enable, int count, const int* bits) {
    otp::setDefectTest(enable, count, bits);
}
void OTP_SetRemappingcoverBISR(bool on) {
    otp::setRemapCoverBisr(on);
}
void OTP_SetSpecialRead(bool on) {
    otp::setSpecialRead(on);
}
void OTP_FPGA_SetMode(int mode) {
    otp::setFpgaMode(mode);
}
void OTP_FPGA_SetEP(int mode, bool enable1, unsigned bit1, bool enable2, unsigned bit2, bool enable3,
                    unsigned bit3) {
    otp::setErrorPoints(mode, enable1, bit1, enable2, bit2, enable3, bit3);
}
void OTP_FPGA_GetEP_Status(int* status1, int* status2, int* status3) {
    otp::errorPointStatus(status1, status2, status3);
}

// Strings and USB identifiers: in an image in memory, in the flash of slot 0, and as reported to the host.
namespace {

bool imageString(const unsigned char* image, fw_ulong length, StringSlotPlace place, char* text,
                 fw_ulong capacity) {
    return tracked([&] {
        std::u16string stored;
        // Checked inside the bracket, so a null text or zero capacity records an argument reason
        // for this operation.
        if (!text || capacity == 0) return fail(FC_FAIL_ARGUMENT);
        return getImageString(image, length, place, stored) && copyNarrow(stored, text, capacity);
    });
}
bool setImageStringGuarded(const char* text, fw_ulong textLength, unsigned char* image, fw_ulong length,
                           StringSlotPlace place) {
    return tracked([&] {
        std::u16string wide;
        // `textLength` is passed on as the unit count of the widened text.
        return widen(text, textLength, wide) && setImageString(wide.data(), textLength, image, length, place);
    });
}
bool imageId(const unsigned char* image, fw_ulong length, std::uint32_t offset, unsigned short* value) {
    // A null `value` fails before the guard, so no reason is recorded.
    if (!value) return false;
    return guarded(false, [&] { return getImageId(image, length, offset, *value); });
}
bool setImageIdGuarded(unsigned short value, unsigned char* image, fw_ulong length, std::uint32_t offset) {
    return guarded(false, [&] { return setImageId(value, image, length, offset); });
}
// The device-side counterpart of imageString, with the same checks inside the bracket.
bool deviceString(StringSlotPlace place, char* text, fw_ulong capacity) {
    return tracked([&] {
        std::u16string stored;
        if (!text || capacity == 0) return fail(FC_FAIL_ARGUMENT);
        return getDeviceString(place, stored) && copyNarrow(stored, text, capacity);
    });
}
bool patch(const char16_t* text, fw_ulong count, StringSlotPlace place, fw_ulong* protectedOut) {
    std::uint32_t latched = 0;
    // Latch pattern as in `burn`: the caller's value is written only when something was latched.
    const bool ok = patchDeviceString(text, count, place, protectedOut ? &latched : nullptr);
    if (protectedOut && latched) *protectedOut = latched;
    return ok;
}
bool patchDeviceStringGuarded(const char* text, fw_ulong textLength, StringSlotPlace place,
                              fw_ulong* protectedOut) {
    return tracked([&] {
        std::u16string wide;
        return widen(text, textLength, wide) && patch(wide.data(), textLength, place, protectedOut);
    });
}
const StringSlotPlace* anyKind(unsigned short kind) {
    // Accepts any kind slotOfKind knows, unlike narrowKind, which limits the range first.
    const StringSlotPlace* place = slotOfKind(kind);
    if (!place) fail(FC_FAIL_ARGUMENT);
    return place;
}
bool deviceId(std::uint32_t offset, unsigned short* value) {
    // A null `value` fails before the guard, with no recorded reason.
    if (!value) return false;
    return guarded(false, [&] { return getDeviceId(offset, *value); });
}
bool reportedString(ReportedString which, char* text, fw_ulong capacity) {
    // Values reported by the host are guarded but not tracked.
    return guarded(false, [&] { return getReportedString(which, text, capacity); });
}
bool reportedId(ReportedId which, unsigned short* value) {
    return guarded(false, [&] { return getReportedId(which, value); });
}

} // namespace

bool QUELT_GetProductBinFile(const unsigned char* image, fw_ulong length, char* text, fw_ulong capacity) {
    // Each image string getter differs only in the string slot passed to imageString.
    return imageString(image, length, kProductSlot, text, capacity);
}
bool QUELT_GetManufacturerBinFile(const unsigned char* image, fw_ulong length, char* text,
                                  fw_ulong capacity) {
    return imageString(image, length, kManufacturerSlot, text, capacity);
}
bool QUELT_GetSerialNumberBinFile(const unsigned char* image, fw_ulong length, char* text,
                                  fw_ulong capacity) {
    return imageString(image, length, kSerialNumberSlot, text, capacity);
}
bool QUELT_GetInterfaceBinFile(const unsigned char* image, fw_ulong length, char* text, fw_ulong capacity) {
    return imageString(image, length, kInterfaceSlot, text, capacity);
}
bool QUELT_GetManufacturerNoCRCProtectBinFile(const unsigned char* image, fw_ulong length, char* text,
                                              fw_ulong capacity) {
    return imageString(image, length, kPlainManufacturerSlot, text, capacity);
}
// Each image string setter widens the 8-bit text first, then stores it in the given slot.
bool QUELT_SetProductBinFile(const char* text, fw_ulong textLength, unsigned char* image, fw_ulong length) {
    return setImageStringGuarded(text, textLength, image, length, kProductSlot);
}
bool QUELT_SetManufacturerBinFile(const char* text, fw_ulong textLength, unsigned char* image,
                                  fw_ulong length) {
    return setImageStringGuarded(text, textLength, image, length, kManufacturerSlot);
}
bool QUELT_SetSerialNumberBinFile(const char* text, fw_ulong textLength, unsigned char* image,
                                  fw_ulong length) {
    return setImageStringGuarded(text, textLength, image, length, kSerialNumberSlot);
}
bool QUELT_SetInterfaceBinFile(const char* text, fw_ulong textLength, unsigned char* image, fw_ulong length) {
    return setImageStringGuarded(text, textLength, image, length, kInterfaceSlot);
}
bool QUELT_SetManufacturerNoCRCProtectBinFile(const char* text, fw_ulong textLength, unsigned char* image,
                                              fw_ulong length) {
    return setImageStringGuarded(text, textLength, image, length, kPlainManufacturerSlot);
}
bool QUELT_GetVIDBinFile(const unsigned char* image, fw_ulong length, unsigned short* value) {
    return imageId(image, length, kVendorIdOffset, value);
}
bool QUELT_GetPIDBinFile(const unsigned char* image, fw_ulong length, unsigned short* value) {
    return imageId(image, length, kProductIdOffset, value);
}
bool QUELT_GetBCDBinFile(const unsigned char* image, fw_ulong length, unsigned short* value) {
    return imageId(image, length, kDeviceReleaseOffset, value);
}
bool QUELT_SetVIDBinFile(unsigned short value, unsigned char* image, fw_ulong length) {
    return setImageIdGuarded(value, image, length, kVendorIdOffset);
}
bool QUELT_SetPIDBinFile(unsigned short value, unsigned char* image, fw_ulong length) {
    return setImageIdGuarded(value, image, length, kProductIdOffset);
}
bool QUELT_SetBCDBinFile(unsigned short value, unsigned char* image, fw_ulong length) {
    return setImageIdGuarded(value, image, length, kDeviceReleaseOffset);
}

// The device string getters read from the flash of slot 0 through deviceString.
bool QUELT_GetProduct(char* text, fw_ulong capacity) {
    return deviceString(kProductSlot, text, capacity);
}
bool QUELT_GetManufacturer(char* text, fw_ulong capacity) {
    return deviceString(kManufacturerSlot, text, capacity);
}
bool QUELT_GetSerialNumber(char* text, fw_ulong capacity) {
    return deviceString(kSerialNumberSlot, text, capacity);
}
bool QUELT_GetInterface(char* text, fw_ulong capacity) {
    return deviceString(kInterfaceSlot, text, capacity);
}
bool QUELT_GetManufacturerNoCRCProtect(char* text, fw_ulong capacity) {
    return deviceString(kPlainManufacturerSlot, text, capacity);
}
// Device string setters patch the flash and report any latched protection through `protectedOut`.
bool QUELT_SetManufacturer(const char* text, fw_ulong textLength, fw_ulong* protectedOut) {
    return patchDeviceStringGuarded(text, textLength, kManufacturerSlot, protectedOut);
}
bool QUELT_SetSerialNumber(const char* text, fw_ulong textLength, fw_ulong* protectedOut) {
    return patchDeviceStringGuarded(text, textLength, kSerialNumberSlot, protectedOut);
}
bool QUELT_SetManufacturerNoCRCProtect(const char* text, fw_ulong textLength, fw_ulong* protectedOut) {
    return patchDeviceStringGuarded(text, textLength, kPlainManufacturerSlot, protectedOut);
}
// Each ID getter reads the value at the given descriptor offset from the device.
bool QUELT_GetVID(unsigned short* value) {
    return deviceId(kVendorIdOffset, value);
}
bool QUELT_GetPID(unsigned short* value) {
    return deviceId(kProductIdOffset, value);
}
bool QUELT_GetBCD(unsigned short* value) {
    return deviceId(kDeviceReleaseOffset, value);
}
bool ReadSerialNumberFromDevice(char* text, fw_ulong capacity, unsigned short kind) {
    // A kind out of the narrow range records an argument reason outside any tracked bracket and
    // fails before deviceString runs.
    const StringSlotPlace* place = narrowKind(kind);
    return place && deviceString(*place, text, capacity);
}
bool WriteSerialNumberToDevice(const char* text, fw_ulong textLength, unsigned short kind,
                               fw_ulong* protectedOut) {
    // Same kind check as the read, then the 8-bit text is widened and patched.
    const StringSlotPlace* place = narrowKind(kind);
    return place && patchDeviceStringGuarded(text, textLength, *place, protectedOut);
}
int IsSerialNumberSameWithDevice(const unsigned char* image, fw_ulong length, unsigned short kind) {
    // Any negative result counts as a failure, including the -1 on exception; 0 and positive
    // answers count as successes.
    return tracked(
        -1, [](int same) { return same >= 0; },
        [&] { return isSerialNumberSameWithDevice(image, length, kind); });
}

// Strings in UTF-16 units.
bool QUELT_SetStringBinFileW(unsigned short kind, const fw_wchar* text, fw_ulong count, unsigned char* image,
                             fw_ulong length) {
    return tracked([&] {
        // The kind is checked before the count, so a bad kind reports an argument reason even when
        // `count` is also 0.
        const StringSlotPlace* place = anyKind(kind);
        if (!place) return false;
        if (count == 0) return fail(FC_FAIL_STRING);
        return setImageString(units(text), count, image, length, *place);
    });
}
bool QUELT_GetStringBinFileW(unsigned short kind, const unsigned char* image, fw_ulong length, fw_wchar* text,
                             fw_ulong capacity, fw_ulong* count) {
    return tracked([&] {
        // The kind is looked up before the null-count check, so a bad kind records its argument
        // reason first. The lookup's failure is acted on only after `count` has been checked.
        const StringSlotPlace* place = anyKind(kind);
        std::u16string stored;
        std::uint32_t n = 0;
        if (!count) return fail(FC_FAIL_ARGUMENT);
        if (!place || !getImageString(image, length, *place, stored) ||
            !copyUnits(stored, units(text), capacity, &n))
            return false;
        *count = n;
        return true;
    });
}
bool WriteSerialNumberToDeviceW(const fw_wchar* text, fw_ulong count, unsigned short kind,
                                fw_ulong* protectedOut) {
    return tracked([&] {
        // Same order as the image setter: kind first, then an empty string fails with the string
        // reason.
        const StringSlotPlace* place = anyKind(kind);
        if (!place) return false;
        if (count == 0) return fail(FC_FAIL_STRING);
        return patch(units(text), count, *place, protectedOut);
    });
}
bool ReadSerialNumberFromDeviceW(fw_wchar* text, fw_ulong capacity, fw_ulong* count, unsigned short kind) {
    return tracked([&] {
        const StringSlotPlace* place = anyKind(kind);
        std::u16string stored;
        std::uint32_t n = 0;
        if (!count) return fail(FC_FAIL_ARGUMENT);
        // `*count` is written only after the device string has been read and copied.
        if (!place || !getDeviceString(*place, stored) || !copyUnits(stored, units(text), capacity, &n))
            return false;
        *count = n;
        return true;
    });
}

// The reason of the calling thread's last failure.
int GetLastFailureReason(unsigned int* address, int* flashState, char* text, int textSize) {
    // Not guarded, and each output pointer is optional.
    const FailureRecord& record = lastFailure();
    if (address) *address = record.address;
    if (flashState) *flashState = record.flashState;
    if (text && textSize > 0) {
        const char* fixed = failureText(record.code);
        // The copy leaves room for the terminator. Example: a 20-character text with `textSize` 8
        // copies 7 characters and puts '\0' at index 7; with `textSize` 1 only the terminator is
        // written.
        const std::size_t n = std::min(std::strlen(fixed), static_cast<std::size_t>(textSize - 1));
        std::copy_n(fixed, n, text);
        text[n] = '\0';
    }
    // The code is returned whether or not any output was requested.
    return record.code;
}
bool QUELT_ReserveManufacturer(unsigned char* image, fw_ulong length) {
    // Both reserve exports differ only in the slot kept from the device in the image.
    return tracked([&] { return reserveDeviceString(image, length, kManufacturerSlot); });
}
bool QUELT_ReserveSerialNumber(unsigned char* image, fw_ulong length) {
    return tracked([&] { return reserveDeviceString(image, length, kSerialNumberSlot); });
}

bool QUELT_GetProductDevDesc(char* text, fw_ulong capacity) {
    // Reported strings and IDs come from what the host was told by the device, through
    // reportedString and reportedId.
    return reportedString(ReportedString::Product, text, capacity);
}
bool QUELT_GetManufacturerDevDesc(char* text, fw_ulong capacity) {
    return reportedString(ReportedString::Manufacturer, text, capacity);
}
bool QUELT_GetSerialNumberDevDesc(char* text, fw_ulong capacity) {
    return reportedString(ReportedString::SerialNumber, text, capacity);
}
bool QUELT_GetVIDDevDesc(unsigned short* value) {
    return reportedId(ReportedId::Vendor, value);
}
bool QUELT_GetPIDDevDesc(unsigned short* value) {
    return reportedId(ReportedId::Product, value);
}
bool QUELT_GetBCDDevDesc(unsigned short* value) {
    return reportedId(ReportedId::DeviceRelease, value);
}
