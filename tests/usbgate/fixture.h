// A world of virtual cameras with filter drivers, for tests that go through usbgate's exports. Every test
// starts and ends with the polling stopped and no handle of its own left open.
#pragma once

#include "camsim/world.h"
#include "platform/host.h"
#include "usbgate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fwtest {

inline fw_handle asHandle(platform::Handle handle) {
    return reinterpret_cast<fw_handle>(handle);
}
inline const fw_handle kInvalid = asHandle(platform::kInvalidHandle);

class GateTest : public ::testing::Test {
  protected:
    camsim::World& world = camsim::World::global();

    void SetUp() override {
        world.clear();
        world.debugOutput().clear();
    }
    void TearDown() override {
        for (fw_handle h : opened_)
            USBCloseDevice(h);
        // A polling thread that a close did not wait for ends at its next cycle.
        USBCloseDevice(kInvalid);
        platform::host().sleep(250);
        EXPECT_EQ(world.kernel().liveThreads(), 0);
        world.clear();
    }

    // A camera on filter instance n whose firmware reports the given USB identity.
    camsim::Camera& attach(int instance, std::vector<int> ports = {1}) {
        camsim::CameraConfig c;
        c.filterInstance = instance;
        c.ports = std::move(ports);
        return world.attach(c);
    }

    std::vector<USBDeviceInfo> enumerate(int max, int& count, int& result) {
        std::vector<USBDeviceInfo> list(24);
        count = -1;
        result = USBEnumDevice(list.data(), max, &count);
        return list;
    }

    // Opens the record's camera; the test's handles are closed at its end.
    fw_handle open(USBDeviceInfo& record) {
        fw_handle h = nullptr;
        EXPECT_EQ(USBOpenDevice(&h, &record), 1);
        if (h != kInvalid) opened_.push_back(h);
        return h;
    }
    // The record of the first camera found.
    USBDeviceInfo firstRecord() {
        int count = 0, result = 0;
        const auto list = enumerate(24, count, result);
        EXPECT_GE(count, 1);
        return list[0];
    }
    void forget(fw_handle h) { std::erase(opened_, h); }

    // The debug output as one text.
    std::string debugText() {
        std::string text;
        for (const auto& piece : world.debugOutput())
            text += piece;
        return text;
    }

  private:
    std::vector<fw_handle> opened_;
};

} // namespace fwtest
