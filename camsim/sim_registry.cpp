// The Linux side of the registry seam: the simulated host's registry (camsim/registry.h), read-only.
#include "camsim/registry.h"
#include "camsim/world.h"
#include "platform/registry.h"

#include <algorithm>
#include <cstring>

namespace camsim {

namespace {

// An open key holds a copy of its values as they were at the open, as a snapshot of the live registry
// would; reads after an unplug still answer from it.
class SimRegistryKey final : public platform::RegistryKey {
  public:
    explicit SimRegistryKey(std::map<std::string, RegistryValue> values) : values_(std::move(values)) {}
    platform::RegistryError queryValue(const char* name, std::uint32_t& type, std::uint8_t* data,
                                       std::uint32_t& size) override {
        type = platform::kRegNone;
        const auto it = values_.find(lowercase(name ? name : ""));
        if (it == values_.end()) {
            size = 0;
            return platform::kRegFileNotFound;
        }
        const RegistryValue& value = it->second;
        const auto needed = static_cast<std::uint32_t>(value.data.size());
        type = value.type;
        if (data && size < needed) {
            size = needed;
            return platform::kRegMoreData;
        }
        if (data) std::copy(value.data.begin(), value.data.end(), data);
        size = needed;
        return platform::kRegSuccess;
    }

  private:
    std::map<std::string, RegistryValue> values_;
};

class SimRegistry final : public platform::Registry {
  public:
    platform::RegistryError openKey(platform::RootKey, const char* subKey, std::uint32_t,
                                    std::unique_ptr<platform::RegistryKey>& out) override {
        if (!subKey) return platform::kRegFileNotFound;
        const World& world = World::global();
        const std::string key = lowercase(subKey);
        const auto& failing = world.registrySetup().failOpen;
        if (std::any_of(failing.begin(), failing.end(),
                        [&](const std::string& path) { return lowercase(path) == key; }))
            return platform::kRegFileNotFound;
        RegistryContents registry = registryOf(world);
        const auto it = registry.find(key);
        if (it == registry.end()) return platform::kRegFileNotFound;
        out = std::make_unique<SimRegistryKey>(std::move(it->second));
        return platform::kRegSuccess;
    }
};

} // namespace

} // namespace camsim

platform::Registry& platform::registry() {
    static camsim::SimRegistry instance;
    return instance;
}
