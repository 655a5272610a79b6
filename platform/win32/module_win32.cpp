// Dynamic loading with the real calls: LoadLibraryW with the default search order, GetProcAddress and
// FreeLibrary.
#include "platform/module.h"

#include <windows.h>

namespace platform {

namespace {

class Win32Modules final : public ModuleLoader {
  public:
    Module loadLibrary(const char16_t* fileName) override {
        static_assert(sizeof(wchar_t) == sizeof(char16_t));
        if (!fileName) return nullptr;
        return ::LoadLibraryW(reinterpret_cast<const wchar_t*>(fileName));
    }
    ProcAddress getProcAddress(Module module, const char* name) override {
        if (!module || !name) return nullptr;
        return reinterpret_cast<ProcAddress>(::GetProcAddress(static_cast<HMODULE>(module), name));
    }
    bool freeLibrary(Module module) override { return module && ::FreeLibrary(static_cast<HMODULE>(module)); }
};

} // namespace

ModuleLoader& modules() {
    static Win32Modules instance;
    return instance;
}

} // namespace platform
