// Kernel objects held by handle across calls, as usbgate keeps them: device files, threads and events
// (HANDLE), critical sections, and the wait results and error codes that come with them.
#pragma once

#include <cstdint>

namespace platform {

// A HANDLE. 0 is what CreateThread and CreateEventA return on failure, -1 (INVALID_HANDLE_VALUE) what
// CreateFileA returns.
using Handle = std::intptr_t;
inline constexpr Handle kNullHandle = 0;
inline constexpr Handle kInvalidHandle = -1;

// WaitForSingleObject.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
enum class WaitResult { Signalled, Timeout, Failed };

// The start routine of a thread (CreateThread with default security and stack, starting at once).
using ThreadStart = void (*)(void* argument);

// GetLastError values the libraries tell apart.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

// A CRITICAL_SECTION: InitializeCriticalSection at creation, DeleteCriticalSection at destruction. The
// owning thread may enter it again.
class CriticalSection {
  public:
    virtual ~CriticalSection() = default;
    virtual void enter() = 0;
    virtual void leave() = 0;
};

// Holds a critical section for a scope.
class Hold {
  public:
    explicit Hold(CriticalSection& section) : section_(section) { section_.enter(); }
    ~Hold() { section_.leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    CriticalSection& section_;
};

} // namespace platform
