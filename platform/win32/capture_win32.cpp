// The video capture stack on Windows: the COM system device enumerator, property bags, capture filters,
// IKsTopologyInfo and IKsControl. Each wrapper owns one interface reference and releases it.
#include "platform/win32/capture_win32.h"
#include "platform/win32/ks_topology_info.h"

#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>
#include <windows.h>

#include <cstring>

namespace platform::win32 {

namespace {

// Deleter for ComRef. It gives up the single reference the wrapper holds, and the null check lets
// it be called on an empty pointer.
template <typename T> struct Released {
    void operator()(T* p) const {
        if (p) p->Release();
    }
};
// ComRef takes over a reference without calling AddRef. Hand it only a pointer whose reference the
// caller already owns, such as one from QueryInterface, CoCreateInstance, a moniker bind or
// IEnumMoniker::Next. It cannot be copied, so each wrapper releases its interface exactly once.
template <typename T> using ComRef = std::unique_ptr<T, Released<T>>;

class Win32KsControl final : public KsControl {
  public:
    explicit Win32KsControl(IKsControl* control) : control_(control) {}
    // The request buffer is cast to KSPROPERTY, so it must begin with that header (set GUID, id,
    // flags), followed by any node fields such as a KSP_NODE node id, with requestLength covering
    // all of it. The driver's HRESULT is returned as it is, and bytesReturned is written even when
    // the call fails.
    HResult property(const std::uint8_t* request, std::uint32_t requestLength, std::uint8_t* data,
                     std::uint32_t dataLength, std::uint32_t& bytesReturned) override {
        ULONG returned = 0;
        const HRESULT hr =
            control_->KsProperty(reinterpret_cast<PKSPROPERTY>(const_cast<std::uint8_t*>(request)),
                                 requestLength, data, dataLength, &returned);
        bytesReturned = returned;
        return hr;
    }

  private:
    ComRef<IKsControl> control_;
};

class Win32TopologyInfo final : public TopologyInfo {
  public:
    explicit Win32TopologyInfo(IKsTopologyInfoApi* info) : info_(info) {}
    // count is written on failure too, and then holds 0 unless the object set it.
    HResult nodeCount(std::uint32_t& count) override {
        DWORD n = 0;
        const HRESULT hr = info_->get_NumNodes(&n);
        count = n;
        return hr;
    }
    // g starts zeroed, so a failed call leaves type all zero. The memcpy copies the GUID's
    // in-memory layout, with Data1 to Data3 in the machine's little-endian order.
    HResult nodeType(std::uint32_t node, Guid& type) override {
        GUID g{};
        const HRESULT hr = info_->get_NodeType(node, &g);
        std::memcpy(type.bytes.data(), &g, 16);
        return hr;
    }
    // out is replaced only when the call succeeds and yields a pointer; otherwise it keeps what it
    // held, so callers check both hr and out. The node instance is its own object with its own
    // reference, owned by the new Win32KsControl.
    HResult createNodeControl(std::uint32_t node, std::unique_ptr<KsControl>& out) override {
        void* p = nullptr;
        const HRESULT hr = info_->CreateNodeInstance(node, kIidKsControl, &p);
        if (SUCCEEDED(hr) && p) out = std::make_unique<Win32KsControl>(static_cast<IKsControl*>(p));
        return hr;
    }

  private:
    ComRef<IKsTopologyInfoApi> info_;
};

class Win32CaptureFilter final : public CaptureFilter {
  public:
    explicit Win32CaptureFilter(IBaseFilter* filter) : filter_(filter) {}
    // A filter without topology information fails QueryInterface (E_NOINTERFACE), and out is left
    // unchanged.
    HResult queryTopologyInfo(std::unique_ptr<TopologyInfo>& out) override {
        void* p = nullptr;
        const HRESULT hr = filter_->QueryInterface(kIidKsTopologyInfo, &p);
        if (SUCCEEDED(hr) && p)
            out = std::make_unique<Win32TopologyInfo>(static_cast<IKsTopologyInfoApi*>(p));
        return hr;
    }
    // This control addresses the filter as a whole, whereas createNodeControl returns one bound to
    // a single topology node.
    HResult queryKsControl(std::unique_ptr<KsControl>& out) override {
        void* p = nullptr;
        const HRESULT hr = filter_->QueryInterface(kIidKsControl, &p);
        if (SUCCEEDED(hr) && p) out = std::make_unique<Win32KsControl>(static_cast<IKsControl*>(p));
        return hr;
    }

  private:
    ComRef<IBaseFilter> filter_;
};

class Win32PropertyBag final : public PropertyBag {
  public:
    explicit Win32PropertyBag(IPropertyBag* bag) : bag_(bag) {}
    HResult readString(std::u16string_view name, std::u16string& value) override {
        // Each UTF-16 code unit is widened into a 16-bit Windows wchar_t, so surrogate pairs pass
        // through unchanged.
        std::wstring wname(name.begin(), name.end());
        // Asks for a string; the bag fills the variant only when the read succeeds, so a failed read (a
        // device without the value) leaves nothing to clear.
        VARIANT var;
        VariantInit(&var);
        var.vt = VT_BSTR;
        var.bstrVal = nullptr;
        const HRESULT hr = bag_->Read(wname.c_str(), &var, nullptr);
        if (FAILED(hr)) return hr;
        // A null string is an empty one.
        const bool text = var.vt == VT_BSTR;
        if (text) value.assign(var.bstrVal, var.bstrVal + SysStringLen(var.bstrVal));
        // VariantClear frees whatever the bag allocated, string or not, so the variant leaks
        // nothing on the mismatch path.
        VariantClear(&var);
        // value is replaced only when the bag answered with a string. On a type mismatch it keeps
        // its earlier contents.
        return text ? hr : DISP_E_TYPEMISMATCH;
    }

  private:
    ComRef<IPropertyBag> bag_;
};

class Win32Moniker final : public DeviceMoniker {
  public:
    explicit Win32Moniker(IMoniker* moniker) : moniker_(moniker) {}
    // Reads the device's stored properties without creating the capture filter, which makes it
    // cheaper than bindToObject for listing devices.
    HResult bindToStorage(std::unique_ptr<PropertyBag>& out) override {
        void* p = nullptr;
        const HRESULT hr = moniker_->BindToStorage(nullptr, nullptr, IID_IPropertyBag, &p);
        if (SUCCEEDED(hr) && p) out = std::make_unique<Win32PropertyBag>(static_cast<IPropertyBag*>(p));
        return hr;
    }
    // Creates the capture filter itself, through which queryTopologyInfo and queryKsControl reach
    // the driver.
    HResult bindToObject(std::unique_ptr<CaptureFilter>& out) override {
        void* p = nullptr;
        const HRESULT hr = moniker_->BindToObject(nullptr, nullptr, IID_IBaseFilter, &p);
        if (SUCCEEDED(hr) && p) out = std::make_unique<Win32CaptureFilter>(static_cast<IBaseFilter*>(p));
        return hr;
    }

  private:
    ComRef<IMoniker> moniker_;
};

class Win32MonikerEnumerator final : public MonikerEnumerator {
  public:
    explicit Win32MonikerEnumerator(IEnumMoniker* e) : enum_(e) {}
    HResult reset() override { return enum_->Reset(); }
    // At the end of the list Next returns S_FALSE and no moniker, so only S_OK fills out. Callers
    // loop until hr is no longer S_OK, and reset starts the list over.
    HResult next(std::unique_ptr<DeviceMoniker>& out) override {
        IMoniker* m = nullptr;
        const HRESULT hr = enum_->Next(1, &m, nullptr);
        if (hr == S_OK && m) out = std::make_unique<Win32Moniker>(m);
        return hr;
    }

  private:
    ComRef<IEnumMoniker> enum_;
};

class Win32DeviceEnumerator final : public DeviceEnumerator {
  public:
    explicit Win32DeviceEnumerator(ICreateDevEnum* e) : enum_(e) {}
    // When the category holds no devices, CreateClassEnumerator returns S_FALSE with a null
    // enumerator. SUCCEEDED(hr) is then true but out is untouched, so callers must test out as
    // well.
    HResult createVideoInputEnumerator(std::unique_ptr<MonikerEnumerator>& out) override {
        IEnumMoniker* e = nullptr;
        const HRESULT hr = enum_->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0);
        if (e) out = std::make_unique<Win32MonikerEnumerator>(e);
        return hr;
    }

  private:
    ComRef<ICreateDevEnum> enum_;
};

} // namespace

// COM must already be initialised on the calling thread (Host::coInitialize); otherwise
// CoCreateInstance fails. out is set only on success.
HResult createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& out) {
    void* p = nullptr;
    const HRESULT hr =
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &p);
    if (SUCCEEDED(hr) && p) out = std::make_unique<Win32DeviceEnumerator>(static_cast<ICreateDevEnum*>(p));
    return hr;
}

} // namespace platform::win32
