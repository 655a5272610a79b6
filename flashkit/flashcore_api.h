// The flashcore exports that flashkit binds at run time, as function types: the plain exports of flashcore's
// C interface (slot 0), found by name in the loaded library.
#pragma once

#include "usbgate.h"

#include <cstdint>

namespace flashkit::api {

using EnableModeXU6 = int(bool enable);
using Initialize_DriverInterface_Multi = int(const fw_wchar* devicePath, int compareLength,
                                             USBDeviceInfo* record, bool useRecord, int waitMs,
                                             bool skipProtectCheck);
using UnInitialize_DriverInterface = bool();
using GetISPDevList = int(USBDeviceInfo* list, int* count);
using GetDeviceList = bool(fw_wchar* buffer, int maxCount, int stride, int* count);

using ProcWriteToASIC = bool(unsigned short reg, unsigned char value);
using ProcReadFromASIC = bool(unsigned short reg, unsigned char* value);
using ProcWriteToSensor = bool(int slave, int address, int addressWidth, int value, int valueWidth);
using ProcReadFromSensor = bool(int slave, int address, int addressWidth, unsigned short* value,
                                int valueWidth);
using ReqToDriver = bool(unsigned char command, unsigned int address, unsigned char* buffer, fw_ulong length);
using ResetDevice = int();
using GetRomVersion = bool(char* signature);
using GetCodeVersion = bool(unsigned char* text);
using EraseSF = bool(fw_ulong* protectedOut);
using SetWriteProtect = bool(bool protect, unsigned short* gpioRegister, unsigned char* wpConfig,
                             fw_ulong* protectedOut);
using QUELT_GetWPAddrDevice = bool(fw_ulong* address);
using BurnBinFileAndStringToDevice = bool(unsigned char* image, fw_ulong length, const char* text,
                                          fw_ulong textLength, unsigned short kind, fw_ulong* protectedOut);
using WriteSerialNumberToDevice = bool(const char* text, fw_ulong textLength, unsigned short kind,
                                       fw_ulong* protectedOut);
using GetParaTableAndCRCAddrFromBinFile = bool(fw_ulong* start, fw_ulong* end, fw_ulong* crcBlock,
                                               unsigned char* image, fw_ulong length);
using GetStringBinFile = bool(const unsigned char* image, fw_ulong length, char* text, fw_ulong capacity);
using GetStringDevDesc = bool(char* text, fw_ulong capacity);
using GetIdDevDesc = bool(unsigned short* value);
using GetIdBinFile = bool(const unsigned char* image, fw_ulong length, unsigned short* value);

} // namespace flashkit::api
