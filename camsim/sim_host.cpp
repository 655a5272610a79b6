// The Linux side of the platform seam: the capture stack, the hub driver and the kernel services answered by
// the virtual world. Every COM-shaped object holds its camera weakly, so a camera detached by a test makes
// later calls fail as an unplugged device would, never dangle.
#include "camsim/filter_files.h"
#include "camsim/ks_request.h"
#include "camsim/world.h"
#include "platform/host.h"
#include "platform/posix/host_posix.h"

#include "platform/bytes.h"

#include <algorithm>

namespace camsim {

namespace {

using platform::HResult;

// Failure codes the simulated objects hand back; kDeviceGone marks a camera the weak pointer no
// longer reaches or, for the KS control and bindToObject, one that is unplugged.
constexpr HResult kDeviceGone = static_cast<HResult>(0x8007001Fu);
constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057u);
// Returned by the property bag for any name it does not serve.
constexpr HResult kValueMissing = static_cast<HResult>(0x80070002u);
// Returned by createDeviceEnumerator while the world's failDeviceEnumerator fault is set.
constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154u);

// GetLastError of the simulated host's calls.
thread_local std::uint32_t simLastError = 0;

// Forwards KS property requests to the camera's node handler while the camera still exists and is
// plugged; the filter and the topology both hand out this control with the same weak reference.
class SimKsControl final : public platform::KsControl {
  public:
    explicit SimKsControl(std::weak_ptr<Camera> camera) : camera_(std::move(camera)) {}
    HResult property(const std::uint8_t* request, std::uint32_t requestLength, std::uint8_t* data,
                     std::uint32_t dataLength, std::uint32_t& bytesReturned) override {
        // Cleared before any check, so the device-gone path reports zero bytes.
        bytesReturned = 0;
        // Locked only for the call, so a held control never keeps a detached camera alive.
        auto camera = camera_.lock();
        if (!camera || !camera->plugged()) return kDeviceGone;
        return nodePropertyRequest(*camera, request, requestLength, data, dataLength, bytesReturned);
    }

  private:
    std::weak_ptr<Camera> camera_;
};

// Answers topology queries from the camera's node type list; it only needs the camera to exist, so
// a camera unplugged but still in the world keeps reporting its nodes.
class SimTopologyInfo final : public platform::TopologyInfo {
  public:
    explicit SimTopologyInfo(std::weak_ptr<Camera> camera) : camera_(std::move(camera)) {}
    HResult nodeCount(std::uint32_t& count) override {
        auto camera = camera_.lock();
        if (!camera) return kDeviceGone;
        count = static_cast<std::uint32_t>(camera->topologyNodeTypes().size());
        return platform::kOk;
    }
    HResult nodeType(std::uint32_t node, platform::Guid& type) override {
        auto camera = camera_.lock();
        if (!camera) return kDeviceGone;
        // A local copy, so the bound check and the lookup see the same list.
        const auto types = camera->topologyNodeTypes();
        if (node >= types.size()) return kInvalidArgument;
        type = types[node];
        return platform::kOk;
    }
    HResult createNodeControl(std::uint32_t node, std::unique_ptr<platform::KsControl>& out) override {
        auto camera = camera_.lock();
        if (!camera) return kDeviceGone;
        if (node >= camera->topologyNodeTypes().size()) return kInvalidArgument;
        // The node index is only range-checked: the control made here is the one the filter hands
        // out, tied to the camera and not to the node.
        out = std::make_unique<SimKsControl>(camera_);
        return platform::kOk;
    }

  private:
    std::weak_ptr<Camera> camera_;
};

// Counted in the world from binding to release, so tests can tell whether a library still holds one.
class SimCaptureFilter final : public platform::CaptureFilter {
  public:
    explicit SimCaptureFilter(std::weak_ptr<Camera> camera) : camera_(std::move(camera)) {
        // Paired with the decrement in the destructor; copying is deleted so each object counts
        // exactly once.
        ++World::global().liveCaptureFilters();
    }
    ~SimCaptureFilter() override { --World::global().liveCaptureFilters(); }
    SimCaptureFilter(const SimCaptureFilter&) = delete;
    SimCaptureFilter& operator=(const SimCaptureFilter&) = delete;
    // Helpers are handed out without checking the camera; a gone camera shows up on their first
    // call instead.
    HResult queryTopologyInfo(std::unique_ptr<platform::TopologyInfo>& out) override {
        out = std::make_unique<SimTopologyInfo>(camera_);
        return platform::kOk;
    }
    HResult queryKsControl(std::unique_ptr<platform::KsControl>& out) override {
        out = std::make_unique<SimKsControl>(camera_);
        return platform::kOk;
    }

  private:
    std::weak_ptr<Camera> camera_;
};

// Serves two strings: DevicePath from the camera, which can fail, and FriendlyName only when the
// camera's config sets one; every other name reads as kValueMissing.
class SimPropertyBag final : public platform::PropertyBag {
  public:
    explicit SimPropertyBag(std::weak_ptr<Camera> camera) : camera_(std::move(camera)) {}
    HResult readString(std::u16string_view name, std::u16string& value) override {
        auto camera = camera_.lock();
        if (!camera) return kDeviceGone;
        if (name == u"DevicePath") return camera->readDevicePath(value) ? platform::kOk : kValueMissing;
        if (name == u"FriendlyName" && camera->config().friendlyName) {
            value = *camera->config().friendlyName;
            return platform::kOk;
        }
        return kValueMissing;
    }

  private:
    std::weak_ptr<Camera> camera_;
};

// One enumerated camera. Storage binds even to an unplugged camera, failing with the generic kFail
// only when the camera is detached or failPropertyBag is set; the filter binds only to a plugged
// camera.
class SimMoniker final : public platform::DeviceMoniker {
  public:
    explicit SimMoniker(std::weak_ptr<Camera> camera) : camera_(std::move(camera)) {}
    HResult bindToStorage(std::unique_ptr<platform::PropertyBag>& out) override {
        auto camera = camera_.lock();
        if (!camera || camera->faults().failPropertyBag) return platform::kFail;
        out = std::make_unique<SimPropertyBag>(camera_);
        return platform::kOk;
    }
    HResult bindToObject(std::unique_ptr<platform::CaptureFilter>& out) override {
        auto camera = camera_.lock();
        if (!camera || !camera->plugged()) return kDeviceGone;
        out = std::make_unique<SimCaptureFilter>(camera_);
        return platform::kOk;
    }

  private:
    std::weak_ptr<Camera> camera_;
};

// Walks the list of cameras taken when the enumerator was made, so cameras plugged later are not
// seen, and ones unplugged later still yield a moniker whose filter bind then fails.
class SimMonikerEnumerator final : public platform::MonikerEnumerator {
  public:
    explicit SimMonikerEnumerator(std::vector<std::weak_ptr<Camera>> cameras)
        : cameras_(std::move(cameras)) {}
    HResult reset() override {
        next_ = 0;
        return platform::kOk;
    }
    HResult next(std::unique_ptr<platform::DeviceMoniker>& out) override {
        // Answers kFalse once the list is used up, until reset starts it over.
        if (next_ >= cameras_.size()) return platform::kFalse;
        out = std::make_unique<SimMoniker>(cameras_[next_++]);
        return platform::kOk;
    }

  private:
    std::vector<std::weak_ptr<Camera>> cameras_;
    std::size_t next_ = 0;
};

class SimDeviceEnumerator final : public platform::DeviceEnumerator {
  public:
    explicit SimDeviceEnumerator(World& world) : world_(world) {}
    HResult createVideoInputEnumerator(std::unique_ptr<platform::MonikerEnumerator>& out) override {
        // Only cameras plugged at this moment enter the list, held weakly like the monikers made
        // from it.
        std::vector<std::weak_ptr<Camera>> present;
        for (const auto& camera : world_.cameras())
            if (camera->plugged()) present.push_back(camera);
        // An empty category answers S_FALSE without an enumerator, as the system enumerator does.
        if (present.empty()) return platform::kFalse;
        out = std::make_unique<SimMonikerEnumerator>(std::move(present));
        return platform::kOk;
    }

  private:
    World& world_;
};

// A device information set: the interfaces of one class present when the set was made. The hub interface
// class and the filter driver's interface classes have interfaces; every other class yields an empty set.
// The first `failures` indices fail with ERROR_GEN_FAILURE and the interfaces follow them.
class SimDeviceInfoSet final : public platform::DeviceInfoSet {
  public:
    SimDeviceInfoSet(const platform::Guid& interfaceClass, std::vector<std::string> paths,
                     std::uint32_t failures)
        : class_(interfaceClass), paths_(std::move(paths)), failures_(failures) {}
    // Indices below failures fail whatever the class; from there index i maps to paths_[i -
    // failures]. With failures 2 and one path, indices 0 and 1 give ERROR_GEN_FAILURE, 2 gives the
    // path and 3 ERROR_NO_MORE_ITEMS.
    bool enumDeviceInterfaces(const platform::Guid& interfaceClass, std::uint32_t index,
                              platform::DeviceInterfaceData& out) override {
        if (index < failures_) {
            simLastError = platform::kErrorGenFailure;
            return false;
        }
        index -= failures_;
        if (interfaceClass != class_ || index >= paths_.size()) {
            simLastError = platform::kErrorNoMoreItems;
            return false;
        }
        out.interfaceClass = class_;
        out.flags = 1; // active
        // Path index plus one, so the detail call can find the path and reject a record left at
        // zero.
        out.reserved = index + 1;
        return true;
    }
    bool getDeviceInterfaceDetail(const platform::DeviceInterfaceData& iface, std::uint8_t* detail,
                                  std::uint32_t detailSize, std::uint32_t* requiredSize) override {
        // Refuses records this set did not fill.
        if (iface.reserved == 0 || iface.reserved > paths_.size()) return false;
        const std::string& path = paths_[iface.reserved - 1];
        // Header up to the path, the path's characters and a terminating zero: a 10-character path
        // needs the offset plus 11.
        const auto needed =
            static_cast<std::uint32_t>(platform::kInterfaceDetailPathOffset + path.size() + 1);
        // Reported even when the call then fails, so a first call without a buffer learns the size
        // to allocate.
        if (requiredSize) *requiredSize = needed;
        if (!detail || detailSize < needed) return false; // the buffer is too small
        // The size field must hold the header size of the 32-bit ABI.
        if (endian::readLe32(detail) != platform::kInterfaceDetailHeaderSize) return false;
        std::copy(path.begin(), path.end(), detail + platform::kInterfaceDetailPathOffset);
        // The terminator goes at the last byte of the needed size, right after the copied path.
        detail[needed - 1] = 0;
        return true;
    }

  private:
    platform::Guid class_;
    std::vector<std::string> paths_;
    std::uint32_t failures_;
};

// An open hub: its requests go to the hub driver of the world's USB tree, as long as the hub is there.
class SimHubFile final : public platform::DeviceFile {
  public:
    // The chain is kept by value and passed, with the world as it is at that moment, to
    // hubIoControl on each request.
    explicit SimHubFile(HubChain hub) : hub_(std::move(hub)) {}
    bool deviceIoControl(std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                         std::uint32_t outSize, std::uint32_t& bytesReturned) override {
        return hubIoControl(World::global(), hub_, code, in, inSize, out, outSize, bytesReturned);
    }
    // Hub files take only control codes; the host's readFile turns this false into
    // ERROR_GEN_FAILURE.
    bool readFile(std::uint8_t*, std::uint32_t, std::uint32_t& bytesRead) override {
        bytesRead = 0;
        return false;
    }

  private:
    HubChain hub_;
};

class SimHost final : public platform::Host {
  public:
    void sleep(std::uint32_t milliseconds) override { World::global().kernel().sleep(milliseconds); }
    // Each string is kept in the world for tests, a null one as empty, and also passed to the
    // POSIX debug output.
    void outputDebugString(const char* text) override {
        World::global().debugOutput().emplace_back(text ? text : "");
        platform::posix::debugOutput(text);
    }
    HResult coInitialize() override {
        World& world = World::global();
        // The world decides the result; only one that failed() does not flag enters the apartment,
        // while coUninitialize always leaves it.
        const HResult result = world.coInitializeResult();
        if (!platform::failed(result)) world.enterComApartment();
        return result;
    }
    void coUninitialize() override { World::global().leaveComApartment(); }
    HResult createDeviceEnumerator(std::unique_ptr<platform::DeviceEnumerator>& out) override {
        // With the fault set no enumerator is made and out is left as it was.
        if (World::global().hostFaults().failDeviceEnumerator) return kClassNotRegistered;
        out = std::make_unique<SimDeviceEnumerator>(World::global());
        return platform::kOk;
    }
    // Always succeeds with a set: hub interfaces list each hub of the world's tree, a
    // filter-driver class lists that instance's interfaces behind the test's failures, and any
    // other class or a call without kDigcfDeviceInterface gives an empty set.
    bool getClassDevs(const platform::Guid& interfaceClass, std::uint32_t flags,
                      std::unique_ptr<platform::DeviceInfoSet>& out) override {
        World& world = World::global();
        std::vector<std::string> paths;
        std::uint32_t failures = 0;
        const bool interfaces = (flags & platform::kDigcfDeviceInterface) != 0;
        if (interfaceClass == platform::kUsbHubInterfaceClass && interfaces) {
            for (const HubChain& hub : hubsOf(world))
                paths.push_back(hubDevicePath(hub));
        } else if (const int instance = filterInstanceOfClass(interfaceClass); instance != 0 && interfaces) {
            paths = filterInterfacePaths(world, instance);
            // Injected enumeration failures apply to filter classes only; hub and empty sets start
            // with index 0.
            failures = world.hostFaults().interfaceEnumFailures;
        }
        out = std::make_unique<SimDeviceInfoSet>(interfaceClass, std::move(paths), failures);
        return true;
    }
    bool createFile(const char* path, std::uint32_t, std::uint32_t, std::uint32_t disposition, std::uint32_t,
                    std::unique_ptr<platform::DeviceFile>& out) override {
        // Preset so each false return below reports file-not-found, whether the path is null, the
        // disposition is not OPEN_EXISTING, the hub is unknown or listed to fail.
        simLastError = platform::kErrorFileNotFound;
        // Access, share mode and flags are ignored; only the disposition is checked.
        if (!path || disposition != platform::kOpenExisting) return false;
        const World& world = World::global();
        // Filter-driver paths are tried before hub paths.
        if (openFilterFile(world, path, out)) return true;
        const auto hub = hubAtPath(world, path);
        if (!hub) return false;
        const auto& failing = world.hubFaults().failOpen;
        // Hubs in the test's failOpen list refuse the open as if absent.
        if (std::find(failing.begin(), failing.end(), *hub) != failing.end()) return false;
        out = std::make_unique<SimHubFile>(*hub);
        return true;
    }

    // Kernel objects: device files opened here, threads, events and critical sections of the world's kernel.
    platform::Handle openFile(const char* path, std::uint32_t access, std::uint32_t shareMode,
                              std::uint32_t disposition, std::uint32_t flagsAndAttributes) override {
        // The opened file goes into the kernel's handle table; a failed open returns
        // kInvalidHandle with createFile's last error.
        std::unique_ptr<platform::DeviceFile> file;
        if (!createFile(path, access, shareMode, disposition, flagsAndAttributes, file))
            return platform::kInvalidHandle;
        return World::global().kernel().addFile(std::move(file));
    }
    bool deviceIoControl(platform::Handle handle, std::uint32_t code, const std::uint8_t* in,
                         std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                         std::uint32_t& bytesReturned) override {
        bytesReturned = 0;
        platform::DeviceFile* file = World::global().kernel().file(handle);
        if (file && file->deviceIoControl(code, in, inSize, out, outSize, bytesReturned)) return true;
        // An unknown handle reports ERROR_INVALID_HANDLE and a known file that refuses the request
        // ERROR_GEN_FAILURE; success leaves the last error as it was.
        simLastError = file ? platform::kErrorGenFailure : platform::kErrorInvalidHandle;
        return false;
    }
    bool readFile(platform::Handle handle, std::uint8_t* buffer, std::uint32_t size,
                  std::uint32_t& bytesRead) override {
        bytesRead = 0;
        platform::DeviceFile* file = World::global().kernel().file(handle);
        // Same error rule as deviceIoControl, so every read of a hub file reports
        // ERROR_GEN_FAILURE.
        if (file && file->readFile(buffer, size, bytesRead)) return true;
        simLastError = file ? platform::kErrorGenFailure : platform::kErrorInvalidHandle;
        return false;
    }
    bool closeHandle(platform::Handle handle) override {
        if (World::global().kernel().close(handle)) return true;
        // Set only when the kernel does not know the handle.
        simLastError = platform::kErrorInvalidHandle;
        return false;
    }
    platform::Handle createThread(platform::ThreadStart start, void* argument) override {
        World& world = World::global();
        // Thread and event faults return kNullHandle, not kInvalidHandle, and leave the last error
        // untouched.
        if (world.hostFaults().failCreateThread) return platform::kNullHandle;
        return world.kernel().createThread(start, argument);
    }
    platform::Handle createEvent(bool manualReset, bool initialState) override {
        World& world = World::global();
        if (world.hostFaults().failCreateEvent) return platform::kNullHandle;
        return world.kernel().createEvent(manualReset, initialState);
    }
    bool setEvent(platform::Handle event) override { return World::global().kernel().setEvent(event); }
    platform::WaitResult waitForSingleObject(platform::Handle object, std::uint32_t milliseconds) override {
        return World::global().kernel().wait(object, milliseconds);
    }
    std::unique_ptr<platform::CriticalSection> createCriticalSection() override {
        return World::global().kernel().createCriticalSection();
    }
    // Per thread, since simLastError is thread_local.
    std::uint32_t lastError() override { return simLastError; }
};

} // namespace

} // namespace camsim

platform::Host& platform::host() {
    // One host for the process, built on the first call.
    static camsim::SimHost instance;
    return instance;
}
