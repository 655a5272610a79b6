// Kernel objects by handle on Windows: device files, threads, events and critical sections.
#pragma once

#include "platform/handles.h"

#include <memory>

namespace platform::win32 {

// Returns INVALID_HANDLE_VALUE, not null, on failure, with the reason in lastError. Close the
// handle with closeHandle.
Handle openFile(const char* path, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                std::uint32_t flagsAndAttributes);
bool deviceIoControl(Handle file, std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                     std::uint8_t* out, std::uint32_t outSize, std::uint32_t& bytesReturned);
bool readFile(Handle file, std::uint8_t* buffer, std::uint32_t size, std::uint32_t& bytesRead);
bool closeHandle(Handle handle);
// Returns a null Handle on failure. On success start(argument) runs on the new thread.
Handle createThread(ThreadStart start, void* argument);
// Returns a null Handle on failure.
Handle createEvent(bool manualReset, bool initialState);
bool setEvent(Handle event);
WaitResult waitForSingleObject(Handle object, std::uint32_t milliseconds);
std::unique_ptr<CriticalSection> createCriticalSection();
std::uint32_t lastError();

} // namespace platform::win32
