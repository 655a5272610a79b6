// The exports that configure or list: they open no camera.
#include "flashkit.h"

#include "flashkit/frame.h"
#include "flashkit/guarded.h"
#include "flashkit/state.h"

#include <algorithm>

using namespace flashkit;

void SetDeviceId(const fw_wchar* deviceId) {
    if (!deviceId) return;
    // At most 259 characters, always terminated: a longer ID is cut rather than overrunning the store.
    auto& stored = state().deviceId;
    std::size_t n = 0;
    while (n + 1 < stored.size() && deviceId[n] != 0) {
        stored[n] = static_cast<char16_t>(deviceId[n]);
        ++n;
    }
    std::fill(stored.begin() + static_cast<std::ptrdiff_t>(n), stored.end(), u'\0');
}

unsigned char EnableXU6(unsigned char enable) {
    return state().xuFlag = enable;
}

unsigned char GetDeviceList(fw_wchar* list, int32_t* count) {
    constexpr int kEntries = 24;
    constexpr int kStride = 260;
    if (!count) return 0;
    return guarded([&]() -> std::uint8_t {
        LoadedFlashcore flashcore;
        auto* getDeviceList = flashcore.bind<api::GetDeviceList>("GetDeviceList");
        if (!getDeviceList) return 0;
        return lowByte(getDeviceList(list, kEntries, kStride, count));
    });
}
