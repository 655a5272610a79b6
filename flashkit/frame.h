// The frame of every device operation: load flashcore by file name, bind the exports the operation uses,
// find the selected camera among the filter-driver devices, set the extension-unit mode, open; then, after
// the operation, close (only after a successful open) and unload (always). Nothing outlives the frame.
#pragma once

#include "flashkit/flashcore_api.h"
#include "platform/module.h"

#include <cstdint>
#include <string_view>

namespace flashkit {

// Where the stored device ID's instance text (before its first "{") stands among the filter-driver devices.
struct IspLocation {
    bool found = false;
    std::size_t index = 0;
};

// The first device path (of `count` records) that contains `prefix`; the narrow path is widened byte by byte.
IspLocation findByPrefix(const USBDeviceInfo* records, std::size_t count, std::u16string_view prefix);

// The library itself, loaded at construction and unloaded at destruction.
class LoadedFlashcore {
  public:
    LoadedFlashcore();
    ~LoadedFlashcore();
    LoadedFlashcore(const LoadedFlashcore&) = delete;
    LoadedFlashcore& operator=(const LoadedFlashcore&) = delete;

    bool loaded() const { return module_ != nullptr; }
    // An export by name; null when it or the library is missing.
    template <typename Fn> Fn* bind(const char* name) {
        return module_ ? reinterpret_cast<Fn*>(platform::modules().getProcAddress(module_, name)) : nullptr;
    }

  private:
    platform::Module module_ = nullptr;
};

class Frame {
  public:
    Frame();
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // An export of flashcore by name; a missing one makes open() refuse.
    template <typename Fn> Fn* bind(const char* name) {
        Fn* fn = library_.bind<Fn>(name);
        if (!fn) complete_ = false;
        return fn;
    }

    // Locates the camera, sets the mode and opens it with the caller's skip-protect-check flag. False when
    // flashcore or any bound export is missing (then no device was touched) or when the open failed.
    bool open(std::int32_t skipProtectCheck);

  private:
    bool locateIspDevice(IspLocation& location);

    LoadedFlashcore library_; // unloaded last, after the close
    bool complete_ = true;
    bool opened_ = false;
    api::EnableModeXU6* enableModeXu6_ = nullptr;
    api::Initialize_DriverInterface_Multi* initialize_ = nullptr;
    api::UnInitialize_DriverInterface* uninitialize_ = nullptr;
};

} // namespace flashkit
