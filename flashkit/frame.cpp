/*
 * Loads flashcore, binds its exports, finds the selected camera among the filter-driver device
 * records and opens it. open() refuses unless every bind succeeded, fills the shared device list
 * and initializes with the matching record. The destructor closes only after a successful open,
 * and the library unloads last.
 */
#include "flashkit/frame.h"

#include "flashkit/state.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace flashkit {

namespace {

constexpr char16_t kFlashcoreFile[] = u"flashcore.dll";
constexpr int kCompareLength = 260;
constexpr int kPowerUpWaitMs = 1500;
constexpr std::size_t kDevicePathField = sizeof(USBDeviceInfo::devicePath);

} // namespace

IspLocation findByPrefix(const USBDeviceInfo* records, std::size_t count, std::u16string_view prefix) {
    for (std::size_t i = 0; i < count; ++i) {
        // The path field holds at most 255 characters and a NUL; a record without the NUL ends at the field.
        const char* path = records[i].devicePath;
        const std::size_t length = strnlen(path, kDevicePathField);
        std::u16string wide(length, u'\0');
        std::transform(path, path + length, wide.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
        // The first match wins; an empty prefix matches the first record.
        if (wide.find(prefix) != std::u16string::npos) return {true, i};
    }
    return {};
}

LoadedFlashcore::LoadedFlashcore() : module_(platform::modules().loadLibrary(kFlashcoreFile)) {}

LoadedFlashcore::~LoadedFlashcore() {
    if (module_) platform::modules().freeLibrary(module_);
}

// complete_ is declared before these pointers, so it is already true when their binds may clear
// it.
Frame::Frame()
    : enableModeXu6_(bind<api::EnableModeXU6>("EnableModeXU6")),
      initialize_(bind<api::Initialize_DriverInterface_Multi>("Initialize_DriverInterface_Multi")),
      uninitialize_(bind<api::UnInitialize_DriverInterface>("UnInitialize_DriverInterface")) {}

Frame::~Frame() {
    if (opened_) uninitialize_();
}

bool Frame::locateIspDevice(IspLocation& location) {
    auto* list = library_.bind<api::GetISPDevList>("GetISPDevList");
    if (!list) return false;
    FacadeState& s = state();
    std::memset(s.filterDevices.data(), 0, sizeof s.filterDevices);
    int count = 0;
    list(s.filterDevices.data(), &count);
    // A negative count reads as no records, and a count above the 24 slots is cut to 24.
    const std::size_t records = static_cast<std::size_t>(std::clamp<int>(count, 0, kFilterDeviceCount));
    const std::u16string_view id(s.deviceId.data());
    // With device ID "ABC{x}" the prefix is "ABC"; without a "{" the whole ID is used.
    location = findByPrefix(s.filterDevices.data(), records, id.substr(0, id.find(u'{')));
    return true;
}

bool Frame::open(std::int32_t skipProtectCheck) {
    if (!library_.loaded() || !complete_) return false;
    IspLocation location;
    // A missing GetISPDevList fails here; a camera that is not found still proceeds, with found
    // false and record 0.
    if (!locateIspDevice(location)) return false;
    FacadeState& s = state();
    enableModeXu6_(s.xuFlag != 0);
    const int transport =
        initialize_(reinterpret_cast<const fw_wchar*>(s.deviceId.data()), kCompareLength,
                    &s.filterDevices[location.index], location.found, kPowerUpWaitMs, skipProtectCheck != 0);
    // Only a positive answer counts as open, so otherwise the destructor skips the close.
    opened_ = transport > 0;
    return opened_;
}

} // namespace flashkit
