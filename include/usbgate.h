/* usbgate: access to the cameras that the camera filter driver exposes. */
#ifndef USBGATE_H
#define USBGATE_H

#include "fwtypes.h"

#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One filter-driver camera as USBEnumDevice reports it (536 bytes). */
typedef struct USBDeviceInfo {
    char friendlyName[256];
    uint32_t idWord; /* low 16 bits: USB product id, high 16 bits: vendor id */
    uint8_t interfaceGuid[16];
    char devicePath[256];
    int32_t instance; /* 1..24 */
} USBDeviceInfo;

/* The filter driver's 16-byte parameter block; bytes 8..11 hold the ID word (little-endian). */
typedef struct USBParamBlock {
    uint8_t bytes[16];
} USBParamBlock;

/* Lists the filter-driver cameras into list[0..max-1]; *count receives the number of records filled.
   Nonzero when the parameter query of the last record filled succeeded. */
FW_EXPORT int32_t USBEnumDevice(USBDeviceInfo* list, int32_t max, int32_t* count);
/* Opens the camera of a record; *handle receives the handle or INVALID_HANDLE_VALUE. Always 1. The record's
   device path is updated to the path this open found. */
FW_EXPORT int32_t USBOpenDevice(fw_handle* handle, USBDeviceInfo* record);
/* Closes a handle (1, or 0 when closing fails); also stops the interrupt polling. */
FW_EXPORT int32_t USBCloseDevice(fw_handle handle);
/* One register or memory command: command byte (bit 0 set: a read), 16-bit address, 0..252 data bytes.
   1 on success; a read copies the reply into data. */
FW_EXPORT int32_t USBRegReadWrite(fw_handle handle, uint8_t command, fw_ulong address, fw_ulong length,
                                  uint8_t* data);
FW_EXPORT int32_t USBGetParam(fw_handle handle, USBParamBlock* block);
FW_EXPORT int32_t USBSetParam(fw_handle handle, USBParamBlock block, uint8_t value);
/* Reads one frame: *size bytes of room in, bytes read out. Nonzero on success. */
FW_EXPORT int32_t USBGetImageFrame(fw_handle handle, uint8_t* buffer, fw_ulong* size);
/* Signals the event whenever the camera of the handle reports an interrupt (polled every 100 ms). 0 when
   the polling cannot be started. */
FW_EXPORT int32_t USBSetInterruptEventHandle(fw_handle handle, fw_handle event);

#ifdef __cplusplus
}
static_assert(sizeof(USBDeviceInfo) == 536, "USBDeviceInfo is a 536-byte record");
static_assert(offsetof(USBDeviceInfo, idWord) == 256 && offsetof(USBDeviceInfo, interfaceGuid) == 260 &&
                  offsetof(USBDeviceInfo, devicePath) == 276 && offsetof(USBDeviceInfo, instance) == 532,
              "USBDeviceInfo field offsets");
static_assert(sizeof(USBParamBlock) == 16, "USBParamBlock is a 16-byte block");
#endif

#endif
