// The registry on Windows: keys opened with RegOpenKeyExA, values read with RegQueryValueExA.
#include "platform/registry.h"

#include <windows.h>

namespace platform {

namespace {

class Win32RegistryKey final : public RegistryKey {
  public:
    // Owns the key and closes it once; copying is deleted. openKey builds this class only from a
    // successfully opened key.
    explicit Win32RegistryKey(HKEY key) : key_(key) {}
    ~Win32RegistryKey() override { ::RegCloseKey(key_); }
    Win32RegistryKey(const Win32RegistryKey&) = delete;
    Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

    // size works both ways: on entry it is the capacity of data, on return the value's byte count.
    // With data null the call only measures; too small a buffer gives ERROR_MORE_DATA with size
    // set to the count needed. The Win32 result is passed through cast, not translated.
    RegistryError queryValue(const char* name, std::uint32_t& type, std::uint8_t* data,
                             std::uint32_t& size) override {
        DWORD valueType = REG_NONE;
        DWORD valueSize = size;
        const LONG result = ::RegQueryValueExA(key_, name, nullptr, &valueType, data, &valueSize);
        type = valueType;
        size = valueSize;
        return static_cast<RegistryError>(result);
    }

  private:
    HKEY key_;
};

class Win32Registry final : public Registry {
  public:
    RegistryError openKey(RootKey root, const char* subKey, std::uint32_t access,
                          std::unique_ptr<RegistryKey>& out) override {
        // Only LocalMachine is handled, and base starts at that key, so any other root also opens
        // under HKEY_LOCAL_MACHINE.
        HKEY base = HKEY_LOCAL_MACHINE;
        switch (root) {
        case RootKey::LocalMachine:
            base = HKEY_LOCAL_MACHINE;
            break;
        }
        HKEY key = nullptr;
        const LONG result = ::RegOpenKeyExA(base, subKey, 0, access, &key);
        // A success without a key becomes ERROR_INVALID_HANDLE, so out is set only with a real
        // key; on any error out is untouched.
        if (result != ERROR_SUCCESS || !key) return result == ERROR_SUCCESS ? ERROR_INVALID_HANDLE : result;
        out = std::make_unique<Win32RegistryKey>(key);
        return kRegSuccess;
    }
};

} // namespace

Registry& registry() {
    static Win32Registry instance;
    return instance;
}

} // namespace platform
