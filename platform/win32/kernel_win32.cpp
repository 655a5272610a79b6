// Kernel objects by handle on Windows: the real CreateFileA, DeviceIoControl, ReadFile, CloseHandle,
// CreateThread, CreateEventA, SetEvent, WaitForSingleObject and critical sections.
#include "platform/win32/kernel_win32.h"

#include <windows.h>

namespace platform::win32 {

namespace {

// native and ours only reinterpret the value, with no ownership change. Failure values pass
// through as they are: openFile fails with the Handle form of INVALID_HANDLE_VALUE, while
// createThread and createEvent fail with a null Handle.
HANDLE native(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

Handle ours(HANDLE handle) {
    return reinterpret_cast<Handle>(handle);
}

// The start routine and its argument, handed to the new thread, which frees them.
struct ThreadLaunch {
    ThreadStart start;
    void* argument;
};

// Copies the launch out and frees it before running start, so the block is released even if start
// never returns. The thread's exit code is always 0.
DWORD WINAPI threadMain(LPVOID parameter) {
    const ThreadLaunch launch = *static_cast<ThreadLaunch*>(parameter);
    delete static_cast<ThreadLaunch*>(parameter);
    launch.start(launch.argument);
    return 0;
}

class Win32CriticalSection final : public CriticalSection {
  public:
    // A CRITICAL_SECTION must not be copied or moved once initialised, hence the deleted copies
    // and the unique_ptr that keeps each one in place.
    Win32CriticalSection() { ::InitializeCriticalSection(&section_); }
    ~Win32CriticalSection() override { ::DeleteCriticalSection(&section_); }
    Win32CriticalSection(const Win32CriticalSection&) = delete;
    Win32CriticalSection& operator=(const Win32CriticalSection&) = delete;
    void enter() override { ::EnterCriticalSection(&section_); }
    void leave() override { ::LeaveCriticalSection(&section_); }

  private:
    CRITICAL_SECTION section_;
};

} // namespace

Handle openFile(const char* path, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                std::uint32_t flagsAndAttributes) {
    return ours(::CreateFileA(path, access, shareMode, nullptr, disposition, flagsAndAttributes, nullptr));
}

bool deviceIoControl(Handle file, std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                     std::uint8_t* out, std::uint32_t outSize, std::uint32_t& bytesReturned) {
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(native(file), code, const_cast<std::uint8_t*>(in), inSize, out, outSize,
                                      &returned, nullptr);
    bytesReturned = returned;
    return ok != FALSE;
}

bool readFile(Handle file, std::uint8_t* buffer, std::uint32_t size, std::uint32_t& bytesRead) {
    DWORD read = 0;
    const BOOL ok = ::ReadFile(native(file), buffer, size, &read, nullptr);
    bytesRead = read;
    return ok != FALSE;
}

bool closeHandle(Handle handle) {
    return ::CloseHandle(native(handle)) != FALSE;
}

// Ownership of launch passes to the new thread, which frees it in threadMain. If CreateThread
// fails, no thread will ever run, so it is freed here instead. Closing the returned handle does
// not stop the thread.
Handle createThread(ThreadStart start, void* argument) {
    auto* launch = new ThreadLaunch{start, argument};
    const HANDLE thread = ::CreateThread(nullptr, 0, threadMain, launch, 0, nullptr);
    if (!thread) delete launch;
    return ours(thread);
}

Handle createEvent(bool manualReset, bool initialState) {
    return ours(::CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr));
}

bool setEvent(Handle event) {
    return ::SetEvent(native(event)) != FALSE;
}

// WAIT_ABANDONED and WAIT_FAILED both fold into Failed. Passing INFINITE as milliseconds waits
// without limit.
WaitResult waitForSingleObject(Handle object, std::uint32_t milliseconds) {
    switch (::WaitForSingleObject(native(object), milliseconds)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signalled;
    case WAIT_TIMEOUT:
        return WaitResult::Timeout;
    default:
        return WaitResult::Failed;
    }
}

std::unique_ptr<CriticalSection> createCriticalSection() {
    return std::make_unique<Win32CriticalSection>();
}

std::uint32_t lastError() {
    return ::GetLastError();
}

} // namespace platform::win32
