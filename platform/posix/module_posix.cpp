#include "platform/posix/module_posix.h"

#include <dlfcn.h>

namespace platform::posix {

namespace {

// The directory of the shared object that holds this code: the libraries are built side by side.
std::string ownDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownDirectory), &info) == 0 || !info.dli_fname) return ".";
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

std::string sharedLibraryPath(const std::u16string& fileName) {
    static const std::u16string suffix = u".dll";
    if (fileName.size() <= suffix.size()) return {};
    std::string base;
    for (std::size_t i = 0; i < fileName.size() - suffix.size(); ++i) {
        const char16_t c = fileName[i];
        // A plain file name only: the default search order never takes a path here.
        if (c == u'/' || c == u'\\' || c >= 0x80) return {};
        base += static_cast<char>(c);
    }
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char16_t c = fileName[fileName.size() - suffix.size() + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != suffix[i]) return {};
    }
    return ownDirectory() + "/lib" + base + ".so";
}

void* openLibrary(const std::string& path) {
    return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(void* library, const char* name) {
    return library && name ? dlsym(library, name) : nullptr;
}

bool closeLibrary(void* library) {
    return library && dlclose(library) == 0;
}

} // namespace platform::posix
