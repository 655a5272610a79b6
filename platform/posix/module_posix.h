// Shared libraries on Linux for the simulated host's module loader: a Windows library name ("flashcore.dll")
// names the shared library libflashcore.so in the directory of the libraries built with this one.
#pragma once

#include <string>

namespace platform::posix {

// The path a Windows library file name maps to; empty for a name that is not "<name>.dll".
std::string sharedLibraryPath(const std::u16string& fileName);
void* openLibrary(const std::string& path);
void* findSymbol(void* library, const char* name);
bool closeLibrary(void* library);

} // namespace platform::posix
