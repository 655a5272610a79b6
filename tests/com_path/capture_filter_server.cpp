// A test-only in-process COM server: a video capture filter of our own for each of the first two cameras of
// the virtual world. Registered in Wine's video input category, it is what the system device enumerator
// lists and what BindToObject creates; it answers IBaseFilter, IKsTopologyInfo and IKsControl and hands the
// kernel-streaming property requests to its camera. The DLL also exports the virtual world (camsim), so the
// test program that loads it configures the very cameras the filters reach.
#include "capture_filter_server.h"

#include "camsim/ks_request.h"
#include "camsim/world.h"
#include "platform/win32/ks_topology_info.h"

#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>
#include <windows.h>

#include <atomic>
#include <cstring>

namespace {

using platform::win32::IKsTopologyInfoApi;
using platform::win32::kIidKsControl;
using platform::win32::kIidKsTopologyInfo;

constexpr HRESULT kDeviceGone = static_cast<HRESULT>(0x8007001Fu); // ERROR_GEN_FAILURE: unplugged

std::atomic<long> liveObjects{0};

// The camera behind a filter, while it is attached and plugged in.
camsim::Camera* cameraAt(std::size_t index) {
    const auto& cameras = camsim::World::global().cameras();
    if (index >= cameras.size() || !cameras[index]->plugged()) return nullptr;
    return cameras[index].get();
}

// The control of the camera's extension-unit node, as the filter and its node instances hand it out.
class KsControl final : public IKsControl {
  public:
    explicit KsControl(std::size_t camera) : camera_(camera) { ++liveObjects; }
    ~KsControl() { --liveObjects; }
    KsControl(const KsControl&) = delete;
    KsControl& operator=(const KsControl&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != kIidKsControl) return E_NOINTERFACE;
        *out = static_cast<IKsControl*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data,
                                         ULONG dataLength, ULONG* bytesReturned) override {
        if (bytesReturned) *bytesReturned = 0;
        camsim::Camera* camera = cameraAt(camera_);
        if (!camera) return kDeviceGone;
        std::uint32_t returned = 0;
        const HRESULT hr = camsim::nodePropertyRequest(
            *camera, reinterpret_cast<const std::uint8_t*>(property), propertyLength,
            static_cast<std::uint8_t*>(data), dataLength, returned);
        if (bytesReturned) *bytesReturned = returned;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }

  private:
    std::size_t camera_;
    std::atomic<ULONG> references_{1};
};

// The capture filter: IBaseFilter for the graph (it joins none: the toolkit never streams), the topology of
// the camera's units and the kernel-streaming control of the filter itself.
class CaptureFilter final : public IBaseFilter, public IKsTopologyInfoApi, public IKsControl {
  public:
    CaptureFilter(const CLSID& clsid, std::size_t camera) : clsid_(clsid), camera_(camera), control_(camera) {
        ++liveObjects;
    }
    ~CaptureFilter() { --liveObjects; }
    CaptureFilter(const CaptureFilter&) = delete;
    CaptureFilter& operator=(const CaptureFilter&) = delete;

    // IUnknown, shared by the three interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter)
            *out = static_cast<IBaseFilter*>(this);
        else if (iid == kIidKsTopologyInfo)
            *out = static_cast<IKsTopologyInfoApi*>(this);
        else if (iid == kIidKsControl)
            *out = static_cast<IKsControl*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IPersist, IMediaFilter, IBaseFilter.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = clsid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        *state = State_Stopped;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
        if (!clock) return E_POINTER;
        *clock = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
        if (pins) *pins = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin** pin) override {
        if (pin) *pin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        if (!info) return E_POINTER;
        std::memset(info, 0, sizeof *info);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }

    // IKsTopologyInfo: the camera's nodes and a control for each.
    HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* count) override {
        if (count) *count = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Category(DWORD, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* count) override {
        if (count) *count = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NodeName(DWORD, WCHAR*, DWORD, DWORD* length) override {
        if (length) *length = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        camsim::Camera* camera = cameraAt(camera_);
        if (!camera) return kDeviceGone;
        *count = static_cast<DWORD>(camera->topologyNodeTypes().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) override {
        if (!type) return E_POINTER;
        *type = GUID_NULL;
        camsim::Camera* camera = cameraAt(camera_);
        if (!camera) return kDeviceGone;
        const auto types = camera->topologyNodeTypes();
        if (node >= types.size()) return E_INVALIDARG;
        std::memcpy(type, types[node].bytes.data(), sizeof *type);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD node, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        camsim::Camera* camera = cameraAt(camera_);
        if (!camera) return kDeviceGone;
        if (node >= camera->topologyNodeTypes().size()) return E_INVALIDARG;
        auto* control = new KsControl(camera_);
        const HRESULT hr = control->QueryInterface(iid, out);
        control->Release();
        return hr;
    }

    // IKsControl of the filter: the same requests as its node instances take.
    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data,
                                         ULONG dataLength, ULONG* bytesReturned) override {
        return control_.KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    }
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }

  private:
    CLSID clsid_;
    std::size_t camera_;
    KsControl control_; // never handed out: the filter answers its own IKsControl queries
    std::atomic<ULONG> references_{1};
};

// Makes the filters of one class: the class's camera index in the world.
class ClassFactory final : public IClassFactory {
  public:
    ClassFactory(const CLSID& clsid, std::size_t camera) : clsid_(clsid), camera_(camera) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // Static objects: counting is not needed.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* filter = new CaptureFilter(clsid_, camera_);
        const HRESULT hr = filter->QueryInterface(iid, out);
        filter->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    CLSID clsid_;
    std::size_t camera_;
};

} // namespace

long captureFilterObjects() {
    return liveObjects;
}

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    static ClassFactory factories[] = {{kCaptureFilterClasses[0].clsid, 0},
                                       {kCaptureFilterClasses[1].clsid, 1}};
    if (!out) return E_POINTER;
    *out = nullptr;
    for (std::size_t i = 0; i < std::size(kCaptureFilterClasses); ++i)
        if (clsid == kCaptureFilterClasses[i].clsid) return factories[i].QueryInterface(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The DLL holds the virtual world: it stays loaded for the life of the process.
extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}
