// The registry as the operating system offers it, read-only: RegOpenKeyExA, RegQueryValueExA and
// RegCloseKey. Each call returns a Win32 error code (0 for success), as the functions it stands for do.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Win32 error codes the registry calls return.
using RegistryError = std::int32_t;
inline constexpr RegistryError kRegSuccess = 0;
inline constexpr RegistryError kRegFileNotFound = 2;
inline constexpr RegistryError kRegMoreData = 234;

// Predefined root keys.
enum class RootKey { LocalMachine };

// Access of a key opened for reading (KEY_READ).
inline constexpr std::uint32_t kKeyRead = 0x20019;

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;

// An open registry key (HKEY); destroying the object closes it.
class RegistryKey {
  public:
    virtual ~RegistryKey() = default;
    // RegQueryValueExA(key, name, nullptr, &type, data, &size): `size` holds the room of `data` and returns
    // the bytes stored (or, with kRegMoreData, the bytes needed). A string is stored with its terminator
    // only when the registry holds one.
    virtual RegistryError queryValue(const char* name, std::uint32_t& type, std::uint8_t* data,
                                     std::uint32_t& size) = 0;
};

class Registry {
  public:
    virtual ~Registry() = default;
    // RegOpenKeyExA(root, subKey, 0, access, &key).
    virtual RegistryError openKey(RootKey root, const char* subKey, std::uint32_t access,
                                  std::unique_ptr<RegistryKey>& out) = 0;
};

// The registry of this process, provided by whichever side of the seam is linked in.
Registry& registry();

} // namespace platform
