/*
 * Exposes the plugged cameras of a World to the simulated host as filter-driver paths and opens
 * handles on them. A path matches, case-insensitively, a camera's numbered device object name or
 * its interface path. A match yields a SimFilterFile that forwards controls and reads to that
 * camera through a weak reference.
 */
#include "camsim/filter_files.h"

#include "camsim/world.h"
#include "fwconfig.h"

#include <algorithm>
#include <cstdio>

namespace camsim {

namespace {

// Compares byte by byte through tolower; strings of different lengths never match.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string deviceObjectName(int instance) {
    char name[40];
    std::snprintf(name, sizeof name, "\\\\.\\QueltBAPFilter_%d", instance);
    return name;
}

// A handle on the filter driver of one camera: requests go to the camera as long as it is there.
class SimFilterFile final : public platform::DeviceFile {
  public:
    explicit SimFilterFile(std::weak_ptr<Camera> camera) : camera_(std::move(camera)) {}
    // Locks the camera on each call, so a destroyed camera gives false with zero bytes;
    // Camera::filterRequest itself refuses an unplugged one.
    bool deviceIoControl(std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                         std::uint32_t outSize, std::uint32_t& bytesReturned) override {
        bytesReturned = 0;
        auto camera = camera_.lock();
        return camera && camera->filterRequest(code, in, inSize, out, outSize, bytesReturned);
    }
    bool readFile(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
        bytesRead = 0;
        auto camera = camera_.lock();
        return camera && camera->readFrame(buffer, size, bytesRead);
    }

  private:
    std::weak_ptr<Camera> camera_;
};

} // namespace

int filterInstanceOfClass(const platform::Guid& interfaceClass) {
    // Instance n is appended as two upper-case hex digits, so 10 gives "0A" and 24 gives "18"; a
    // class outside 1..24 yields 0.
    for (int n = 1; n <= 24; ++n) {
        char tail[3];
        std::snprintf(tail, sizeof tail, "%02X", static_cast<unsigned>(n));
        if (platform::guidOf(std::string(FWT_FILTER_CLASS_GUID_PREFIX_TEXT) + tail) == interfaceClass)
            return n;
    }
    return 0;
}

std::vector<std::string> filterInterfacePaths(const World& world, int instance) {
    std::vector<std::string> paths;
    for (const auto& camera : world.cameras())
        if (camera->plugged() && camera->config().filterInstance == instance)
            paths.push_back(camera->filterInterfacePath());
    return paths;
}

bool openFilterFile(const World& world, std::string_view path, std::unique_ptr<platform::DeviceFile>& out) {
    for (const auto& camera : world.cameras()) {
        const int instance = camera->config().filterInstance;
        // Cameras with instance 0 are skipped, and the first matching camera in world order wins.
        if (!camera->plugged() || instance == 0) continue;
        const bool numbered = sameText(path, deviceObjectName(instance));
        const bool interface = sameText(path, camera->filterInterfacePath());
        // The numbered name opens even when filterInterfaceOpenFails is set; only the interface
        // path is refused by it. out is left untouched on failure.
        if (numbered || (interface && !camera->faults().filterInterfaceOpenFails)) {
            out = std::make_unique<SimFilterFile>(camera);
            return true;
        }
    }
    return false;
}

} // namespace camsim
