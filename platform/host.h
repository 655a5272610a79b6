// The platform seam: every operating-system service the libraries use, shaped like the OS calls themselves.
// platform/win32 implements it with the real Windows calls; on Linux the virtual camera (camsim) implements
// it, with the host services of platform/posix underneath.
#pragma once

#include "platform/capture.h"
#include "platform/com.h"
#include "platform/device_io.h"
#include "platform/handles.h"

#include <cstdint>
#include <memory>

namespace platform {

class Host {
  public:
    virtual ~Host() = default;

    // Kernel services.
    virtual void sleep(std::uint32_t milliseconds) = 0;
    virtual void outputDebugString(const char* text) = 0;

    // COM and the system device enumerator (CoInitialize, CoCreateInstance of CLSID_SystemDeviceEnum).
    virtual HResult coInitialize() = 0;
    virtual void coUninitialize() = 0;
    virtual HResult createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& out) = 0;

    // SetupAPI and device files (SetupDiGetClassDevsA, CreateFileA): false for an invalid set or handle.
    virtual bool getClassDevs(const Guid& interfaceClass, std::uint32_t flags,
                              std::unique_ptr<DeviceInfoSet>& out) = 0;
    virtual bool createFile(const char* path, std::uint32_t access, std::uint32_t shareMode,
                            std::uint32_t disposition, std::uint32_t flagsAndAttributes,
                            std::unique_ptr<DeviceFile>& out) = 0;

    // Kernel objects by handle (platform/handles.h), for state that lives from one exported call to the
    // next. CreateFileA (kInvalidHandle on failure), DeviceIoControl, ReadFile and CloseHandle; CreateThread
    // and CreateEventA (unnamed, default security; kNullHandle on failure), SetEvent, WaitForSingleObject;
    // critical sections; GetLastError after a failed call of this seam.
    virtual Handle openFile(const char* path, std::uint32_t access, std::uint32_t shareMode,
                            std::uint32_t disposition, std::uint32_t flagsAndAttributes) = 0;
    virtual bool deviceIoControl(Handle file, std::uint32_t code, const std::uint8_t* in,
                                 std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                                 std::uint32_t& bytesReturned) = 0;
    virtual bool readFile(Handle file, std::uint8_t* buffer, std::uint32_t size,
                          std::uint32_t& bytesRead) = 0;
    virtual bool closeHandle(Handle handle) = 0;
    virtual Handle createThread(ThreadStart start, void* argument) = 0;
    virtual Handle createEvent(bool manualReset, bool initialState) = 0;
    virtual bool setEvent(Handle event) = 0;
    virtual WaitResult waitForSingleObject(Handle object, std::uint32_t milliseconds) = 0;
    virtual std::unique_ptr<CriticalSection> createCriticalSection() = 0;
    virtual std::uint32_t lastError() = 0;
};

// The host of this process, provided by whichever side of the seam is linked in.
Host& host();

} // namespace platform
