// usbgate's enumeration, open and close against virtual cameras with filter drivers.
#include "fixture.h"

#include "fwconfig.h"
#include "platform/bytes.h"

#include <cstring>

namespace fwtest {
namespace {

TEST_F(GateTest, EnumerationPacksTheInstancesFoundAndStopsAtMax) {
    struct Case {
        const char* name;
        std::vector<int> instances;
        int max;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"instances 2 and 7", {2, 7}, 24, {2, 7}}, {"max 1 stops after the first record", {3, 5}, 1, {3}},
        {"max 0 probes nothing", {3, 5}, 0, {}},   {"no filter driver", {}, 24, {}},
        {"instance 24", {24}, 24, {24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty world and debug output, so cameras and probes do not
        // carry over.
        world.clear();
        world.debugOutput().clear();
        // The i-th camera gets port i + 1, so cameras on different instances are also on different
        // ports.
        for (std::size_t i = 0; i < c.instances.size(); ++i)
            attach(c.instances[i], {static_cast<int>(i) + 1});
        // The kernel's open handle count before the call, to show enumeration closes all it opens.
        const std::size_t handlesBefore = world.kernel().openHandles();
        int count = 0, result = 0;
        // enumerate presets count to -1, so a call that never writes it fails the count check.
        const auto list = enumerate(c.max, count, result);
        ASSERT_EQ(count, static_cast<int>(c.expected.size()));
        // The call returns 1 when it found at least one camera, 0 otherwise.
        EXPECT_EQ(result, c.expected.empty() ? 0 : 1);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(list[i].instance, c.expected[i]);
        EXPECT_EQ(world.kernel().openHandles(), handlesBefore) << "the enumeration leaves no handle open";
        // With max 0 the debug output stays empty, showing no instance was opened at all.
        if (c.max == 0) {
            EXPECT_TRUE(world.debugOutput().empty()) << "no instance probed";
        }
    }
}

TEST_F(GateTest, RecordCarriesNameGuidPathAndIdWord) {
    camsim::Camera& camera = attach(7);
    int count = 0, result = 0;
    // A list of 24 records with max 24, so the single camera fills record 0.
    std::vector<USBDeviceInfo> list = enumerate(24, count, result);
    ASSERT_EQ(count, 1);
    const USBDeviceInfo& r = list[0];
    EXPECT_STREQ(r.friendlyName, "Quelt USB Camera SDK-7");
    // The interface GUID is the class prefix followed by the instance as two digits, "07" here.
    const platform::Guid guid = platform::guidOf(std::string(FWT_FILTER_CLASS_GUID_PREFIX_TEXT) + "07");
    EXPECT_EQ(std::memcmp(r.interfaceGuid, guid.bytes.data(), 16), 0);
    EXPECT_EQ(std::string(r.devicePath), camera.filterInterfacePath());
    const auto& id = camera.identity();
    // Vendor id in the high half and product id in the low: vendor 0x1234 with product 0x5678
    // gives 0x12345678.
    EXPECT_EQ(r.idWord, static_cast<std::uint32_t>(id.vendorId) << 16 | id.productId);
    // The ID word travels in bytes 256..259 of the record, low byte first.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
    EXPECT_EQ(endian::readLe32(bytes + 256), r.idWord);
    // The instance, 7, is stored as a little-endian 32-bit value at byte 532 of the record.
    EXPECT_EQ(endian::readLe32(bytes + 532), 7u);
}

TEST_F(GateTest, FailedIdQueryKeepsTheCallersWordAndReportsIt) {
    camsim::Camera& camera = attach(4);
    camera.faults().failTransfer = 1; // the parameter query is the camera's first transfer
    std::vector<USBDeviceInfo> list(24);
    list[0].idWord = 0xDEADBEEF;
    int count = 0;
    // The record is still counted, but the failed query makes the call return 0.
    EXPECT_EQ(USBEnumDevice(list.data(), 24, &count), 0);
    EXPECT_EQ(count, 1);
    // The failed query leaves idWord as the caller set it, so callers must not trust it when the
    // result is 0.
    EXPECT_EQ(list[0].idWord, 0xDEADBEEFu);
    EXPECT_EQ(list[0].instance, 4);
}

TEST_F(GateTest, NullListCountsNothing) {
    attach(1);
    int count = 5;
    // With no list the count is set to 0 and the result is 0, even with a camera attached.
    EXPECT_EQ(USBEnumDevice(nullptr, 24, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(GateTest, OpenUsesTheNumberedDeviceObjectAndSaysSo) {
    attach(2);
    USBDeviceInfo record = firstRecord();
    world.debugOutput().clear();
    const fw_handle h = open(record);
    ASSERT_NE(h, kInvalid);
    // The device object name is numbered with the camera's filter instance, 2 here.
    const std::string expected = "MY AX: completeDeviceName:" + std::string(record.devicePath) +
                                 ",create file name=\\\\.\\QueltBAPFilter_2\n";
    EXPECT_EQ(debugText(), expected);
    // Each message is sent as two strings: the prefix, then the message.
    ASSERT_EQ(world.debugOutput().size(), 2u);
    EXPECT_EQ(world.debugOutput()[0], "MY AX: ");
}

TEST_F(GateTest, InterfacePathThatDoesNotOpenGetsTheSecondChance) {
    camsim::Camera& camera = attach(5);
    // The camera's filter interface path does not open, yet enumeration still finds the camera
    // through its second attempt.
    camera.faults().filterInterfaceOpenFails = true;
    int count = 0, result = 0;
    const auto list = enumerate(24, count, result);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].instance, 5);
    EXPECT_NE(debugText().find("MY AX: second creat file success!\n"), std::string::npos);
}

TEST_F(GateTest, UnpluggedCameraOpensAsInvalidHandle) {
    camsim::Camera& camera = attach(3);
    USBDeviceInfo record = firstRecord();
    camera.unplug();
    world.debugOutput().clear();
    fw_handle h = nullptr;
    // The call returns 1 even though it fails; only the invalid handle shows the failure.
    EXPECT_EQ(USBOpenDevice(&h, &record), 1);
    EXPECT_EQ(h, kInvalid);
    EXPECT_EQ(debugText(), "MY AX: open_file GetUsbDeviceFileName fail\n");
}

TEST_F(GateTest, InterfaceWalkSkipsFailuresButGivesUpAfterARun) {
    attach(6);
    // Three failing interface indices are skipped and the walk goes on.
    world.hostFaults().interfaceEnumFailures = 3;
    int count = 0, result = 0;
    enumerate(24, count, result);
    EXPECT_EQ(count, 1) << "a few failing indices are skipped";
    // An interface list that never stops failing ends the walk with nothing found.
    world.hostFaults().interfaceEnumFailures = 1000000;
    enumerate(24, count, result);
    EXPECT_EQ(count, 0) << "an interface list that keeps failing ends the walk";
}

TEST_F(GateTest, LongDevicePathIsCutToTheRecordField) {
    camsim::CameraConfig c;
    c.filterInstance = 9;
    // The path is 408 characters long, more than the record's devicePath field can hold.
    c.filterInterfacePath = "\\\\?\\usb#" + std::string(400, 'x');
    world.attach(c);
    int count = 0, result = 0;
    const auto list = enumerate(24, count, result);
    ASSERT_EQ(count, 1);
    const std::string path(list[0].devicePath);
    // The path is cut to its first 255 characters, leaving room for the terminating null.
    EXPECT_EQ(path.size(), 255u);
    EXPECT_EQ(path, c.filterInterfacePath.substr(0, 255));
}

TEST_F(GateTest, CloseOfInvalidHandleClosesNothingAndCloseOfAnOpenHandleCloses) {
    attach(1);
    USBDeviceInfo record = firstRecord();
    const std::size_t before = world.kernel().openHandles();
    // Closing the invalid handle returns nonzero and closes no kernel handle.
    EXPECT_NE(USBCloseDevice(kInvalid), 0);
    const fw_handle h = open(record);
    ASSERT_NE(h, kInvalid);
    EXPECT_EQ(world.kernel().openHandles(), before + 1);
    // Removed from the fixture's list so TearDown does not close it a second time.
    forget(h);
    EXPECT_EQ(USBCloseDevice(h), 1);
    EXPECT_EQ(world.kernel().openHandles(), before);
    // A second close of the same handle returns 0.
    EXPECT_EQ(USBCloseDevice(h), 0) << "a handle closed already";
}

} // namespace
} // namespace fwtest
