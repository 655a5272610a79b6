// usbgate's exports: each forwards to its implementation, and no exception crosses the boundary.
#include "usbgate.h"

#include "usbgate/devices.h"
#include "usbgate/interrupts.h"
#include "usbgate/requests.h"

namespace {

// Carries the caller's opaque handle bits over unchanged as a platform handle.
platform::Handle handleOf(fw_handle handle) {
    return reinterpret_cast<platform::Handle>(handle);
}

// Catches every exception and returns onError instead, so no exception crosses the C boundary.
template <typename F> int32_t guarded(int32_t onError, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onError;
    }
}

} // namespace

extern "C" {

int32_t USBEnumDevice(USBDeviceInfo* list, int32_t max, int32_t* count) {
    return guarded(0, [&] { return usbgate::enumDevice(list, max, count); });
}

int32_t USBOpenDevice(fw_handle* handle, USBDeviceInfo* record) {
    // Open reports errors as 1, matching openDevice, which returns 1 on every path; the caller
    // must check the handle.
    return guarded(1, [&] {
        platform::Handle opened = platform::kInvalidHandle;
        // The open writes into a local, and a null caller pointer is forwarded as null, so
        // openDevice returns 1 without opening anything. If an exception is thrown, the caller's
        // handle is left unchanged.
        const int32_t result = usbgate::openDevice(handle ? &opened : nullptr, record);
        if (handle) *handle = reinterpret_cast<fw_handle>(opened);
        return result;
    });
}

int32_t USBCloseDevice(fw_handle handle) {
    // Any exception during the close is reported as 0, the same as a failed close.
    return guarded(0, [&] { return usbgate::closeDevice(handleOf(handle)); });
}

int32_t USBRegReadWrite(fw_handle handle, uint8_t command, fw_ulong address, fw_ulong length, uint8_t* data) {
    return guarded(0,
                   [&] { return usbgate::regReadWrite(handleOf(handle), command, address, length, data); });
}

int32_t USBGetParam(fw_handle handle, USBParamBlock* block) {
    return guarded(0, [&] { return usbgate::getParam(handleOf(handle), block); });
}

int32_t USBSetParam(fw_handle handle, USBParamBlock block, uint8_t value) {
    return guarded(0, [&] { return usbgate::setParam(handleOf(handle), block, value); });
}

int32_t USBGetImageFrame(fw_handle handle, uint8_t* buffer, fw_ulong* size) {
    return guarded(0, [&] { return usbgate::getImageFrame(handleOf(handle), buffer, size); });
}

int32_t USBSetInterruptEventHandle(fw_handle handle, fw_handle event) {
    // The event is converted the same way as the device handle.
    return guarded(0, [&] { return usbgate::setInterruptEventHandle(handleOf(handle), handleOf(event)); });
}

} // extern "C"
