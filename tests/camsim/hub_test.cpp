// The virtual USB tree: which hubs exist, and the byte-exact answers of the hub driver's node information,
// connection information and descriptor requests; then the same hubs through the simulated host's SetupAPI
// and device files, and the registry keys the USB stack keeps for them.
#include "camsim/hub.h"
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "fwconfig.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using camsim::CameraConfig;
using camsim::HubChain;
using camsim::World;
using Bytes = std::vector<std::uint8_t>;

// Builds the firmware image that most tests attach. Its identity shows up later as raw bytes:
// vendor 0x1234 appears as 0x34 0x12 and product 0x5678 as 0x78 0x56. After a reset, "Maker",
// "Cam" and "SN7" come back as string descriptors.
Bytes firmware() {
    camsim::ImageDescription d;
    d.vendorId = 0x1234;
    d.productId = 0x5678;
    d.bcdDevice = 0x0102;
    d.product = "Cam";
    d.manufacturer = "Maker";
    d.serialNumber = "SN7";
    return camsim::buildImage(d);
}

// Ports are listed from the camera outward, so the last element is the root hub port. For example,
// {3, 1} is port 3 of the hub on root port 1, and the camera's hub chain is the list without its
// first element. Each control transfer to the camera advances the world clock by busTimeUs, which
// is checked as 250 µs in the descriptor test.
CameraConfig cameraAt(std::vector<int> ports, Bytes image = firmware()) {
    CameraConfig c;
    c.ports = std::move(ports);
    c.firmware = std::move(image);
    c.busTimeUs = 250;
    return c;
}

// UTF-16LE string descriptor of an 8-bit text.
Bytes stringDescriptor(const std::string& text) {
    // The length byte is 2 + 2 × characters, and the type is 3. For example, "Cam" gives {8, 3,
    // 'C', 0, 'a', 0, 'm', 0}.
    Bytes d = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// One request with the same buffer in and out, as the libraries send them.
bool request(World& world, const HubChain& hub, std::uint32_t code, Bytes& buffer, std::uint32_t& returned) {
    // `returned` receives the count of bytes the simulated driver wrote back into the buffer.
    return camsim::hubIoControl(world, hub, code, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                buffer.data(), static_cast<std::uint32_t>(buffer.size()), returned);
}

// The 0xEE fill is a sentinel. The tail check below runs even when the request fails, so a failed
// request must also leave everything past the header untouched. Only the header bytes are
// returned, and `ok` tells the caller whether the request succeeded.
Bytes connectionInformation(World& world, const HubChain& hub, std::uint32_t port, bool& ok) {
    Bytes buffer(platform::kConnectionInformationSize, 0xEE);
    endian::writeLe32(buffer.data(), port);
    std::uint32_t returned = 0;
    ok = request(world, hub, platform::kIoctlUsbGetNodeConnectionInformationEx, buffer, returned);
    if (ok) {
        EXPECT_EQ(returned, platform::kConnectionHeaderSize);
    }
    EXPECT_TRUE(std::all_of(buffer.begin() + platform::kConnectionHeaderSize, buffer.end(),
                            [](std::uint8_t b) { return b == 0xEE; }))
        << "the reply stays within its header";
    return Bytes(buffer.begin(), buffer.begin() + platform::kConnectionHeaderSize);
}

// A descriptor request for (type << 8 | index) with reply room `length`; the reply bytes, or nullopt.
std::optional<Bytes> descriptorRequest(World& world, const HubChain& hub, std::uint32_t port,
                                       std::uint16_t value, std::uint16_t length) {
    // The first 12 bytes are the request header, and the reply is read from offset 12 up to
    // `returned`. For example, reply room 4 for "Cam" gives returned = 16 and bytes {8, 3, 'C',
    // 0}.
    Bytes buffer(platform::kDescriptorRequestSize, 0x00);
    endian::writeLe32(&buffer[0], port);
    endian::writeLe16(&buffer[platform::kDescriptorRequestValue], value);
    endian::writeLe16(&buffer[platform::kDescriptorRequestLength], length);
    // The header is kept so the test can check that the driver echoes it back unchanged.
    const Bytes header(buffer.begin(), buffer.begin() + 12);
    std::uint32_t returned = 0;
    if (!request(world, hub, platform::kIoctlUsbGetDescriptorFromNodeConnection, buffer, returned))
        return std::nullopt;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), header) << "the request header comes back";
    EXPECT_GE(returned, 12u);
    return Bytes(buffer.begin() + 12, buffer.begin() + returned);
}

// Each camera implies every hub on its chain. {6, 2, 1} needs both {1} and {2, 1}, while {2} sits
// on the root hub and adds no hub.
TEST(HubTree, HubsFollowThePortChainsOfTheCameras) {
    World world;
    world.attach(cameraAt({2}));
    world.attach(cameraAt({3, 1}));
    world.attach(cameraAt({6, 2, 1}));
    world.attach(cameraAt({1, 4}));
    const std::vector<HubChain> hubs = camsim::hubsOf(world);
    EXPECT_EQ(hubs, (std::vector<HubChain>{{}, {1}, {2, 1}, {4}}));

    // Only the instance part differs between paths. The root hub uses root_hub, and hub {2, 1}
    // writes its chain root-first as "1.2".
    EXPECT_EQ(camsim::hubDevicePath({}), "\\\\?\\usb#root_hub#4&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    EXPECT_EQ(camsim::hubDevicePath({2, 1}),
              "\\\\?\\usb#vid_fff1&pid_0001#5&1.2&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    // Path lookup ignores case.
    EXPECT_EQ(camsim::hubAtPath(
                  world, "\\\\?\\USB#VID_FFF1&PID_0001#5&1.2&0#{F18A0E88-C30C-11D0-8815-00A0C906BED8}"),
              (HubChain{2, 1}));
    // "5&3&0" would be a hub on root port 3, and no camera creates one.
    EXPECT_FALSE(camsim::hubAtPath(
        world, "\\\\?\\usb#vid_fff1&pid_0001#5&3&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"));

    // The root reports 4 ports here, where port 4 is the highest one used. The next test shows the
    // same 4 when only root ports 1 and 2 are used.
    EXPECT_EQ(camsim::hubPortCount(world, {}), 4);
    EXPECT_EQ(camsim::hubPortCount(world, {2, 1}), 6) << "as many ports as the highest one used";

    world.clear();
    EXPECT_EQ(camsim::hubsOf(world), (std::vector<HubChain>{{}})) << "the root hub stays";
}

// The hub descriptor starts at offset 4. Its length is 7 + 2 × maskBytes: 9 for the 4-port root
// and 11 for the 9-port hub {1}, whose size comes from camera {9, 1}. The first maskBytes bytes
// from offset 11 stay zero, and the next maskBytes bytes are 0xFF. Offset 75 is 1 only for the
// external hub.
TEST(HubDriver, NodeInformationCarriesTheHubDescriptor) {
    World world;
    world.attach(cameraAt({2}));
    world.attach(cameraAt({9, 1}));
    struct Case {
        HubChain hub;
        std::uint8_t ports;
        std::uint8_t maskBytes;
        std::uint8_t busPowered;
    };
    for (const Case& c : {Case{{}, 4, 1, 0}, Case{{1}, 9, 2, 1}}) {
        SCOPED_TRACE(c.hub.size());
        Bytes want(platform::kNodeInformationSize, 0x00);
        want[4] = static_cast<std::uint8_t>(7 + 2 * c.maskBytes);
        want[5] = 0x29;
        want[6] = c.ports;
        want[9] = 50;
        for (int i = 0; i < c.maskBytes; ++i)
            want[static_cast<std::size_t>(11 + c.maskBytes + i)] = 0xFF;
        want[75] = c.busPowered;
        // The 0xEE prefill proves the reply overwrites every byte of the structure, zeros
        // included.
        Bytes buffer(platform::kNodeInformationSize, 0xEE);
        std::uint32_t returned = 0;
        ASSERT_TRUE(request(world, c.hub, platform::kIoctlUsbGetNodeInformation, buffer, returned));
        EXPECT_EQ(returned, platform::kNodeInformationSize);
        EXPECT_EQ(buffer, want);
    }

    // A buffer one byte short is refused.
    Bytes small(platform::kNodeInformationSize - 1, 0x00);
    std::uint32_t returned = 0;
    EXPECT_FALSE(request(world, {}, platform::kIoctlUsbGetNodeInformation, small, returned));
    // The fault names hub {1} only, so the root hub still answers afterwards.
    world.hubFaults().failNodeInformation = {{1}};
    Bytes buffer(platform::kNodeInformationSize, 0x00);
    EXPECT_FALSE(request(world, {1}, platform::kIoctlUsbGetNodeInformation, buffer, returned));
    EXPECT_TRUE(request(world, {}, platform::kIoctlUsbGetNodeInformation, buffer, returned));
    EXPECT_FALSE(request(world, {}, 0x220400, buffer, returned)) << "an unknown request";
}

// The 35-byte header holds the 32-bit port, the 18-byte device descriptor, and then configuration
// 1, speed 2, a hub flag, a 16-bit address, a 32-bit open-pipe count and a 32-bit status of 1. The
// hub entry has the flag set and address 1, and the camera has string indices 1, 2 and 3.
TEST(HubDriver, ConnectionInformationOfEachPort) {
    World world;
    world.attach(cameraAt({2}));               // address 2: after the root hub and the hub on port 1
    world.attach(cameraAt({3, 1}));            // makes the hub on port 1 (address 1)
    world.attach(cameraAt({3})).unplug();      // an unplugged camera leaves its port empty
    const Bytes camera = {0x02, 0,    0,    0, // port
                          18,   1,    0x00, 0x02, 0xEF, 0x02, 0x01, 64,       // device descriptor
                          0x34, 0x12, 0x78, 0x56, 0x02, 0x01, 1,    2,  3, 1, //
                          1,    2,    0,    2,    0,    0,    0,    0,  0, 1, 0, 0, 0};
    const Bytes hub = {0x01, 0,    0,    0,    18,   1,    0x00, 0x02, 0x09, 0x00, 0x01, 64,
                       0xF1, 0xFF, 0x01, 0x00, 0x00, 0x01, 0,    0,    0,    1,    1,    2,
                       1,    1,    0,    0,    0,    0,    0,    1,    0,    0,    0};
    bool ok = false;
    EXPECT_EQ(connectionInformation(world, {}, 2, ok), camera);
    EXPECT_TRUE(ok);
    EXPECT_EQ(connectionInformation(world, {}, 1, ok), hub);
    EXPECT_TRUE(ok);
    // Empty ports answer successfully with all zeros except the port number.
    for (std::uint32_t port : {3u, 4u}) {
        Bytes empty(platform::kConnectionHeaderSize, 0x00);
        empty[0] = static_cast<std::uint8_t>(port);
        EXPECT_EQ(connectionInformation(world, {}, port, ok), empty) << port;
        EXPECT_TRUE(ok);
    }
    // Ports are counted from 1, and the root has 4, so ports 0 and 5 fail.
    for (std::uint32_t port : {0u, 5u}) {
        connectionInformation(world, {}, port, ok);
        EXPECT_FALSE(ok) << port;
    }
}

// stringIndices lists manufacturer, product and serial number in that order. That is why bytes 14
// to 16 of the expected device descriptor are 2, 1, 0. The request value is type << 8 | index, so
// 0x0302 asks for string index 2.
TEST(HubDriver, DescriptorsKeyedByTheIndicesTheDeviceDescriptorNames) {
    World world;
    CameraConfig config = cameraAt({1, 2});
    config.stringIndices = {2, 1, 0}; // manufacturer under 2, product under 1, no serial number
    camsim::Camera& camera = world.attach(config);
    const Bytes device = {18,   1,    0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0x34,
                          0x12, 0x78, 0x56, 0x02, 0x01, 2,    1,    0,  1};
    struct Case {
        std::uint16_t value;
        std::uint16_t length;
        std::optional<Bytes> reply;
    };
    const Case cases[] = {
        {0x0302, 260, stringDescriptor("Maker")},
        {0x0301, 260, stringDescriptor("Cam")},
        {0x0301, 4, Bytes{8, 3, 'C', 0}},       // the reply room cuts the descriptor
        {0x0300, 260, Bytes{4, 3, 0x09, 0x04}}, // the language list
        {0x0303, 260, std::nullopt},            // no string under index 3: the device stalls
        {0x0100, 260, device},
        {0x0200, 260, std::nullopt}, // configuration descriptors are not answered
    };
    // Every case costs exactly one 250 µs transfer, including the ones that fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " " << std::dec << c.length);
        const std::uint64_t before = world.clock().nowUs();
        EXPECT_EQ(descriptorRequest(world, {2}, 1, c.value, c.length), c.reply);
        EXPECT_EQ(world.clock().nowUs(), before + 250) << "one control transfer to the camera";
    }
    EXPECT_FALSE(descriptorRequest(world, {2}, 2, 0x0301, 260)) << "nothing on port 2";
    // Port 2 of the root is hub {2} itself. It answers a device descriptor with class 0x09 at
    // offset 4, but no strings.
    EXPECT_FALSE(descriptorRequest(world, {}, 2, 0x0301, 260)) << "a hub has no strings";
    EXPECT_EQ(descriptorRequest(world, {}, 2, 0x0100, 260)->at(4), 0x09) << "but a device descriptor";

    // Raw replies stand in for a device that sends malformed descriptors, or stalls.
    camera.faults().stringDescriptors[1] = {5, 3, 'A', 0, 'B'};
    // An empty raw reply makes the request fail like a stall. The reply for index 1 is returned
    // byte for byte, even though its length byte is odd.
    camera.faults().stringDescriptors[2] = {};
    EXPECT_EQ(descriptorRequest(world, {2}, 1, 0x0301, 260), (Bytes{5, 3, 'A', 0, 'B'}));
    EXPECT_FALSE(descriptorRequest(world, {2}, 1, 0x0302, 260));
}

// With an empty image, the camera answers with the FWT_MAKER_VENDOR_ID vendor and product 0x6362.
// Its serial index 3 gives the two-byte empty string.
TEST(HubDriver, CameraWithoutFirmwareAndAfterReset) {
    World world;
    camsim::Camera& camera = world.attach(cameraAt({1}, {}));
    bool ok = false;
    const Bytes info = connectionInformation(world, {}, 1, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(endian::readLe16(&info[12]), FWT_MAKER_VENDOR_ID);
    EXPECT_EQ(endian::readLe16(&info[14]), 0x6362);
    EXPECT_EQ(descriptorRequest(world, {}, 1, 0x0303, 260), (Bytes{2, 3})) << "an empty string";

    // New firmware shows after the reset that reads it.
    const Bytes image = firmware();
    // std::copy writes through the flash contents' begin, so the flash must be at least as large
    // as the image.
    std::copy(image.begin(), image.end(), camera.flash().contents().begin());
    // Writing flash alone changes nothing. The identity is still the old one until reset() reads
    // the image.
    EXPECT_EQ(endian::readLe16(&connectionInformation(world, {}, 1, ok)[12]), FWT_MAKER_VENDOR_ID);
    camera.reset();
    EXPECT_EQ(endian::readLe16(&connectionInformation(world, {}, 1, ok)[12]), 0x1234);
    EXPECT_EQ(descriptorRequest(world, {}, 1, 0x0303, 260), stringDescriptor("SN7"));
}

// The same hubs as the libraries see them through the platform seam.
class SimulatedHub : public ::testing::Test {
  protected:
    // World::global() is the world that platform::host() and platform::registry() answer from.
    // Clearing it and the hub log before and after each test keeps cameras and logged requests
    // from leaking between tests.
    World& world = World::global();
    void SetUp() override {
        world.clear();
        world.hubLog().clear();
    }
    void TearDown() override { world.clear(); }

    // This uses the two-call pattern: a size query that fails but sets `required`, then a buffer
    // of that size. The buffer's first 32 bits hold the header size, and the NUL-terminated path
    // starts at offset 4, so required = 4 + path length + 1. Enumeration stops at the first index
    // that fails.
    static std::vector<std::string> hubPaths(platform::DeviceInfoSet& set) {
        std::vector<std::string> paths;
        platform::DeviceInterfaceData iface;
        for (std::uint32_t i = 0; set.enumDeviceInterfaces(platform::kUsbHubInterfaceClass, i, iface); ++i) {
            std::uint32_t required = 0;
            EXPECT_FALSE(set.getDeviceInterfaceDetail(iface, nullptr, 0, &required)) << "a size query";
            Bytes detail(required, 0x00);
            endian::writeLe32(detail.data(), platform::kInterfaceDetailHeaderSize);
            EXPECT_TRUE(set.getDeviceInterfaceDetail(iface, detail.data(), required, nullptr));
            paths.emplace_back(reinterpret_cast<const char*>(detail.data() + 4));
            EXPECT_EQ(required, 4 + paths.back().size() + 1);
        }
        return paths;
    }
};

TEST_F(SimulatedHub, SetupApiListsTheHubsAndTheirPathsOpenThem) {
    world.attach(cameraAt({3, 1}));
    std::unique_ptr<platform::DeviceInfoSet> set;
    ASSERT_TRUE(platform::host().getClassDevs(
        platform::kUsbHubInterfaceClass, platform::kDigcfPresent | platform::kDigcfDeviceInterface, set));
    const std::vector<std::string> paths = hubPaths(*set);
    // The list is the root hub first, then hub {1} from camera {3, 1}.
    EXPECT_EQ(paths, (std::vector<std::string>{camsim::hubDevicePath({}), camsim::hubDevicePath({1})}));

    // The detail needs the 32-bit header size in its size field and room for the whole path.
    platform::DeviceInterfaceData iface;
    ASSERT_TRUE(set->enumDeviceInterfaces(platform::kUsbHubInterfaceClass, 1, iface));
    Bytes detail(4 + paths[1].size() + 1, 0x00);
    // A size field of 8 is refused even though the buffer has room for the whole path.
    endian::writeLe32(detail.data(), 8);
    EXPECT_FALSE(set->getDeviceInterfaceDetail(iface, detail.data(),
                                               static_cast<std::uint32_t>(detail.size()), nullptr));
    endian::writeLe32(detail.data(), platform::kInterfaceDetailHeaderSize);
    // With the right size field, a buffer one byte short of the path and its NUL is still refused.
    EXPECT_FALSE(set->getDeviceInterfaceDetail(iface, detail.data(),
                                               static_cast<std::uint32_t>(detail.size() - 1), nullptr));

    std::unique_ptr<platform::DeviceFile> hub;
    ASSERT_TRUE(platform::host().createFile(paths[1].c_str(), platform::kGenericWrite,
                                            platform::kFileShareWrite, platform::kOpenExisting, 0, hub));
    Bytes buffer(platform::kConnectionInformationSize, 0x00);
    buffer[0] = 3;
    std::uint32_t returned = 0;
    // Port 3 of hub {1} holds the camera, so its vendor 0x1234 appears at offset 12.
    ASSERT_TRUE(hub->deviceIoControl(platform::kIoctlUsbGetNodeConnectionInformationEx, buffer.data(),
                                     platform::kConnectionInformationSize, buffer.data(),
                                     platform::kConnectionInformationSize, returned));
    EXPECT_EQ(endian::readLe16(&buffer[12]), 0x1234);
    // Each request through a device file is logged with its hub chain, code, output size and input
    // bytes.
    ASSERT_EQ(world.hubLog().size(), 1u);
    EXPECT_EQ(world.hubLog()[0].hub, (HubChain{1}));
    EXPECT_EQ(world.hubLog()[0].code, platform::kIoctlUsbGetNodeConnectionInformationEx);
    EXPECT_EQ(world.hubLog()[0].outSize, platform::kConnectionInformationSize);
    EXPECT_EQ(world.hubLog()[0].in.at(0), 3);

    // The hub goes away with the last camera below it; an open handle then fails.
    world.clear();
    // The handle outlives the hub, and after clear() every request on it fails.
    EXPECT_FALSE(hub->deviceIoControl(platform::kIoctlUsbGetNodeInformation, buffer.data(), 76, buffer.data(),
                                      76, returned));
}

TEST_F(SimulatedHub, OtherClassesAndFailingOpens) {
    world.attach(cameraAt({3, 1}));
    std::unique_ptr<platform::DeviceInfoSet> set;
    // A set for an unrelated class can be created, but it lists no hub interfaces.
    ASSERT_TRUE(
        platform::host().getClassDevs(platform::guidOf("01234567-89AB-CDEF-0123-456789ABCDEF"), 0x12, set));
    platform::DeviceInterfaceData iface;
    EXPECT_FALSE(set->enumDeviceInterfaces(platform::kUsbHubInterfaceClass, 0, iface));
    ASSERT_TRUE(platform::host().getClassDevs(platform::kUsbHubInterfaceClass, platform::kDigcfPresent, set));
    EXPECT_FALSE(set->enumDeviceInterfaces(platform::kUsbHubInterfaceClass, 0, iface))
        << "without the interface flag the class is a setup class";

    std::unique_ptr<platform::DeviceFile> hub;
    const std::string path = camsim::hubDevicePath({1});
    EXPECT_FALSE(platform::host().createFile("\\\\?\\usb#nothing", platform::kGenericWrite, 2, 3, 0, hub));
    // Creation disposition 1 is refused, while 3, used in the later opens, is accepted.
    EXPECT_FALSE(platform::host().createFile(path.c_str(), platform::kGenericWrite, 2, 1, 0, hub))
        << "a hub is opened, not created";
    world.hubFaults().failOpen = {{1}};
    // failOpen names hub {1} only, so the root hub still opens.
    EXPECT_FALSE(platform::host().createFile(path.c_str(), platform::kGenericWrite, 2, 3, 0, hub));
    EXPECT_TRUE(platform::host().createFile(camsim::hubDevicePath({}).c_str(), platform::kGenericWrite, 2, 3,
                                            0, hub));
}

// The registry as the simulated host shows it: the hub and composite-device lists, and instance keys whose
// "ParentIdPrefix" chains each camera's device path up to the root hub.
class SimulatedRegistry : public SimulatedHub {
  protected:
    // Each open is expected to succeed, and the path is reported on failure.
    static std::unique_ptr<platform::RegistryKey> open(const std::string& path) {
        std::unique_ptr<platform::RegistryKey> key;
        EXPECT_EQ(platform::registry().openKey(platform::RootKey::LocalMachine, path.c_str(),
                                               platform::kKeyRead, key),
                  platform::kRegSuccess)
            << path;
        return key;
    }
    // The value is read into a zeroed 300-byte buffer and returned up to its first NUL. A REG_SZ
    // type is expected.
    static std::string text(platform::RegistryKey& key, const char* name) {
        char data[300] = {};
        std::uint32_t type = 0, size = sizeof data;
        EXPECT_EQ(key.queryValue(name, type, reinterpret_cast<std::uint8_t*>(data), size),
                  platform::kRegSuccess)
            << name;
        EXPECT_EQ(type, platform::kRegSz);
        return data;
    }
    // This reads a 4-byte little-endian DWORD and expects the DWORD type.
    static std::uint32_t dword(platform::RegistryKey& key, const char* name) {
        std::uint8_t data[4] = {};
        std::uint32_t type = 0, size = sizeof data;
        EXPECT_EQ(key.queryValue(name, type, data, size), platform::kRegSuccess);
        EXPECT_EQ(type, platform::kRegDword);
        return endian::readLe32(data);
    }
};

TEST_F(SimulatedRegistry, InstanceKeysChainTheCameraToTheRootHub) {
    // The device path is narrowed one code unit at a time, which keeps only ASCII intact.
    const std::u16string wide = world.attach(cameraAt({3, 1})).devicePath();
    const std::string devicePath(wide.begin(), wide.end());
    world.attach(cameraAt({2})).unplug();

    const auto composites = open(camsim::kCompositeListKey);
    ASSERT_EQ(dword(*composites, "Count"), 1u) << "the unplugged camera is not listed";
    const std::string composite = text(*composites, "0");
    // A device's instance ID is its parent hub's child prefix plus its port. Here that is
    // childPrefix({1}) plus "&3".
    EXPECT_EQ(composite, "USB\\VID_1234&PID_5678\\" + camsim::childPrefix({1}) + "&3");
    // The camera's interface carries the prefix its composite device gives its children.
    const std::string interfacePrefix = text(*open(camsim::kInstanceKeyBase + composite), "ParentIdPrefix");
    // The interface's device path embeds the composite device's ParentIdPrefix followed by
    // "&0000".
    EXPECT_NE(devicePath.find("#" + interfacePrefix + "&0000#"), std::string::npos) << devicePath;

    const auto hubs = open(camsim::kHubListKey);
    ASSERT_EQ(dword(*hubs, "Count"), 2u);
    const std::string root = text(*hubs, "0");
    const std::string hub = text(*hubs, "1");
    EXPECT_NE(root.find("ROOT_HUB"), std::string::npos);
    // Hub {1} sits on root port 1, so its ID is the root's child prefix plus "&1". Its own
    // ParentIdPrefix then matches the prefix used in the camera's ID, which completes the chain up
    // to the root.
    EXPECT_EQ(hub, "USB\\VID_FFF1&PID_0001\\" + camsim::childPrefix({}) + "&1");
    EXPECT_EQ(text(*open(camsim::kInstanceKeyBase + hub), "ParentIdPrefix"), camsim::childPrefix({1}));
    EXPECT_EQ(text(*open(camsim::kInstanceKeyBase + root), "ParentIdPrefix"), camsim::childPrefix({}));
}

TEST_F(SimulatedRegistry, ReadsAsTheRegistryAnswersThem) {
    world.attach(cameraAt({1}));
    // Key paths match regardless of case.
    const auto hubs = open("system\\currentcontrolset\\services\\USBHUB\\enum"); // without regard to case
    std::uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::uint32_t type = 99, size = sizeof small;
    // A value that doesn't fit gives kRegMoreData and sets `size` to the length needed, NUL
    // included. The buffer is left untouched.
    EXPECT_EQ(hubs->queryValue("0", type, small, size), platform::kRegMoreData);
    EXPECT_EQ(size, std::string("USB\\ROOT_HUB20\\4&2c3f1d0a&0").size() + 1) << "the size needed";
    EXPECT_EQ(small[0], 0xEE) << "nothing written";
    size = 0;
    // A missing value gives kRegFileNotFound and sets the type to none.
    EXPECT_EQ(hubs->queryValue("nothing", type, nullptr, size), platform::kRegFileNotFound);
    EXPECT_EQ(type, platform::kRegNone);

    // failOpen makes a key that exists fail to open. Strings added through registrySetup can be
    // read through the registry.
    world.registrySetup().failOpen = {camsim::kHubListKey};
    world.registrySetup().strings["SOFTWARE\\Test"]["Name"] = "value";
    std::unique_ptr<platform::RegistryKey> key;
    EXPECT_EQ(platform::registry().openKey(platform::RootKey::LocalMachine, camsim::kHubListKey,
                                           platform::kKeyRead, key),
              platform::kRegFileNotFound);
    EXPECT_EQ(platform::registry().openKey(platform::RootKey::LocalMachine, "SOFTWARE\\Nothing",
                                           platform::kKeyRead, key),
              platform::kRegFileNotFound);
    // After a failed open, the key pointer is left null.
    EXPECT_EQ(key, nullptr);
    // Value names also match regardless of case, so "name" finds "Name".
    EXPECT_EQ(text(*open("SOFTWARE\\Test"), "name"), "value");
}

} // namespace
