// Device interfaces and device I/O on Windows: SetupAPI's device information sets, device files opened with
// CreateFileA and DeviceIoControl. Each wrapper owns its set or handle and releases it.
#include "platform/win32/device_io_win32.h"
#include "platform/win32/guid_win32.h"

#include <windows.h>

#include <setupapi.h>

#include <cstring>

namespace platform::win32 {

namespace {

// Rebuilds the native struct from the portable copy that enumDeviceInterfaces filled in. cbSize
// must equal the native size for SetupAPI to accept it, and Reserved carries back the value
// SetupAPI handed out for this set. The input should therefore come from enumDeviceInterfaces on
// this same set.
SP_DEVICE_INTERFACE_DATA toInterfaceData(const DeviceInterfaceData& iface) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    data.InterfaceClassGuid = toGuid(iface.interfaceClass);
    data.Flags = iface.flags;
    data.Reserved = iface.reserved;
    return data;
}

class Win32DeviceInfoSet final : public DeviceInfoSet {
  public:
    explicit Win32DeviceInfoSet(HDEVINFO set) : set_(set) {}
    // Destroys the list exactly once; copying is deleted for that reason. getClassDevs builds this
    // class only from a valid set.
    ~Win32DeviceInfoSet() override { ::SetupDiDestroyDeviceInfoList(set_); }
    Win32DeviceInfoSet(const Win32DeviceInfoSet&) = delete;
    Win32DeviceInfoSet& operator=(const Win32DeviceInfoSet&) = delete;

    // Indexes run from 0 upward. False means past the last interface (lastError gives
    // ERROR_NO_MORE_ITEMS) or a failure, and out is left untouched in both cases.
    bool enumDeviceInterfaces(const Guid& interfaceClass, std::uint32_t index,
                              DeviceInterfaceData& out) override {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        const GUID cls = toGuid(interfaceClass);
        if (!::SetupDiEnumDeviceInterfaces(set_, nullptr, &cls, index, &data)) return false;
        std::memcpy(out.interfaceClass.bytes.data(), &data.InterfaceClassGuid, 16);
        out.flags = data.Flags;
        out.reserved = data.Reserved;
        return true;
    }

    // Used in two calls. First call with detail null or too small: it fails with
    // ERROR_INSUFFICIENT_BUFFER and reports the size needed. Second call with a buffer of
    // requiredSize bytes: it fills in the NUL-terminated device path after the header.
    bool getDeviceInterfaceDetail(const DeviceInterfaceData& iface, std::uint8_t* detail,
                                  std::uint32_t detailSize, std::uint32_t* requiredSize) override {
        SP_DEVICE_INTERFACE_DATA data = toInterfaceData(iface);
        // The size field names this process's header size: the 32-bit ABI's 5, or 8 on 64-bit Windows.
        constexpr DWORD kNativeHeaderSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        // The header size goes into the leading DWORD only when the buffer can hold a whole
        // header. A sizing call writes nothing into detail.
        if (detail && detailSize >= kNativeHeaderSize) {
            const DWORD size = kNativeHeaderSize;
            std::memcpy(detail, &size, sizeof size);
        }
        DWORD required = 0;
        const BOOL ok = ::SetupDiGetDeviceInterfaceDetailA(
            set_, &data, reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detail), detailSize, &required,
            nullptr);
        // Written even when the call fails, which is how the sizing call gets its answer.
        if (requiredSize) *requiredSize = required;
        return ok != FALSE;
    }

  private:
    HDEVINFO set_;
};

class Win32DeviceFile final : public DeviceFile {
  public:
    explicit Win32DeviceFile(HANDLE handle) : handle_(handle) {}
    // Closes the handle once. createFile builds this class only from a handle other than
    // INVALID_HANDLE_VALUE.
    ~Win32DeviceFile() override { ::CloseHandle(handle_); }
    Win32DeviceFile(const Win32DeviceFile&) = delete;
    Win32DeviceFile& operator=(const Win32DeviceFile&) = delete;

    // Synchronous, with no OVERLAPPED: it blocks until the driver completes the request.
    // bytesReturned is written even on failure.
    bool deviceIoControl(std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                         std::uint32_t outSize, std::uint32_t& bytesReturned) override {
        DWORD returned = 0;
        const BOOL ok = ::DeviceIoControl(handle_, code, const_cast<std::uint8_t*>(in), inSize, out, outSize,
                                          &returned, nullptr);
        bytesReturned = returned;
        return ok != FALSE;
    }
    bool readFile(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
        DWORD read = 0;
        const BOOL ok = ::ReadFile(handle_, buffer, size, &read, nullptr);
        bytesRead = read;
        return ok != FALSE;
    }

  private:
    HANDLE handle_;
};

} // namespace

// flags go to SetupAPI unchanged as DIGCF_ bits. On failure out is untouched and lastError tells
// why.
bool getClassDevs(const Guid& interfaceClass, std::uint32_t flags, std::unique_ptr<DeviceInfoSet>& out) {
    const GUID cls = toGuid(interfaceClass);
    const HDEVINFO set = ::SetupDiGetClassDevsA(&cls, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) return false;
    out = std::make_unique<Win32DeviceInfoSet>(set);
    return true;
}

// Opens without security attributes or a template file. out is set only for a valid handle; on
// false, lastError tells why.
bool createFile(const char* path, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                std::uint32_t flagsAndAttributes, std::unique_ptr<DeviceFile>& out) {
    const HANDLE handle =
        ::CreateFileA(path, access, shareMode, nullptr, disposition, flagsAndAttributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    out = std::make_unique<Win32DeviceFile>(handle);
    return true;
}

} // namespace platform::win32
