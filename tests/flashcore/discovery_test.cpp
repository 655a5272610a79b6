// Discovery: the list of capture devices that pass the chip identification, and the USB location of an
// opened camera read from the registry the virtual host builds from its USB tree.
#include "fixture.h"

#include "camsim/registry.h"
#include "flashcore/connection/discovery.h"

#include <cstring>
#include <string>

namespace fwtest {
namespace {

using Discovery = CameraTest;

camsim::CameraConfig at(std::vector<int> ports) {
    camsim::CameraConfig c = CameraTest::config();
    c.ports = std::move(ports);
    return c;
}

// A camera whose extension unit never answers: the probe fails on node 1 and again on node 2.
camsim::CameraConfig unidentifiable(std::vector<int> ports) {
    camsim::CameraConfig c = at(std::move(ports));
    c.devSpecificNode = false;
    c.extensionUnitNode = 5;
    return c;
}

std::u16string entry(const std::vector<char16_t>& buffer, std::size_t index, std::size_t stride) {
    return std::u16string(buffer.data() + index * stride);
}

// Two identified cameras around one that fails the probe twice: the list holds the two in enumeration
// order, maxCount 1 stops after the first without probing further, and only maxCount x stride characters
// of the buffer are zeroed.
TEST_F(Discovery, ListsTheIdentifiedCamerasUpToMaxCount) {
    const std::u16string first = attach(at({1})).devicePath();
    camsim::Camera& silent = attach(at({2}));
    silent.pokeRom(0xAFF8, 'X'); // a model code no controller has
    camsim::Camera& third = attach(at({3}));
    const std::u16string second = third.devicePath();
    constexpr std::size_t kStride = 260;

    std::vector<char16_t> buffer(3 * kStride, u'x');
    int count = -1;
    EXPECT_TRUE(GetDeviceList(buffer.data(), 2, kStride, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entry(buffer, 0, kStride), first);
    EXPECT_EQ(entry(buffer, 1, kStride), second);
    EXPECT_EQ(buffer[kStride + second.size() + 1], u'\0');
    EXPECT_EQ(buffer[2 * kStride], u'x');
    EXPECT_EQ(silent.counters().propertySets[4], 8u); // two attempts at four signature addresses

    third.counters() = {};
    EXPECT_TRUE(GetDeviceList(buffer.data(), 1, kStride, &count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(entry(buffer, 0, kStride), first);
    EXPECT_EQ(entry(buffer, 1, kStride), second) << "only maxCount entries are zeroed";
    EXPECT_EQ(third.counters().propertyCalls(), 0u);
}

// A path longer than the stride is cut to stride - 1 characters and keeps its terminator, so the entries
// stay apart and the last one never runs past the buffer.
TEST_F(Discovery, PathsAreCutToTheStride) {
    const std::u16string first = attach(at({1})).devicePath();
    const std::u16string second = attach(at({2})).devicePath();
    constexpr std::size_t kStride = 20;
    std::vector<char16_t> buffer(2 * kStride, u'x');
    int count = 0;
    EXPECT_TRUE(GetDeviceList(buffer.data(), 2, kStride, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entry(buffer, 0, kStride), first.substr(0, kStride - 1));
    EXPECT_EQ(entry(buffer, 1, kStride), second.substr(0, kStride - 1));
}

// Nothing to list or nowhere to list it: false with count 0, COM and the capture filters given back.
TEST_F(Discovery, ListFailures) {
    std::vector<char16_t> buffer(24 * 260);
    int count = -1;
    EXPECT_FALSE(GetDeviceList(buffer.data(), 24, 260, &count)) << "empty capture category";
    EXPECT_EQ(count, 0);
    attach(unidentifiable({1}));
    count = -1;
    EXPECT_FALSE(GetDeviceList(buffer.data(), 1, 260, &count)) << "no camera passes the probe";
    EXPECT_EQ(count, 0);
    attach(at({2}));
    EXPECT_FALSE(GetDeviceList(nullptr, 1, 260, &count));
    EXPECT_FALSE(GetDeviceList(buffer.data(), 1, 260, nullptr));
    count = -1;
    EXPECT_FALSE(GetDeviceList(buffer.data(), 0, 260, &count)) << "maxCount 0";
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(GetDeviceList(buffer.data(), 1, 0, &count)) << "stride 0";
    world.hostFaults().failDeviceEnumerator = true;
    EXPECT_FALSE(GetDeviceList(buffer.data(), 1, 260, &count)) << "enumerator unavailable";
    EXPECT_EQ(count, 0);
    EXPECT_EQ(world.comApartments(), 0);
    EXPECT_EQ(world.liveCaptureFilters(), 0);
}

// The location of the camera opened on slot 0 by its path; the caller's buffer holds FC_DEV_LOCATION_SIZE
// bytes and nothing past the text's terminator is written.
std::string locationOf(camsim::Camera& camera, bool* found = nullptr) {
    const std::u16string path = camera.devicePath();
    EXPECT_EQ(Initialize_DriverInterface2(path.c_str(), static_cast<int>(path.size()), 0, false), 2);
    char text[FC_DEV_LOCATION_SIZE + 8];
    std::memset(text, '#', sizeof text);
    const bool ok = GetDevLocation(text);
    if (found) *found = ok;
    EXPECT_EQ(text[FC_DEV_LOCATION_SIZE], '#');
    UnInitialize_DriverInterface();
    return ok ? std::string(text) : std::string();
}

TEST_F(Discovery, LocationNamesEveryPortUpToTheRootHub) {
    struct Case {
        std::vector<int> ports;
        const char* location;
    };
    const Case cases[] = {
        {{3, 1}, "Device -> Port3 -> Port1 -> RootHub"},
        {{2}, "Device -> Port2 -> RootHub"},
        {{12, 1}, "Device -> Port12 -> Port1 -> RootHub"},
        {{1, 2, 3, 4, 5, 6}, "Device -> Port1 -> Port2 -> Port3 -> Port4 -> Port5 -> Port6 -> RootHub"},
        // The longest text a USB tree can give fills the documented size.
        {{255, 255, 255, 255, 255, 255},
         "Device -> Port255 -> Port255 -> Port255 -> Port255 -> Port255 -> Port255 -> RootHub"},
        // More tiers than USB allows: the walk stops at the seventh.
        {{1, 2, 3, 4, 5, 6, 7, 8}, "Device -> Port1 -> Port2 -> Port3 -> Port4 -> Port5 -> Port6 -> RootHub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        world.clear();
        attach(at({9}));
        camsim::Camera& camera = attach(at(c.ports));
        EXPECT_EQ(locationOf(camera), c.location);
    }
    EXPECT_EQ(std::strlen(cases[4].location) + 1, std::size_t{FC_DEV_LOCATION_SIZE});
}

// A hub listed as a child of itself would send the walk round for ever: it stops at the seventh tier.
TEST_F(Discovery, LocationWalkIsBoundedOnARegistryLoop) {
    camsim::Camera& camera = attach(at({3, 1}));
    const std::string rootChildren = camsim::childPrefix({});
    const std::string looped = "USB\\VID_FFF1&PID_0001\\" + rootChildren + "&7";
    camsim::RegistrySetup& setup = world.registrySetup();
    setup.dwords[camsim::kHubListKey]["Count"] = 3;
    setup.strings[camsim::kHubListKey]["2"] = looped;
    setup.strings[camsim::kInstanceKeyBase + looped]["ParentIdPrefix"] = rootChildren;
    EXPECT_EQ(locationOf(camera), "Device -> Port3 -> Port1 -> Port7 -> Port7 -> Port7 -> Port7 -> RootHub");
}

TEST_F(Discovery, LocationFailuresAndPartialWalks) {
    camsim::Camera& camera = attach(at({3, 1}));
    bool found = true;
    world.registrySetup().failOpen = {camsim::kCompositeListKey};
    EXPECT_EQ(locationOf(camera, &found), "");
    EXPECT_FALSE(found) << "the composite-device list cannot be opened";

    // Deeper levels stop the walk and keep what was found.
    world.registrySetup().failOpen = {camsim::kHubListKey};
    EXPECT_EQ(locationOf(camera), "Device -> Port3 -> RootHub");

    // The camera's composite device is not listed.
    world.registrySetup() = {};
    world.registrySetup().dwords[camsim::kCompositeListKey]["Count"] = 0;
    EXPECT_EQ(locationOf(camera, &found), "");
    EXPECT_FALSE(found);

    world.registrySetup() = {};
    char text[FC_DEV_LOCATION_SIZE] = {};
    EXPECT_FALSE(GetDevLocation(text)) << "slot not open";
    EXPECT_FALSE(GetDevLocation(5, text));
    const std::u16string path = camera.devicePath();
    ASSERT_EQ(Initialize_DriverInterface2(path.c_str(), static_cast<int>(path.size()), 0, false), 2);
    EXPECT_FALSE(GetDevLocation(nullptr));
    EXPECT_TRUE(GetDevLocation(text));
}

TEST(InstancePrefix, FromDevicePathsAndInstanceIds) {
    struct Case {
        const char* path;
        const char* prefix; // nullptr: no piece qualifies
        int port;           // -1: no port
    };
    const Case cases[] = {
        {"\\\\?\\usb#vid_1234&pid_5678&mi_00#6&2a3b4c5d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
         "\\global",
         "6&2a3b4c5d&0", 0},
        {"USB\\VID_1234&PID_5678\\5&1A2B3C4D&0&3", "5&1A2B3C4D&0", 3},
        {"USB\\VID_1234&PID_5678\\5&1a2b3c4d&0&12", "5&1a2b3c4d&0", 12},
        {"USB\\VID_1234&PID_5678\\5&1a2b3c4d&0&256", "5&1a2b3c4d&0", -1},
        {"USB\\ROOT_HUB20\\4&2c3f1d0a&0", "4&2c3f1d0a", 0},
        {"USB\\VID_1234&PID_5678\\5&1a2b&x", "5&1a2b", -1},
        {"\\\\?\\usb#vid_1234&pid_5678#serial#{guid}", nullptr, -1},
        {"", nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = flashcore::instancePrefixOf(c.path);
        ASSERT_EQ(result.has_value(), c.prefix != nullptr);
        if (!result) continue;
        EXPECT_EQ(result->prefix, c.prefix);
        EXPECT_EQ(result->port.value_or(-1), c.port);
    }
}

} // namespace
} // namespace fwtest
