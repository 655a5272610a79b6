/* flashcore: the burner library. Opens a camera, identifies its controller and flash chip, and reads and
   writes its registers, memory and serial flash.

   Most operations exist twice: a plain export acting on device slot 0 (C linkage, usable from C), and for
   C++ callers an overload that takes the device slot (0..23) first. Results are false (or the stated error
   value) for a slot that is not open. */
#ifndef FLASHCORE_H
#define FLASHCORE_H

#include "fwtypes.h"
#include "usbgate.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration, set before an open. The first four return their argument. */
FW_EXPORT bool IsUseFilterDriver(bool enable);
FW_EXPORT bool IsZetaBurner(bool enable);
FW_EXPORT bool IsNeedFilterId(bool enable, unsigned char* image, fw_ulong length);
FW_EXPORT bool IsNeedOTPcheck(bool enable);
/* Stores 3 (XU6 block mode permitted) when true, 2 when false; returns the stored value. */
FW_EXPORT int EnableModeXU6(bool enable);

/* Open and close. The opens return 1 (filter driver), 2 (extension unit, 8-byte mode), 3 (extension unit,
   XU6 block mode), or 0, -1, -2 on failure. */
FW_EXPORT int Initialize_DriverInterface(int waitMs, bool skipProtectCheck);
FW_EXPORT int Initialize_DriverInterface2(const fw_wchar* devicePath, int compareLength, int waitMs,
                                          bool skipProtectCheck);
FW_EXPORT int Initialize_DriverInterface_Multi(const fw_wchar* devicePath, int compareLength,
                                               USBDeviceInfo* record, bool useRecord, int waitMs,
                                               bool skipProtectCheck);
FW_EXPORT bool UnInitialize_DriverInterface(void);
FW_EXPORT bool IsFilterDriverOk(void);
/* The filter-driver cameras (through usbgate's USBEnumDevice): list needs room for 24 records; *count
   receives the number filled. Returns USBEnumDevice's result. */
FW_EXPORT int GetISPDevList(USBDeviceInfo* list, int* count);
FW_EXPORT bool GetBypassLength(fw_ulong* length);
FW_EXPORT bool IsNewSensorTable(void);

/* Discovery. GetDeviceList zeroes maxCount entries of stride wide characters in buffer and fills them, in
   order, with the device paths of the capture devices whose controller answers the chip identification
   (each cut to stride - 1 characters and terminated); *count receives the number listed, and the result is
   true when it is not 0. It uses the extension-unit channel, so call it while no camera is open.
   GetDevLocation writes where the camera of the slot sits in the USB tree, e.g. "Device -> Port3 -> Port1
   -> RootHub" (its port, then the port of each hub above it), into text, which must hold
   FC_DEV_LOCATION_SIZE bytes: the longest location a USB tree of seven tiers can give, with port numbers
   up to 255. */
#define FC_DEV_LOCATION_SIZE 84
FW_EXPORT bool GetDeviceList(fw_wchar* buffer, int maxCount, int stride, int* count);
FW_EXPORT bool GetDevLocation(char* text);

/* Registers and memory. SetSpecReg and GetSpecReg are second names of the register write and read. */
FW_EXPORT bool ProcWriteToASIC(unsigned short reg, unsigned char value);
FW_EXPORT bool ProcReadFromASIC(unsigned short reg, unsigned char* value);
FW_EXPORT bool SetSpecReg(unsigned short reg, unsigned char value);
FW_EXPORT bool GetSpecReg(unsigned short reg, unsigned char* value);
FW_EXPORT bool ReqToDriver(unsigned char command, unsigned int address, unsigned char* buffer,
                           fw_ulong length);
FW_EXPORT bool ReqToDriver2(unsigned char command, unsigned int address, unsigned char* buffer,
                            fw_ulong length);
FW_EXPORT bool GetMemType(unsigned char* type);
FW_EXPORT bool GetSectorTableAddr(unsigned short* address);
FW_EXPORT bool SetWriteDuplication(unsigned char a, unsigned short b);
FW_EXPORT int GetProgress(void);

/* The image sensor on the controller's I2C master, on slot 0. Widths are byte counts (register variant: 0..2,
   larger counts as 2; cameras that take sensor requests over the extension unit: address width 1 or 2, value
   width up to 4 for a write, 1 or 2 for a read). A 1-byte read through the extension unit replaces only the
   low byte of *value. Raw I2C codes: bits 7-4 mode 0x00, 0x10 or 0x20, bits 3-0 count (0-4, 0-3 in mode
   0x20); the payload holds count + 1 bytes (count + 2 in mode 0x20) and, for a read, the register address
   in its first byte (two in mode 0x20) on the way in. Raw I2C needs the extension-unit transport. */
FW_EXPORT bool ProcWriteToSensor(int slave, int address, int addressWidth, int value, int valueWidth);
FW_EXPORT bool ProcReadFromSensor(int slave, int address, int addressWidth, unsigned short* value,
                                  int valueWidth);
FW_EXPORT bool ProcWriteToI2C(int slave, int code, const unsigned char* payload);
FW_EXPORT bool ProcReadFromI2C(int slave, int code, unsigned char* payload);

/* Device control. ResetDevice returns 1 (reset, after a one-second wait), 2 (reset command sent) or 0
   (failure). SetCPURate takes 0 or 1, SetSerialFlashClock 0..3. */
FW_EXPORT int ResetDevice(void);
FW_EXPORT bool PullCpuRate(bool raise);
FW_EXPORT bool SetCPURate(unsigned char rate);
FW_EXPORT bool SetSerialFlashClock(unsigned char clock);

/* ROM signature (8 raw bytes, not terminated) and firmware version text (the buffer holds 24 bytes). */
FW_EXPORT bool GetRomVersion(char* signature);
FW_EXPORT bool GetCodeVersion(unsigned char* text);

/* Serial flash. */
FW_EXPORT bool SF_WaitReady(void);
FW_EXPORT bool SF_CMDread_Status(void);
FW_EXPORT bool GetSFStatus(unsigned char* status);
FW_EXPORT bool GetSFSize(fw_ulong* size, fw_ulong* sectorSize);
FW_EXPORT bool EraseSF(fw_ulong* protectedOut);
FW_EXPORT bool SectorEraseSF(unsigned char sector, fw_ulong* protectedOut);
FW_EXPORT int GetFlashType(void);
FW_EXPORT bool SetFlashType(int type);
/* The flash identification the last open (or GetFlashType) found, six bytes into `record`: manufacturer id
   (after any 0x7F continuation bytes), id 1, id 2, the matched row of the flash id table (0: none), that
   row's command set and its flash type code. False when slot 0 is not open or `record` is null. */
FW_EXPORT bool GetFlashIdBytes(unsigned char* record);

/* Parameter tables and CRC blocks of an image in memory or of the flash of slot 0 (interpreted by the
   controller of slot 0). The multi-table forms fill arrays of up to 100 entries. */
FW_EXPORT bool GetParaTableAndCRCAddrFromBinFile(fw_ulong* start, fw_ulong* end, fw_ulong* crcBlock,
                                                 unsigned char* image, fw_ulong length);
FW_EXPORT bool GetParaTablesAndCRCAddrsFromBinFile(fw_ulong* starts, fw_ulong* ends, fw_ulong* crcBlocks,
                                                   unsigned char* image, fw_ulong length, fw_ulong* count);
FW_EXPORT bool GetParaTableAndCRCAddrFromDevice(fw_ulong* start, fw_ulong* end, fw_ulong* crcBlock);
FW_EXPORT bool GetParaTablesAndCRCAddrsFromDevice(fw_ulong* starts, fw_ulong* ends, fw_ulong* crcBlocks,
                                                  fw_ulong* count);

/* Write protection: false switches it off (gpioRegister receives the pin register), true on again. */
FW_EXPORT bool SetWriteProtect(bool protect, unsigned short* gpioRegister, unsigned char* wpConfig,
                               fw_ulong* protectedOut);
FW_EXPORT bool QUELT_GetWPAddrBinFile(const unsigned char* image, fw_ulong length, fw_ulong* address);
FW_EXPORT bool QUELT_GetWPAddrDevice(fw_ulong* address);

/* Burning. kind: 0 manufacturer string, 1 serial number, 2 plain manufacturer slot (with textLength > 0). */
FW_EXPORT bool BurnBinFileAndStringToDevice(unsigned char* image, fw_ulong length, const char* text,
                                            fw_ulong textLength, unsigned short kind, fw_ulong* protectedOut);
FW_EXPORT bool BurstDevice(void);
FW_EXPORT bool QUELT_IsFWEmpty(void);
FW_EXPORT bool EraseDeviceFW(void);
FW_EXPORT void GetBurnPercent(int* percent);

/* Calibration data of T460M controllers (slot 0 must hold one; with any other controller the checks return
   false, the searches 0 and the reserve false). The calibration region is region 3 of the image header
   (start at 0x017F, length at 0x0183); its calibration block runs from a 12-byte start pattern up to a
   16-byte end pattern. The checks and searches take no image length: the image must hold its header and the
   calibration region the header names. A check is true when the pattern lies whole inside that region at
   `offset`; a search returns the image offset of the first pattern in the region's data area, 0 when there
   is none (a pattern at the data area's first byte counts as none). */
FW_EXPORT bool QUELT_CheckCalibrationStartAddr(unsigned char* image, fw_ulong offset);
FW_EXPORT bool QUELT_CheckCalibrationEndAddr(unsigned char* image, fw_ulong offset);
FW_EXPORT fw_ulong QUELT_GetCalibrationStartAddrFromBinFile(unsigned char* image);
FW_EXPORT fw_ulong QUELT_GetCalibrationEndAddrFromBinFile(unsigned char* image);
/* Copies the camera's calibration block into the image (of `length` bytes) in place of the image's block
   and refreshes the region's CRC at CRC block + 18. The four positions are hints on entry (0 or an earlier
   result) and results on exit: image offsets and flash addresses of the start and end patterns (a hint that
   is not confirmed comes back 0). The camera's data area is read in pieces of `chunk` bytes (not 0), at
   most 256 KB, and the scan stops once both patterns are found. The camera's block must not be longer than
   the image's; a shorter one is followed by the end pattern and erased bytes. True with the image unchanged
   when the camera holds no firmware; on failure the image is unchanged. */
FW_EXPORT bool QUELT_ReserveCalibration(unsigned char* image, fw_ulong length, fw_ulong* imageStart,
                                        fw_ulong* imageEnd, fw_ulong* deviceStart, fw_ulong* deviceEnd,
                                        fw_ulong chunk);
/* T410M to T445M controllers: captures the calibration registers into the "CAL", "Cal" and "SYS" records at
   0x380 to 0x3C8 of a parameter table (`table` must hold 0x3C9 bytes). False, table unchanged, on another
   controller or when a register cannot be read. */
FW_EXPORT bool ProcessLCParam(unsigned char* table);

/* One-time-programmable memory of a family 10 camera on slot 0 (with IsNeedOTPcheck(true) before the open).
   Codes: 48 success; 49 an earlier failure of this open left the OTP state unusable; 50 controller not
   ready; 51 no camera running from OTP is open; 52 start not a multiple of 512; 53 start at or beyond 0x8000,
   or no data; 54 out of memory; 55 remap table full; 56 defect records full; 57 no free block, or no room in
   the write plan; 58 write enable not confirmed; 59 transfer failed; 60 spare read-back differs; 61 spare
   slot could not be killed; 62 read failed; 63 defect bit list full; 64 defect in a relocated block; 65 a
   sixth full-image write in one open; 66 a programmed block reads a 1 where the image has a 0. */
FW_EXPORT bool IsOTPMode(void);
FW_EXPORT int SetOTPVerifyRead(void);
/* Returns the next free block (-1 and 0 free bytes without an OTP camera); does not load the state. */
FW_EXPORT int OTPGetStatus(char* status, int* freeBytes);
FW_EXPORT bool OTPGetFreeSize(int* freeBytes);
/* 20 ints: the number of defect records, then their bit addresses. */
FW_EXPORT void GetOTPReport(int* report);
FW_EXPORT int GetOTPBurnPercent(int* percent);
FW_EXPORT bool OTPWrite(unsigned address, unsigned char* data, unsigned length, unsigned* result);
/* Checks and test controls of the OTP. OTPCheckData: a non-zero byte in the blank test word at 0x200.
   OTPDumpSpareData: reads `length` bytes at `address` (0x8000 for the spare header), within 0x0000-0x807F.
   GetRemapTab: `targets` takes up to 53 bytes (the target block of every remap slot); returns the device's
   code end rounded up to 512, also stored in `codeEnd` (-1 without an OTP camera). `reload` loads the state
   first when this open has not. SetOTPDefectTest: up to 50 bit addresses to inject as defects after the main
   pass of each write (a larger count is clamped). Remap-cover-BISR: a first or continued write moves the
   blocks with most defective bits into fresh blocks until six bits are left for defect records. The FPGA
   modes are test modes for a model of the chip: 1 checks every written piece (failures through the error
   points of OTP_FPGA_SetEP, status 2 once hit), 3 uses the verify-read set-up with the special read. */
FW_EXPORT bool OTPCheckData(void);
FW_EXPORT bool OTPDumpSpareData(unsigned char* buffer, int address, int length);
FW_EXPORT int GetRemapTab(int* count, int* codeEnd, unsigned char* targets, bool reload);
FW_EXPORT void SetOTPDefectTest(bool enable, int count, const int* bits);
FW_EXPORT void OTP_SetRemappingcoverBISR(bool on);
FW_EXPORT void OTP_SetSpecialRead(bool on);
FW_EXPORT void OTP_FPGA_SetMode(int mode);
FW_EXPORT void OTP_FPGA_SetEP(int mode, bool enable1, unsigned bit1, bool enable2, unsigned bit2,
                              bool enable3, unsigned bit3);
FW_EXPORT void OTP_FPGA_GetEP_Status(int* status1, int* status2, int* status3);

/* Strings and USB identifiers of an image in memory (interpreted by the controller of slot 0). The five
   string slots: product, manufacturer, serial number and interface (USB string descriptors in the parameter
   table) and the plain manufacturer slot of the CRC block ("NoCRCProtect", refused on T410M controllers).
   Getters copy exactly the characters of the slot, without a terminating zero, and fail when they exceed
   `capacity`. Setters take at most 31 characters and refresh the parameter-table CRC after a change inside
   the table; the image is changed in place. */
FW_EXPORT bool QUELT_GetProductBinFile(const unsigned char* image, fw_ulong length, char* text,
                                       fw_ulong capacity);
FW_EXPORT bool QUELT_GetManufacturerBinFile(const unsigned char* image, fw_ulong length, char* text,
                                            fw_ulong capacity);
FW_EXPORT bool QUELT_GetSerialNumberBinFile(const unsigned char* image, fw_ulong length, char* text,
                                            fw_ulong capacity);
FW_EXPORT bool QUELT_GetInterfaceBinFile(const unsigned char* image, fw_ulong length, char* text,
                                         fw_ulong capacity);
FW_EXPORT bool QUELT_GetManufacturerNoCRCProtectBinFile(const unsigned char* image, fw_ulong length,
                                                        char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_SetProductBinFile(const char* text, fw_ulong textLength, unsigned char* image,
                                       fw_ulong length);
FW_EXPORT bool QUELT_SetManufacturerBinFile(const char* text, fw_ulong textLength, unsigned char* image,
                                            fw_ulong length);
FW_EXPORT bool QUELT_SetSerialNumberBinFile(const char* text, fw_ulong textLength, unsigned char* image,
                                            fw_ulong length);
FW_EXPORT bool QUELT_SetInterfaceBinFile(const char* text, fw_ulong textLength, unsigned char* image,
                                         fw_ulong length);
FW_EXPORT bool QUELT_SetManufacturerNoCRCProtectBinFile(const char* text, fw_ulong textLength,
                                                        unsigned char* image, fw_ulong length);
FW_EXPORT bool QUELT_GetVIDBinFile(const unsigned char* image, fw_ulong length, unsigned short* value);
FW_EXPORT bool QUELT_GetPIDBinFile(const unsigned char* image, fw_ulong length, unsigned short* value);
FW_EXPORT bool QUELT_GetBCDBinFile(const unsigned char* image, fw_ulong length, unsigned short* value);
FW_EXPORT bool QUELT_SetVIDBinFile(unsigned short value, unsigned char* image, fw_ulong length);
FW_EXPORT bool QUELT_SetPIDBinFile(unsigned short value, unsigned char* image, fw_ulong length);
FW_EXPORT bool QUELT_SetBCDBinFile(unsigned short value, unsigned char* image, fw_ulong length);

/* The same in the flash of slot 0. String operations fail when the flash holds no complete image. The
   setters rewrite the sectors from the parameter table to the CRC block (unprotect, sector erase, write,
   protect, read back); a failure after the erase leaves those sectors erased or partly written, and the
   camera then needs a full burn. */
FW_EXPORT bool QUELT_GetProduct(char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_GetManufacturer(char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_GetSerialNumber(char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_GetInterface(char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_GetManufacturerNoCRCProtect(char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_SetManufacturer(const char* text, fw_ulong textLength, fw_ulong* protectedOut);
FW_EXPORT bool QUELT_SetSerialNumber(const char* text, fw_ulong textLength, fw_ulong* protectedOut);
FW_EXPORT bool QUELT_SetManufacturerNoCRCProtect(const char* text, fw_ulong textLength,
                                                 fw_ulong* protectedOut);
FW_EXPORT bool QUELT_GetVID(unsigned short* value);
FW_EXPORT bool QUELT_GetPID(unsigned short* value);
FW_EXPORT bool QUELT_GetBCD(unsigned short* value);
/* kind: 0 manufacturer, 1 serial number, 2 plain manufacturer slot. IsSerialNumberSameWithDevice returns 1
   when the image's slot equals the camera's, 0 when not, -1 on error. The Reserve exports copy the camera's
   manufacturer or serial-number slot into the image (true, image unchanged, for a camera without firmware).
 */
FW_EXPORT bool ReadSerialNumberFromDevice(char* text, fw_ulong capacity, unsigned short kind);
FW_EXPORT bool WriteSerialNumberToDevice(const char* text, fw_ulong textLength, unsigned short kind,
                                         fw_ulong* protectedOut);
FW_EXPORT int IsSerialNumberSameWithDevice(const unsigned char* image, fw_ulong length, unsigned short kind);
FW_EXPORT bool QUELT_ReserveManufacturer(unsigned char* image, fw_ulong length);
FW_EXPORT bool QUELT_ReserveSerialNumber(unsigned char* image, fw_ulong length);

/* What the camera reported to the USB host when slot 0 was opened (8-bit characters, no terminating zero). */
FW_EXPORT bool QUELT_GetProductDevDesc(char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_GetManufacturerDevDesc(char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_GetSerialNumberDevDesc(char* text, fw_ulong capacity);
FW_EXPORT bool QUELT_GetVIDDevDesc(unsigned short* value);
FW_EXPORT bool QUELT_GetPIDDevDesc(unsigned short* value);
FW_EXPORT bool QUELT_GetBCDDevDesc(unsigned short* value);

/* Strings in UTF-16 code units, the form the USB host shows them in. kind: 0 manufacturer, 1 serial number,
   2 plain manufacturer slot, 3 product, 4 interface. A descriptor slot (kinds 0, 1, 3, 4) stores the units
   as given; the plain slot stores one byte per unit and takes units up to 0xFE only (0xFF ends its text). The
   writes take 1 to FC_MAX_STRING_UNITS units (an empty text is refused); the reads store the slot's units at
   `text` (no terminating zero) and their count at *units, and fail when they exceed `capacity`. The 8-bit
   string exports above are these with one unit per character (an empty text allowed where they allow it).
   BurnBinFileAndStringToDeviceW stamps the text into the image (changed in place) and burns it as
   BurnBinFileAndStringToDevice does. */
#define FC_MAX_STRING_UNITS 31
FW_EXPORT bool QUELT_SetStringBinFileW(unsigned short kind, const fw_wchar* text, fw_ulong units,
                                       unsigned char* image, fw_ulong length);
FW_EXPORT bool QUELT_GetStringBinFileW(unsigned short kind, const unsigned char* image, fw_ulong length,
                                       fw_wchar* text, fw_ulong capacity, fw_ulong* units);
FW_EXPORT bool BurnBinFileAndStringToDeviceW(unsigned char* image, fw_ulong length, const fw_wchar* text,
                                             fw_ulong units, unsigned short kind, fw_ulong* protectedOut);
FW_EXPORT bool WriteSerialNumberToDeviceW(const fw_wchar* text, fw_ulong units, unsigned short kind,
                                          fw_ulong* protectedOut);
FW_EXPORT bool ReadSerialNumberFromDeviceW(fw_wchar* text, fw_ulong capacity, fw_ulong* units,
                                           unsigned short kind);

/* The byte size of the flash of slot 0: from the capacity byte of its JEDEC identification (2^n bytes for a
   capacity byte n of 0x0F to 0x18), or, for parts whose capacity byte is no such power, the size GetSFSize
   reports. False when neither is known or the flash does not answer. GetSFSize keeps its coarser table. */
FW_EXPORT bool GetSFByteSize(fw_ulong* size);

/* Why the last failed operation of the calling thread failed. Burning, erasing, string reads and writes in
   the flash, the unprotect, the opens and the reads and verifications of the flash clear the record when
   they start and fill it when they fail. Returns the code (FC_FAIL_NONE: nothing recorded); `address`
   receives the flash address (register number for FC_FAIL_REGISTER) the code names, or 0; `flashState`
   what the flash holds after the failure (FC_FLASH_*); `text` the code's fixed English text, cut to
   textSize - 1 characters and terminated. Any of the three may be null. Codes 49 to 66 are the OTP
   writer's result codes (see OTPWrite above). The texts are listed in docs/failure-reasons.md. */
#define FC_FAIL_NONE 0
#define FC_FAIL_NOT_OPEN 1         /* "no camera is open" */
#define FC_FAIL_NO_CAMERA 2        /* "no camera found" */
#define FC_FAIL_OPEN 3             /* "the camera could not be opened" */
#define FC_FAIL_ARGUMENT 4         /* "an argument is missing or out of range" */
#define FC_FAIL_IMAGE_LAYOUT 5     /* "the image does not hold the layout the camera's controller reads" */
#define FC_FAIL_IMAGE_TOO_LARGE 6  /* "the image is larger than the flash" */
#define FC_FAIL_STRING 7           /* "the text does not fit the string slot" */
#define FC_FAIL_NO_FIRMWARE 8      /* "the flash holds no complete image" */
#define FC_FAIL_FLASH_TABLE 9      /* "the parameter table in the flash does not match its CRC" */
#define FC_FAIL_PROTECT_LATCHED 10 /* "the controller has latched the flash's write protection" */
#define FC_FAIL_WRITE_PROTECTED 11 /* "the flash stays write-protected" */
#define FC_FAIL_WP_CONFIG 12       /* "the write-protect configuration does not permit writing" */
#define FC_FAIL_REGISTER 13        /* "a register access failed" */
#define FC_FAIL_TRANSFER 14        /* "a transfer failed at the address" */
#define FC_FAIL_FLASH_TIMEOUT 15   /* "the serial flash did not finish in time" */
#define FC_FAIL_ERASE 16           /* "the erase did not take" */
#define FC_FAIL_VERIFY 17          /* "the flash differs from the image at the address" */
#define FC_FAIL_NOT_SUPPORTED 18   /* "the camera's controller or flash does not support this" */
#define FC_FAIL_OTHER 19           /* "the operation failed" */
#define FC_FLASH_UNTOUCHED 0       /* nothing in the flash was changed */
#define FC_FLASH_PARTIAL 1         /* erased or partly written: it holds no complete image */
#define FC_FLASH_WRITTEN 2         /* the whole image was written (the code says what went wrong after) */
FW_EXPORT int GetLastFailureReason(unsigned int* address, int* flashState, char* text, int textSize);

#ifdef __cplusplus
} /* extern "C" */

/* Slot forms. */
FW_EXPORT int Initialize_DriverInterface(int slot, int waitMs, bool skipProtectCheck);
FW_EXPORT bool UnInitialize_DriverInterface(int slot);
FW_EXPORT bool GetBypassLength(int slot, fw_ulong& length);
FW_EXPORT bool IsNewSensorTable(int slot);
FW_EXPORT bool GetDevLocation(int slot, char* text);
FW_EXPORT bool IsOTPMode(int slot);
FW_EXPORT bool ProcWriteToASIC(int slot, unsigned short reg, unsigned char value);
FW_EXPORT bool ProcReadFromASIC(int slot, unsigned short reg, unsigned char* value);
FW_EXPORT bool ReqToDriver(int slot, unsigned char command, unsigned int address, unsigned char* buffer,
                           fw_ulong length);
FW_EXPORT bool ReqToDriver2(int slot, unsigned char command, unsigned int address, unsigned char* buffer,
                            fw_ulong length);
FW_EXPORT bool GetMemType(int slot, unsigned char* type);
FW_EXPORT bool GetSectorTableAddr(int slot, unsigned short* address);
FW_EXPORT bool SetWriteDuplication(int slot, unsigned char a, unsigned short b);
FW_EXPORT int ResetDevice(int slot);
FW_EXPORT bool PullCpuRate(int slot, bool raise);
FW_EXPORT bool GetRomVersion(int slot, char* signature);
FW_EXPORT bool GetCodeVersion(int slot, unsigned char* text);
FW_EXPORT bool SF_WaitReady(int slot);
FW_EXPORT bool SF_CMDread_Status(int slot);
FW_EXPORT bool GetSFStatus(int slot, unsigned char* status);
FW_EXPORT bool GetSFSize(int slot, fw_ulong* size, fw_ulong* sectorSize);
FW_EXPORT bool EraseSF(int slot, fw_ulong* protectedOut);
FW_EXPORT bool SectorEraseSF(int slot, unsigned char sector, fw_ulong* protectedOut);
FW_EXPORT int GetFlashType(int slot);
FW_EXPORT bool SetFlashType(int slot, int type);
FW_EXPORT bool SetWriteProtect(int slot, bool protect, unsigned short& gpioRegister, unsigned char& wpConfig,
                               fw_ulong* protectedOut);
FW_EXPORT bool ProcessLCParam(int slot, unsigned char* table);
#endif

#endif
