/*
 * Implements the C exports flashkit calls, all backed by one process-wide FlashcoreStub that
 * flashcoreStub() hands to tests. Each export first appends "Name(args)" to calls through record,
 * then answers from fields the test preset. Register reads and writes go through the registers map
 * and its failure lists. The open stores the path and record path it received, and most bool
 * operations return record's verdict, which operationResult and failingCall control. Several
 * exports ignore that verdict and answer from their own field, so failingCall affects only the
 * exports that return record's result.
 */
#include "flashcore_stub.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// A function-local static, so every export and flashcoreStub() see the same object, built on first
// use.
FlashcoreStub& stub() {
    static FlashcoreStub instance;
    return instance;
}

// Formats the arguments as comma-separated decimals: {4660, 86} gives "4660, 86" and an empty list
// gives an empty string. Bools arrive here as 0 or 1.
std::string args(std::initializer_list<long long> values) {
    std::string text;
    for (long long v : values)
        text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

// The call is appended before the answer is decided, so a failing call still shows in calls. The
// answer is false when operationResult is false or when failingCall names this export.
bool record(const char* name, std::initializer_list<long long> values = {}) {
    stub().calls.push_back(std::string(name) + "(" + args(values) + ")");
    return stub().operationResult && stub().failingCall != name;
}

// A linear search; the failure vectors are never changed by the exports, so a listed register
// fails every access to it, not only the first.
bool listed(const std::vector<unsigned short>& regs, unsigned short reg) {
    return std::find(regs.begin(), regs.end(), reg) != regs.end();
}

} // namespace

extern "C" {

FW_EXPORT FlashcoreStub* flashcoreStub() {
    return &stub();
}

FW_EXPORT int EnableModeXU6(bool enable) {
    record("EnableModeXU6", {enable});
    // The answer is fixed by enable and not configurable: 3 for true, 2 for false.
    return enable ? 3 : 2;
}
FW_EXPORT int GetISPDevList(USBDeviceInfo* list, int* count) {
    record("GetISPDevList");
    const auto& devices = stub().ispDevices;
    // Copies every preset record into the caller's list and reports their count; the answer is
    // always 1.
    std::copy(devices.begin(), devices.end(), list);
    *count = static_cast<int>(devices.size());
    return 1;
}
// The parameter named record hides the file's record function, which is why the call below is
// qualified with ::. For example, kOpen in the frame tests is this call with compareLength 260,
// useRecord 0, waitMs 1500 and skipProtectCheck 0.
FW_EXPORT int Initialize_DriverInterface_Multi(const char16_t* path, int compareLength, USBDeviceInfo* record,
                                               bool useRecord, int waitMs, bool skipProtectCheck) {
    ::record("Initialize_DriverInterface_Multi", {compareLength, useRecord, waitMs, skipProtectCheck});
    stub().openedPath = path;
    // The record's path is stored only when useRecord is set, otherwise an empty string, which
    // lets tests see that no record matched.
    stub().openedRecordPath = useRecord ? record->devicePath : "";
    // initializeResult defaults to 2, which the frame tests treat as a successful open.
    return stub().initializeResult;
}
FW_EXPORT bool UnInitialize_DriverInterface() {
    return record("UnInitialize_DriverInterface");
}
FW_EXPORT bool GetDeviceList(char16_t* buffer, int maxCount, int stride, int* count) {
    record("GetDeviceList", {maxCount, stride});
    // The 22 bytes are the literal's eleven UTF-16 characters without its terminator. The count is
    // always 1, while the answer follows operationResult.
    std::memcpy(buffer, u"\\\\?\\usb#one", 22);
    *count = 1;
    return stub().operationResult;
}
FW_EXPORT bool ProcWriteToASIC(unsigned short reg, unsigned char value) {
    record("ProcWriteToASIC", {reg, value});
    if (listed(stub().failingRegisterWrites, reg)) return false;
    // Successful writes land in registers, so a later ProcReadFromASIC of the same register
    // returns the written value.
    stub().registers[reg] = value;
    return true;
}
FW_EXPORT bool ProcReadFromASIC(unsigned short reg, unsigned char* value) {
    record("ProcReadFromASIC", {reg});
    // A register that is not listed is read through operator[], so one never set reads 0 and gains
    // an entry.
    if (listed(stub().failingRegisterReads, reg)) return false;
    *value = stub().registers[reg];
    return true;
}
FW_EXPORT bool GetRomVersion(char* signature) {
    // The signature is copied before record runs, so the caller gets it even when the call is made
    // to fail.
    std::copy(stub().romSignature.begin(), stub().romSignature.end(), signature);
    return record("GetRomVersion");
}
FW_EXPORT int ResetDevice() {
    record("ResetDevice");
    return stub().resetResult;
}
FW_EXPORT bool BurnBinFileAndStringToDevice(unsigned char*, std::uint32_t length, const char*,
                                            std::uint32_t textLength, unsigned short kind, std::uint32_t*) {
    return record("BurnBinFileAndStringToDevice", {length, textLength, kind});
}
FW_EXPORT bool WriteSerialNumberToDevice(const char*, std::uint32_t textLength, unsigned short kind,
                                         std::uint32_t*) {
    return record("WriteSerialNumberToDevice", {textLength, kind});
}
FW_EXPORT bool QUELT_GetManufacturerDevDesc(char*, std::uint32_t capacity) {
    return record("QUELT_GetManufacturerDevDesc", {capacity});
}
FW_EXPORT bool QUELT_GetSerialNumberDevDesc(char*, std::uint32_t capacity) {
    return record("QUELT_GetSerialNumberDevDesc", {capacity});
}

// The address is written before the verdict, so a lookup made to fail still hands back wpAddress;
// the erase test relies on this when the read goes to address 0.
FW_EXPORT bool QUELT_GetWPAddrDevice(std::uint32_t* address) {
    *address = stub().wpAddress;
    return record("QUELT_GetWPAddrDevice");
}
FW_EXPORT bool ReqToDriver(unsigned char command, unsigned int address, unsigned char* buffer,
                           std::uint32_t length) {
    // Only a one-byte request with command 7 is answered. 0x1B is 27, the wpConfig value the erase
    // test then expects SetWriteProtect to receive.
    if (command == 7 && length == 1) buffer[0] = 0x1B; // the write-protect configuration byte
    return record("ReqToDriver", {command, address, length});
}
FW_EXPORT bool SetWriteProtect(bool protect, unsigned short* gpioRegister, unsigned char* wpConfig,
                               std::uint32_t*) {
    // Both pointers are dereferenced, so the logged arguments are the values flashkit passes in,
    // e.g. "SetWriteProtect(0, 65535, 27)".
    return record("SetWriteProtect", {protect, *gpioRegister, *wpConfig});
}
FW_EXPORT bool EraseSF(std::uint32_t*) {
    return record("EraseSF");
}

} // extern "C"
