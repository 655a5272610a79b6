// Dynamic loading, shaped like LoadLibraryW, GetProcAddress and FreeLibrary: a library is loaded by file name
// with the platform's default search order, its exports are found by name, and each load is undone by one
// free. Windows implements it with the real calls; on Linux the simulated host maps "name.dll" to the
// shared library libname.so built beside the other libraries.
#pragma once

namespace platform {

using Module = void*;
using ProcAddress = void (*)();

class ModuleLoader {
  public:
    virtual ~ModuleLoader() = default;
    // Null when the library cannot be loaded.
    virtual Module loadLibrary(const char16_t* fileName) = 0;
    // Null when the module has no export of that name.
    virtual ProcAddress getProcAddress(Module module, const char* name) = 0;
    virtual bool freeLibrary(Module module) = 0;
};

// The module loader of this process, provided by whichever side of the seam is linked in.
ModuleLoader& modules();

} // namespace platform
