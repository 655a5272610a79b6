/* flashkit: one-shot whole tasks for host programs. Every device operation loads flashcore.dll, finds the
   camera named by the stored device ID, opens it, performs one task, closes it and unloads flashcore again;
   nothing stays open between calls.

   Results are one byte: nonzero for success (or "same"), 0 for every failure. skipProtectCheck (nonzero =
   true) is handed to the open, which then skips the protection check of chip family 13. status receives what
   flashcore reports about the flash protection (1: hardware write protection latched). textKind: 0 the
   manufacturer string of the parameter table, 1 the serial number, 2 the manufacturer string kept outside the
   table's CRC protection. */
#ifndef FLASHKIT_H
#define FLASHKIT_H

#include "fwtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration; no device I/O. SetDeviceId stores at most 259 wide characters of a device path as
   GetDeviceList lists it (a null ID changes nothing); the text before its first "{" selects the camera.
   EnableXU6 stores the flag for the extension-unit-6 command mode and returns it. */
FW_EXPORT void SetDeviceId(const fw_wchar* deviceId);
FW_EXPORT unsigned char EnableXU6(unsigned char enable);
/* The device paths of the supported cameras: list holds 24 entries of 260 wide characters. */
FW_EXPORT unsigned char GetDeviceList(fw_wchar* list, int32_t* count);

/* Registers and the image sensor. */
FW_EXPORT unsigned char ProcWriteToASIC(unsigned short address, unsigned char value,
                                        int32_t skipProtectCheck);
FW_EXPORT unsigned char ProcReadFromASIC(unsigned short address, unsigned char* value,
                                         int32_t skipProtectCheck);
FW_EXPORT unsigned char ProcWriteToSensor(int slave, int address, int addressWidth, int value, int valueWidth,
                                          int32_t skipProtectCheck);
FW_EXPORT unsigned char ProcReadFromSensor(int slave, int address, int addressWidth, unsigned short* value,
                                           int valueWidth, int32_t skipProtectCheck);

/* Identifiers and version: of the camera (as it reported them to the USB host), or of an image. The version
   buffer holds 24 bytes. */
FW_EXPORT unsigned char GetCodeVersionFromDevice(unsigned char* buffer, int32_t skipProtectCheck);
FW_EXPORT unsigned char GetVIDFromDevice(unsigned short* value, int32_t skipProtectCheck);
FW_EXPORT unsigned char GetPIDFromDevice(unsigned short* value, int32_t skipProtectCheck);
FW_EXPORT unsigned char GetBCDFromDevice(unsigned short* value, int32_t skipProtectCheck);
FW_EXPORT unsigned char GetVIDFromBinFile(const unsigned char* image, fw_ulong imageLength,
                                          unsigned short* value, int32_t skipProtectCheck);
FW_EXPORT unsigned char GetPIDFromBinFile(const unsigned char* image, fw_ulong imageLength,
                                          unsigned short* value, int32_t skipProtectCheck);
FW_EXPORT unsigned char GetBCDFromBinFile(const unsigned char* image, fw_ulong imageLength,
                                          unsigned short* value, int32_t skipProtectCheck);

/* Resets the camera: 1 when flashcore reports a reset. */
FW_EXPORT unsigned char ResetDevice(int32_t skipProtectCheck);

/* Burns the image with the text stamped into the slot of textKind; the image is changed in place. For an
   image above 64 KiB and a nonzero patchRegister, T430M, T460M and T435M controllers first get the low four
   bits of patchRegister set to those of patchValue. A successful burn resets the camera. */
FW_EXPORT unsigned char BurnBinFileAndStringToDevice(unsigned char* image, fw_ulong imageLength,
                                                     const char* text, int32_t textLength,
                                                     unsigned short textKind, unsigned short patchRegister,
                                                     unsigned char patchValue, int32_t skipProtectCheck,
                                                     fw_ulong* status);
/* Erases the whole flash (protection released and restored around it) and resets the camera. */
FW_EXPORT unsigned char EraseDeviceFW(int32_t skipProtectCheck, fw_ulong* status);
/* Writes the string of textKind into the camera's flash; a successful write resets the camera. */
FW_EXPORT unsigned char WriteSerialNumberToDevice(const char* text, int32_t textLength,
                                                  unsigned short textKind, int32_t skipProtectCheck,
                                                  fw_ulong* status);
/* The string the camera reports: kinds 0 and 2 the manufacturer, 1 the serial number; the text is not
   terminated. */
FW_EXPORT unsigned char ReadSerialNumberFromDevice(char* buffer, int32_t bufferLength,
                                                   unsigned short textKind, int32_t skipProtectCheck);

/* Comparisons with the camera. The string comparison takes the image's string of textKind and the camera's
   (up to 31 characters). The image comparison takes images of 64 KiB or 128 KiB, leaves out their last
   4 KiB, the 64-byte slot of textKind and, for kinds 0 and 1, the parameter table's CRC word. */
FW_EXPORT unsigned char IsSerialNumberSameWithDevice(const unsigned char* image, fw_ulong imageLength,
                                                     unsigned short textKind, int32_t skipProtectCheck);
FW_EXPORT unsigned char IsBinFileSameWithDeviceFW(unsigned char* image, fw_ulong imageLength,
                                                  unsigned short textKind, int32_t skipProtectCheck);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
