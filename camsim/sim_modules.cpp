// The simulated host's module loader: the real shared libraries, loaded with the Linux loader, except those
// and the exports that a test declares missing, and with a test's stand-in in place of a library it names.
// The world counts the modules loaded and not yet freed.
#include "camsim/world.h"
#include "platform/module.h"
#include "platform/posix/module_posix.h"

#include <algorithm>

namespace camsim {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class SimModules final : public platform::ModuleLoader {
  public:
    platform::Module loadLibrary(const char16_t* fileName) override {
        if (!fileName) return nullptr;
        std::u16string wide(fileName);
        World& world = World::global();
        const std::string name(wide.begin(), wide.end());
        if (listed(world.hostFaults().missingLibraries, name)) return nullptr;
        if (const auto standIn = world.libraryStandIns().find(name); standIn != world.libraryStandIns().end())
            wide.assign(standIn->second.begin(), standIn->second.end());
        void* library = platform::posix::openLibrary(platform::posix::sharedLibraryPath(wide));
        if (library) ++world.liveModules();
        return library;
    }
    platform::ProcAddress getProcAddress(platform::Module module, const char* name) override {
        if (!module || !name || listed(World::global().hostFaults().missingExports, name)) return nullptr;
        return reinterpret_cast<platform::ProcAddress>(platform::posix::findSymbol(module, name));
    }
    bool freeLibrary(platform::Module module) override {
        if (!platform::posix::closeLibrary(module)) return false;
        --World::global().liveModules();
        return true;
    }
};

} // namespace

} // namespace camsim

platform::ModuleLoader& platform::modules() {
    static camsim::SimModules instance;
    return instance;
}
