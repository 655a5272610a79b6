/*
 * Simulates the hub side of a virtual USB tree whose shape comes entirely from the cameras' port
 * chains. hubsOf derives the hubs above every camera and sorts them root first. Port counts,
 * device paths, occupants and addresses are all recomputed from that list on each call, so nothing
 * is cached between requests. hubIoControl is the single entry point: it logs each request,
 * rejects hubs no longer in the tree and hands the request to the node, connection or descriptor
 * handler. Each handler builds a zeroed reply locally and copies it out at the end, so input and
 * output may share a buffer.
 */
#include "camsim/hub.h"

#include "camsim/world.h"
#include "platform/bytes.h"
#include "platform/device_io.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace camsim {

namespace {

constexpr std::uint8_t kHubDescriptorType = 0x29;
constexpr std::uint8_t kHubClass = 0x09;
constexpr std::uint8_t kHighSpeed = 2;
// Floor for every hub's port count; a higher port in any camera chain below the hub raises it.
constexpr int kMinimumPortCount = 4;

// The hubs from the root down: compared root first, port by port, a hub before the hubs below it.
bool rootFirstLess(const HubChain& a, const HubChain& b) {
    // Reversing puts each chain in root-first order, so the root hub (empty) sorts first and a hub
    // sorts before everything below it: {1}, {3,1}, {2} reverse to {1}, {1,3}, {2} and keep that
    // order.
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// Whole-chain equality, so {1} does not match {3,1}.
bool contains(const std::vector<HubChain>& list, const HubChain& hub) {
    return std::find(list.begin(), list.end(), hub) != list.end();
}

// The port of `hub` that a chain of ports passes through, or 0 when it does not pass through `hub`.
int portBelow(const HubChain& ports, const HubChain& hub) {
    // The chain must be strictly longer than hub and end with hub's ports. For ports {3,1} and hub
    // {1} the entry just before the shared tail, 3, is returned; for the root hub {} the chain's
    // last entry, 1, is returned.
    if (ports.size() <= hub.size() || !std::equal(hub.rbegin(), hub.rend(), ports.rbegin())) return 0;
    return ports[ports.size() - hub.size() - 1];
}

// What sits on one port of a hub. A port that leads to a hub holds that hub; otherwise the first plugged
// camera attached there.
struct Occupant {
    bool isHub = false;
    Camera* camera = nullptr;
    // For a hub, its index in hubsOf (root hub 0, so external hubs start at 1); for a camera, the
    // hub count plus its index in world.cameras(), so camera and hub addresses never collide.
    int address = 0;
};

// Puts port in front of hub's chain (port 3 of hub {1} gives {3,1}) and looks for a hub with that
// chain before any camera, so a hub wins over a camera with the same chain; unplugged cameras are
// skipped and an empty port gives nullopt.
std::optional<Occupant> occupantOf(World& world, const HubChain& hub, int port) {
    HubChain child = hub;
    child.insert(child.begin(), port);
    // The hub list also holds hubs derived from unplugged cameras, since hubsOf never looks at
    // plugged().
    const std::vector<HubChain> hubs = hubsOf(world);
    if (const auto it = std::find(hubs.begin(), hubs.end(), child); it != hubs.end())
        return Occupant{true, nullptr, static_cast<int>(it - hubs.begin())};
    const auto& cameras = world.cameras();
    for (std::size_t i = 0; i < cameras.size(); ++i)
        if (cameras[i]->plugged() && cameras[i]->config().ports == child)
            return Occupant{false, cameras[i].get(), static_cast<int>(hubs.size() + i)};
    return std::nullopt;
}

// The descriptor every external hub reports on its parent's port: USB 2.0, hub class, 64-byte
// control packets, one configuration and the fixed hub vendor and product ids.
std::array<std::uint8_t, 18> hubDeviceDescriptor() {
    std::array<std::uint8_t, 18> d{};
    d[0] = platform::kDeviceDescriptorSize;
    d[1] = platform::kDeviceDescriptorType;
    endian::writeLe16(&d[2], 0x0200);
    d[4] = kHubClass;
    d[6] = 1; // one transaction translator
    d[7] = 64;
    endian::writeLe16(&d[platform::kDescriptorVendorId], kHubVendorId);
    endian::writeLe16(&d[platform::kDescriptorProductId], kHubProductId);
    endian::writeLe16(&d[platform::kDescriptorDeviceRelease], 0x0100);
    d[17] = 1;
    return d;
}

std::array<std::uint8_t, 18> occupantDescriptor(const Occupant& o) {
    return o.isHub ? hubDeviceDescriptor() : deviceDescriptor(*o.camera);
}

bool nodeInformation(World& world, const HubChain& hub, std::uint8_t* out, std::uint32_t outSize,
                     std::uint32_t& returned) {
    // Fails for hubs listed in failNodeInformation, or when out is missing or shorter than the
    // fixed reply; otherwise exactly kNodeInformationSize bytes are returned.
    if (contains(world.hubFaults().failNodeInformation, hub)) return false;
    if (!out || outSize < platform::kNodeInformationSize) return false;
    const int ports = hubPortCount(world, hub);
    // E.g. 4 ports need 5 bits, so 1 byte; 8 ports need 9 bits, so 2 bytes.
    const int maskBytes = ports / 8 + 1; // one bit per port and one for the hub itself
    std::array<std::uint8_t, platform::kNodeInformationSize> reply{};
    // Node type 0: a hub. Then its hub descriptor: removable-device bits all clear, power-control bits set.
    reply[4] = static_cast<std::uint8_t>(7 + 2 * maskBytes);
    // The length byte at 4 counts the seven fixed descriptor bytes plus both masks: 9 for a
    // four-port hub.
    reply[5] = kHubDescriptorType;
    reply[platform::kNodeInformationPortCount] = static_cast<std::uint8_t>(ports);
    reply[9] = 50; // power-on to power-good: 100 ms
    // The power-control mask follows the removable-device mask, which starts at 11 and stays zero
    // from the value-initialised reply.
    std::fill_n(reply.begin() + 11 + maskBytes, maskBytes, 0xFF);
    reply[75] = hub.empty() ? 0 : 1; // external hubs are bus-powered
    std::copy(reply.begin(), reply.end(), out);
    returned = platform::kNodeInformationSize;
    return true;
}

bool connectionInformation(World& world, const HubChain& hub, const std::uint8_t* in, std::uint32_t inSize,
                           std::uint8_t* out, std::uint32_t outSize, std::uint32_t& returned) {
    // Only four input bytes are required because only the port number is read; a port outside
    // 1..hubPortCount fails.
    if (!in || inSize < 4 || !out || outSize < platform::kConnectionHeaderSize) return false;
    const std::uint32_t port = endian::readLe32(in + platform::kConnectionPort);
    if (port < 1 || port > static_cast<std::uint32_t>(hubPortCount(world, hub))) return false;
    std::array<std::uint8_t, platform::kConnectionHeaderSize> reply{};
    endian::writeLe32(&reply[platform::kConnectionPort], port);
    // An empty port still succeeds: the reply carries only the port number, with every other
    // field, status included, left zero.
    if (const auto o = occupantOf(world, hub, static_cast<int>(port))) {
        const auto descriptor = occupantDescriptor(*o);
        std::copy(descriptor.begin(), descriptor.end(),
                  reply.begin() + platform::kConnectionDeviceDescriptor);
        reply[platform::kConnectionConfiguration] = 1;
        reply[platform::kConnectionSpeed] = kHighSpeed;
        reply[platform::kConnectionDeviceIsHub] = o->isHub ? 1 : 0;
        endian::writeLe16(&reply[platform::kConnectionDeviceAddress], static_cast<std::uint16_t>(o->address));
        endian::writeLe32(&reply[platform::kConnectionStatus], platform::kDeviceConnected);
    }
    // The port was already read into a local, so overwriting a shared in/out buffer here is
    // harmless.
    std::copy(reply.begin(), reply.end(), out);
    returned = platform::kConnectionHeaderSize;
    return true;
}

bool descriptorFromPort(World& world, const HubChain& hub, const std::uint8_t* in, std::uint32_t inSize,
                        std::uint8_t* out, std::uint32_t outSize, std::uint32_t& returned) {
    constexpr std::uint32_t kHeader = platform::kDescriptorRequestReply;
    if (!in || inSize < kHeader || !out || outSize < kHeader) return false;
    std::array<std::uint8_t, kHeader> header{};
    // The header is copied first because in and out may be the same buffer and out is rewritten
    // below.
    std::copy_n(in, kHeader, header.begin());
    const std::uint32_t port = endian::readLe32(&header[platform::kDescriptorRequestPort]);
    if (port < 1 || port > static_cast<std::uint32_t>(hubPortCount(world, hub))) return false;
    const auto o = occupantOf(world, hub, static_cast<int>(port));
    if (!o) return false;
    const std::uint16_t value = endian::readLe16(&header[platform::kDescriptorRequestValue]);
    // wValue holds the descriptor type in its high byte and the index in its low byte: 0x0302 asks
    // for string descriptor 2.
    const std::uint8_t type = static_cast<std::uint8_t>(value >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(value);
    // A control transfer to the device on the port.
    if (o->camera) world.clock().advanceUs(o->camera->config().busTimeUs);
    // Bus time is charged before the type is checked, so a stalled or unsupported request still
    // advances the clock; hubs cost none.
    std::vector<std::uint8_t> descriptor;
    // Device descriptors come from either kind of occupant, strings only from cameras; any other
    // type, a string request to a hub or a stalled index fails.
    if (type == platform::kDeviceDescriptorType) {
        const auto device = occupantDescriptor(*o);
        descriptor.assign(device.begin(), device.end());
    } else if (type != platform::kStringDescriptorType || !o->camera ||
               !stringDescriptor(*o->camera, index, descriptor)) {
        return false;
    }
    // Shortest of the descriptor, the requested wLength and the room after the header; outSize >=
    // kHeader was checked, so the subtraction cannot wrap. E.g. an 18-byte descriptor, wLength 255
    // and 8 bytes of room give 8.
    const std::uint32_t length = std::min<std::uint32_t>(
        {static_cast<std::uint32_t>(descriptor.size()),
         endian::readLe16(&header[platform::kDescriptorRequestLength]), outSize - kHeader});
    std::copy(header.begin(), header.end(), out);
    std::copy_n(descriptor.begin(), length, out + kHeader);
    returned = kHeader + length;
    return true;
}

} // namespace

// Each camera adds every proper suffix of its chain, so {2,3,1} gives hubs {3,1} and {1};
// duplicates are dropped and every camera counts, plugged or not.
std::vector<HubChain> hubsOf(const World& world) {
    std::vector<HubChain> hubs = {HubChain{}};
    for (const auto& camera : world.cameras()) {
        const HubChain& ports = camera->config().ports;
        for (std::size_t i = 1; i < ports.size(); ++i) {
            HubChain hub(ports.begin() + static_cast<std::ptrdiff_t>(i), ports.end());
            if (!contains(hubs, hub)) hubs.push_back(std::move(hub));
        }
    }
    // Sorting fixes each hub's index, which occupantOf uses as its address.
    std::sort(hubs.begin(), hubs.end(), rootFirstLess);
    return hubs;
}

std::string hubDevicePath(const HubChain& hub) {
    static constexpr std::string_view kInterfaceClass = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    if (hub.empty()) return "\\\\?\\usb#root_hub#4&0&0#" + std::string(kInterfaceClass);
    std::string location;
    // Location lists ports root first: hub {3,1} becomes "1.3".
    for (auto it = hub.rbegin(); it != hub.rend(); ++it) {
        if (!location.empty()) location += '.';
        location += std::to_string(*it);
    }
    char ids[32];
    // Lower-case hex digits, so the hub ids print as vid_fff1&pid_0001.
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", kHubVendorId, kHubProductId);
    return "\\\\?\\usb#" + std::string(ids) + "#5&" + location + "&0#" + std::string(kInterfaceClass);
}

std::optional<HubChain> hubAtPath(const World& world, std::string_view path) {
    // Case is folded byte by byte, so paths that differ only in letter case match.
    const auto sameText = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    // Rebuilds every hub's path and compares; an unknown path, or that of a hub no camera chain
    // still passes through, gives nullopt.
    for (const HubChain& hub : hubsOf(world))
        if (sameText(hubDevicePath(hub), path)) return hub;
    return std::nullopt;
}

namespace {

// A tier number, an FNV-1a hash of the port chain and "&0".
std::string instancePrefix(int tier, const std::vector<int>& ports) {
    std::uint32_t hash = 0x811C9DC5u;
    for (int port : ports) {
        // Each port is XORed in as one whole 32-bit value, not byte by byte, before the multiply.
        hash ^= static_cast<std::uint32_t>(port);
        hash *= 0x01000193u;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%d&%08x&0", tier, hash);
    return text;
}

} // namespace

std::string childPrefix(const HubChain& hub) {
    // The tier grows with depth: root hub 5, hub {1} 6, hub {3,1} 7.
    return instancePrefix(5 + static_cast<int>(hub.size()), hub);
}

std::string interfacePrefix(const std::vector<int>& ports) {
    // Port 0 never exists: it keeps the camera's prefix apart from a hub's on the same chain.
    std::vector<int> chain = ports;
    chain.push_back(0);
    // The tier comes from ports.size() before the extra 0, so a camera at {3,1} and hub {3,1}
    // share tier 7 and differ only in the hash.
    return instancePrefix(5 + static_cast<int>(ports.size()), chain);
}

int hubPortCount(const World& world, const HubChain& hub) {
    // E.g. a camera at {6,1} gives hub {1} six ports, while the root hub keeps four because that
    // chain passes through its port 1.
    int count = kMinimumPortCount;
    for (const auto& camera : world.cameras())
        count = std::max(count, portBelow(camera->config().ports, hub));
    return count;
}

bool hubIoControl(World& world, const HubChain& hub, std::uint32_t code, const std::uint8_t* in,
                  std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize, std::uint32_t& returned) {
    // Cleared first so every failing path reports zero bytes.
    returned = 0;
    // Every request is logged, including ones that then fail, with a copy of inSize bytes of in,
    // or none when in is null.
    world.hubLog().push_back(
        {hub, code, in ? std::vector<std::uint8_t>(in, in + inSize) : std::vector<std::uint8_t>{}, outSize});
    if (!contains(hubsOf(world), hub)) return false; // the hub has gone with the cameras below it
    switch (code) {
    case platform::kIoctlUsbGetNodeInformation:
        return nodeInformation(world, hub, out, outSize, returned);
    case platform::kIoctlUsbGetNodeConnectionInformationEx:
        return connectionInformation(world, hub, in, inSize, out, outSize, returned);
    case platform::kIoctlUsbGetDescriptorFromNodeConnection:
        return descriptorFromPort(world, hub, in, inSize, out, outSize, returned);
    default:
        return false;
    }
}

std::array<std::uint8_t, 18> deviceDescriptor(const Camera& camera) {
    const UsbIdentity& id = camera.identity();
    const auto& indices = camera.config().stringIndices;
    std::array<std::uint8_t, 18> d{};
    d[0] = platform::kDeviceDescriptorSize;
    d[1] = platform::kDeviceDescriptorType;
    endian::writeLe16(&d[2], 0x0200);
    // A composite device with interface associations, as a video-class camera is.
    d[4] = 0xEF;
    d[5] = 0x02;
    d[6] = 0x01;
    d[7] = 64;
    endian::writeLe16(&d[platform::kDescriptorVendorId], id.vendorId);
    endian::writeLe16(&d[platform::kDescriptorProductId], id.productId);
    endian::writeLe16(&d[platform::kDescriptorDeviceRelease], id.deviceRelease);
    d[platform::kDescriptorManufacturerIndex] = indices[0];
    d[platform::kDescriptorProductIndex] = indices[1];
    d[platform::kDescriptorSerialNumberIndex] = indices[2];
    d[17] = 1;
    return d;
}

// Per-index faults override everything, the language list included: a non-empty entry is returned
// as it is, an empty one stalls the request.
bool stringDescriptor(Camera& camera, std::uint8_t index, std::vector<std::uint8_t>& out) {
    if (const auto it = camera.faults().stringDescriptors.find(index);
        it != camera.faults().stringDescriptors.end()) {
        out = it->second;
        return !out.empty();
    }
    if (index == 0) {
        out = {4, platform::kStringDescriptorType, 0x09, 0x04}; // US English
        return true;
    }
    // The manufacturer, product and serial number strings under the indices the device descriptor names.
    const UsbIdentity& id = camera.identity();
    const auto& indices = camera.config().stringIndices;
    // Field order follows the descriptor's index fields (manufacturer, product, serial), which map
    // to identity strings 1, 0 and 2.
    const std::u16string* texts[3] = {&id.strings[1], &id.strings[0], &id.strings[2]};
    for (std::size_t field = 0; field < 3; ++field) {
        // When two fields share an index, the first in that order wins.
        if (indices[field] != index) continue;
        const std::u16string& text = *texts[field];
        // Capped at 126 code units so the length byte, 2 + 2*126 = 254, still fits in one byte.
        const std::size_t units = std::min<std::size_t>(text.size(), 126);
        out.assign(2 + 2 * units, 0);
        out[0] = static_cast<std::uint8_t>(out.size());
        out[1] = platform::kStringDescriptorType;
        for (std::size_t i = 0; i < units; ++i)
            endian::writeLe16(&out[2 + 2 * i], text[i]);
        return true;
    }
    // An index that no field names stalls.
    return false;
}

} // namespace camsim
