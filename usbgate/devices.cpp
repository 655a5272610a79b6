/*
 * Finds, opens and closes the filter driver's instances. For each instance number, the code builds
 * its interface class GUID, probes the host's device-interface list for a present interface that
 * can be opened, and then opens the instance's numbered device object by name. The probe and the
 * open talk through gate(): openFilterInstance sets currentInstance and clears devicePath before
 * probing, and the probe copies each interface path it reads into devicePath. These two helpers
 * take no lock, so the exports here hold the gate lock around them. closeDevice hands the handle
 * to the interrupt code before closing it.
 */
#include "usbgate/devices.h"

#include "platform/bytes.h"
#include "platform/host.h"
#include "usbgate/debug_output.h"
#include "usbgate/gate_state.h"
#include "usbgate/instance_table.h"
#include "usbgate/interrupts.h"
#include "usbgate/requests.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace usbgate {

namespace {

// Every open asks for read and write access and shares read and write, so other opens of the same
// device are not refused.
constexpr std::uint32_t kAccess = platform::kGenericRead | platform::kGenericWrite;
constexpr std::uint32_t kShare = platform::kFileShareRead | platform::kFileShareWrite;

// The numbered device object name is the fixed prefix followed by n in decimal; 40 bytes hold the
// prefix and any int.
std::string deviceObjectName(int n) {
    char name[40];
    std::snprintf(name, sizeof name, "\\\\.\\QueltBAPFilter_%d", n);
    return name;
}

// Opens only an existing object, with no flags; callers test the result against kInvalidHandle.
platform::Handle openPath(const char* path) {
    return platform::host().openFile(path, kAccess, kShare, platform::kOpenExisting, 0);
}

// Copies a NUL-terminated text of at most `sourceSize` bytes into `field`, cut to fit with its NUL.
void copyText(char* field, std::size_t fieldSize, const char* source, std::size_t sourceSize) {
    // strnlen keeps the read within sourceSize, and fieldSize - 1 leaves room for the NUL, so
    // fieldSize must be at least 1; for example, "ABCDEF" into a 4-byte field gives "ABC".
    const std::size_t length = std::min(strnlen(source, sourceSize), fieldSize - 1);
    std::memcpy(field, source, length);
    field[length] = '\0';
}

} // namespace

bool probeFilterInstance(const platform::Guid& interfaceClass) {
    platform::Host& os = platform::host();
    GateState& g = gate();
    std::unique_ptr<platform::DeviceInfoSet> set;
    if (!os.getClassDevs(interfaceClass, platform::kDigcfPresent | platform::kDigcfDeviceInterface, set))
        return false;
    // Counts only consecutive enumeration failures other than end-of-list; the index still
    // advances, so a failing entry is skipped, and a success resets the count.
    int failuresInARow = 0;
    for (std::uint32_t index = 0;; ++index) {
        platform::DeviceInterfaceData iface;
        if (!set->enumDeviceInterfaces(interfaceClass, index, iface)) {
            if (os.lastError() == platform::kErrorNoMoreItems) return false;
            if (++failuresInARow >= kMaxInterfaceFailuresInARow) return false;
            continue;
        }
        failuresInARow = 0;
        std::uint32_t required = 0;
        // This call passes no buffer and only learns the required size, so its own failure is
        // expected and ignored.
        set->getDeviceInterfaceDetail(iface, nullptr, 0, &required);
        // A size that holds no path bytes, or one over the cap, ends the probe for the whole class
        // rather than skipping this interface.
        if (required <= platform::kInterfaceDetailPathOffset || required > kMaxInterfaceDetail) {
            debugPrint("allocate fail\n");
            return false;
        }
        std::vector<std::uint8_t> detail(required, 0);
        // The detail's leading size field must hold the header size before the real fetch.
        endian::writeLe32(detail.data(), platform::kInterfaceDetailHeaderSize);
        // A failed fetch skips this interface without counting toward failuresInARow.
        if (!set->getDeviceInterfaceDetail(iface, detail.data(), required, nullptr)) continue;
        // The path lands in the shared buffer even if neither open below succeeds, so a later
        // interface overwrites it.
        copyText(g.devicePath, sizeof g.devicePath,
                 reinterpret_cast<const char*>(detail.data() + platform::kInterfaceDetailPathOffset),
                 required - platform::kInterfaceDetailPathOffset);

        platform::Handle file = openPath(g.devicePath);
        if (file == platform::kInvalidHandle) {
            // Second chance: the numbered device object of the instance being opened.
            file = openPath(deviceObjectName(g.currentInstance).c_str());
            if (file != platform::kInvalidHandle) debugPrint("second creat file success!\n");
        }
        if (file != platform::kInvalidHandle) {
            // The handle only proves the instance can be opened; just the path is kept.
            os.closeHandle(file);
            return true;
        }
    }
}

platform::Handle openFilterInstance(const platform::Guid& interfaceClass, int n) {
    GateState& g = gate();
    // Clearing devicePath first means it holds only a path this probe copied.
    g.currentInstance = n;
    g.devicePath[0] = '\0';
    if (!probeFilterInstance(interfaceClass)) {
        debugPrint("open_file GetUsbDeviceFileName fail\n");
        return platform::kInvalidHandle;
    }
    const std::string name = deviceObjectName(n);
    debugPrint("completeDeviceName:%s,create file name=%s\n", g.devicePath, name.c_str());
    // After a successful probe, the handle returned comes from opening the numbered object again,
    // not the interface path, and this open may still fail.
    return openPath(name.c_str());
}

// Walks instances 1..24 until max records are filled, and each instance that opens fills the next
// record. The return uses only the last opened instance's ID query: if instances 2 and 5 open and
// only 2's query succeeds, count is 2 and the result is 0.
std::int32_t enumDevice(USBDeviceInfo* list, std::int32_t max, std::int32_t* count) {
    GateState& g = gate();
    platform::Hold hold(*g.lock);
    // Nothing is probed; count becomes 0 and the result is 0.
    if (!list || max <= 0) {
        if (count) *count = 0;
        return 0;
    }
    std::int32_t filled = 0;
    bool queried = false;
    for (int n = 1; n <= static_cast<int>(kInstanceCount) && filled < max; ++n) {
        const platform::Guid interfaceClass = filterClassGuid(n);
        g.enumerationHandle = openFilterInstance(interfaceClass, n);
        if (g.enumerationHandle == platform::kInvalidHandle) continue;
        USBDeviceInfo& record = list[filled];
        const char* name = kFilterInstances[static_cast<std::size_t>(n - 1)].friendlyName;
        copyText(record.friendlyName, sizeof record.friendlyName, name, kFriendlyNameSlot);
        std::memcpy(record.interfaceGuid, interfaceClass.bytes.data(), sizeof record.interfaceGuid);
        record.instance = n;
        copyText(record.devicePath, sizeof record.devicePath, g.devicePath, sizeof g.devicePath);
        std::uint32_t idWord = 0;
        queried = queryIdWord(g.enumerationHandle, idWord);
        // When the query fails, the record keeps whatever ID word the caller left in it.
        if (queried) record.idWord = idWord;
        platform::host().closeHandle(g.enumerationHandle);
        g.enumerationHandle = platform::kInvalidHandle;
        ++filled;
    }
    if (count) *count = filled;
    return filled > 0 && queried ? 1 : 0;
}

// Returns 1 on every path, including a null argument or a failed open, so callers detect failure
// by *handle == kInvalidHandle.
std::int32_t openDevice(platform::Handle* handle, USBDeviceInfo* record) {
    GateState& g = gate();
    platform::Hold hold(*g.lock);
    if (!handle) return 1;
    *handle = platform::kInvalidHandle;
    if (!record) return 1;
    platform::Guid interfaceClass;
    // The GUID comes from the record rather than being recomputed from its instance number.
    std::memcpy(interfaceClass.bytes.data(), record->interfaceGuid, interfaceClass.bytes.size());
    *handle = openFilterInstance(interfaceClass, record->instance);
    // The path this open's probe found, when it found one.
    if (g.devicePath[0] != '\0')
        copyText(record->devicePath, sizeof record->devicePath, g.devicePath, sizeof g.devicePath);
    return 1;
}

std::int32_t closeDevice(platform::Handle handle) {
    GateState& g = gate();
    platform::Hold hold(*g.lock);
    // Runs before the validity check, so closing any handle, even an invalid one, clears the run
    // flag and stops the polling.
    stopPollingOnClose(handle);
    if (handle == platform::kInvalidHandle) return 1;
    return platform::host().closeHandle(handle) ? 1 : 0;
}

} // namespace usbgate
