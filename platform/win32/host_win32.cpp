// The Windows side of the platform seam: the real kernel, COM, capture-stack, SetupAPI and device I/O calls.
#include "platform/host.h"
#include "platform/win32/capture_win32.h"
#include "platform/win32/device_io_win32.h"
#include "platform/win32/kernel_win32.h"

#include <objbase.h>
#include <windows.h>

namespace platform {

namespace {

// Holds no state. Each override passes straight to a win32 helper or the Win32 API, so every call
// reaches the real operating system.
class Win32Host final : public Host {
  public:
    void sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
    void outputDebugString(const char* text) override { ::OutputDebugStringA(text); }
    // S_FALSE means COM was already initialised on this thread; both it and S_OK must be balanced
    // by coUninitialize. RPC_E_CHANGED_MODE, returned when the thread uses another apartment
    // model, must not be balanced.
    HResult coInitialize() override { return ::CoInitialize(nullptr); }
    void coUninitialize() override { ::CoUninitialize(); }
    HResult createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& out) override {
        return win32::createDeviceEnumerator(out);
    }
    bool getClassDevs(const Guid& interfaceClass, std::uint32_t flags,
                      std::unique_ptr<DeviceInfoSet>& out) override {
        return win32::getClassDevs(interfaceClass, flags, out);
    }
    bool createFile(const char* path, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t disposition, std::uint32_t flagsAndAttributes,
                    std::unique_ptr<DeviceFile>& out) override {
        // createFile hands back an owning DeviceFile, while openFile below returns a bare Handle
        // that the caller must close with closeHandle.
        return win32::createFile(path, access, shareMode, disposition, flagsAndAttributes, out);
    }
    Handle openFile(const char* path, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t disposition, std::uint32_t flagsAndAttributes) override {
        return win32::openFile(path, access, shareMode, disposition, flagsAndAttributes);
    }
    bool deviceIoControl(Handle file, std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                         std::uint8_t* out, std::uint32_t outSize, std::uint32_t& bytesReturned) override {
        return win32::deviceIoControl(file, code, in, inSize, out, outSize, bytesReturned);
    }
    bool readFile(Handle file, std::uint8_t* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
        return win32::readFile(file, buffer, size, bytesRead);
    }
    bool closeHandle(Handle handle) override { return win32::closeHandle(handle); }
    Handle createThread(ThreadStart start, void* argument) override {
        return win32::createThread(start, argument);
    }
    Handle createEvent(bool manualReset, bool initialState) override {
        return win32::createEvent(manualReset, initialState);
    }
    bool setEvent(Handle event) override { return win32::setEvent(event); }
    WaitResult waitForSingleObject(Handle object, std::uint32_t milliseconds) override {
        return win32::waitForSingleObject(object, milliseconds);
    }
    std::unique_ptr<CriticalSection> createCriticalSection() override {
        return win32::createCriticalSection();
    }
    // Reads the calling thread's last error. Call it on the same thread right after the failed
    // call, before any other API call overwrites the value.
    std::uint32_t lastError() override { return win32::lastError(); }
};

} // namespace

// A function-local static: it is built on the first call, that initialisation is thread-safe since
// C++11, and the same instance serves the whole process.
Host& host() {
    static Win32Host instance;
    return instance;
}

} // namespace platform
