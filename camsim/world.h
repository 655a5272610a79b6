// The simulated host's world: the attached cameras, the USB hub tree they hang in and the virtual clock. The
// libraries built for Linux reach it through the platform seam; tests build worlds through this API, tools
// load them from world files.
#pragma once

#include "camsim/camera.h"
#include "camsim/clock.h"
#include "camsim/hub.h"
#include "camsim/kernel.h"
#include "camsim/registry.h"
#include "platform/com.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

// Faults of the host's services.
struct HostFaults {
    bool failDeviceEnumerator = false; // creating the system device enumerator fails
    // Libraries (by the file name a caller loads, such as "flashcore.dll") and exports (by name) that the
    // module loader does not find.
    std::vector<std::string> missingLibraries;
    std::vector<std::string> missingExports;
    bool failCreateThread = false; // CreateThread fails
    bool failCreateEvent = false;  // CreateEventA fails
    // In every set of a filter-driver interface class, the first N indices fail with ERROR_GEN_FAILURE;
    // the interfaces follow them.
    std::uint32_t interfaceEnumFailures = 0;
};

class World {
  public:
    // The process-wide world. On first use it loads the world file named by CAMSIM_WORLD, when set.
    static World& global();

    VirtualClock& clock() { return clock_; }
    const VirtualClock& clock() const { return clock_; }
    // Handles, threads, events and critical sections of the simulated host (camsim/kernel.h). Kept by
    // clear(): a thread a library started runs on.
    Kernel& kernel() { return kernel_; }

    // Attaches a camera (plugged in, as after power-up) and returns it.
    Camera& attach(const CameraConfig& config);
    // Detaches every camera, clears the hub and host faults, the registry setup and the library stand-ins and
    // lets CoInitialize answer S_OK again; the clock, the logs and the COM and module counts are kept.
    void clear();
    const std::vector<std::shared_ptr<Camera>>& cameras() const { return cameras_; }
    Camera& camera(std::size_t index) { return *cameras_.at(index); }

    // World files (JSON). Loading replaces the attached cameras; a camera's flash file is read relative to
    // the world file. Saving writes the world file and every camera's flash next to it.
    bool load(const std::string& path, std::string& error);
    bool save(const std::string& path, std::string& error) const;

    // What the libraries sent to the debug output, and how COM was used: the apartment count (initialisations
    // not yet undone) and the capture filters bound and not yet released.
    std::vector<std::string>& debugOutput() { return debugOutput_; }
    int comApartments() const { return comApartments_; }
    void enterComApartment() { ++comApartments_; }
    void leaveComApartment() { --comApartments_; }
    int& liveCaptureFilters() { return liveCaptureFilters_; }
    // Libraries loaded through the module loader and not yet freed.
    int& liveModules() { return liveModules_; }
    // Library file names the module loader loads in place of others ("flashcore.dll" -> a test's stand-in).
    std::map<std::string, std::string>& libraryStandIns() { return libraryStandIns_; }

    // What CoInitialize answers on the calling thread: S_OK (the default, restored by clear()), S_FALSE for a
    // thread the host already initialised, RPC_E_CHANGED_MODE for one the host put in the multithreaded
    // apartment. A failed answer enters no apartment, so it must not be undone.
    platform::HResult coInitializeResult() const { return coInitializeResult_; }
    void setCoInitializeResult(platform::HResult result) { coInitializeResult_ = result; }

    // Faults of the hubs in the USB tree (camsim/hub.h), and the requests the hubs received.
    HubFaults& hubFaults() { return hubFaults_; }
    const HubFaults& hubFaults() const { return hubFaults_; }
    std::vector<HubRequest>& hubLog() { return hubLog_; }

    HostFaults& hostFaults() { return hostFaults_; }

    // What this world changes in the registry built from its USB tree (camsim/registry.h).
    RegistrySetup& registrySetup() { return registrySetup_; }
    const RegistrySetup& registrySetup() const { return registrySetup_; }

  private:
    VirtualClock clock_;
    Kernel kernel_{clock_};
    std::vector<std::shared_ptr<Camera>> cameras_;
    std::vector<std::string> debugOutput_;
    int comApartments_ = 0;
    int liveCaptureFilters_ = 0;
    int liveModules_ = 0;
    std::map<std::string, std::string> libraryStandIns_;
    platform::HResult coInitializeResult_ = platform::kOk;
    HubFaults hubFaults_;
    HostFaults hostFaults_;
    RegistrySetup registrySetup_;
    std::vector<HubRequest> hubLog_;
};

} // namespace camsim
