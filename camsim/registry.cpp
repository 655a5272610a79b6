/*
 * Builds the registry contents from the world on each call: a root-hub entry, one instance key and
 * list entry per external hub and per plugged camera, then the world's setup values laid over
 * them.
 */
#include "camsim/registry.h"

#include "camsim/hub.h"
#include "camsim/world.h"
#include "platform/bytes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace camsim {

namespace {

constexpr const char* kRootHubInstance = "USB\\ROOT_HUB20\\4&2c3f1d0a&0";

RegistryValue stringValue(const std::string& text) {
    // Type 1 with a NUL appended: "ab" becomes three bytes.
    RegistryValue value{1, std::vector<std::uint8_t>(text.begin(), text.end())};
    value.data.push_back(0);
    return value;
}

RegistryValue dwordValue(std::uint32_t number) {
    RegistryValue value{4, std::vector<std::uint8_t>(4)};
    endian::writeLe32(value.data.data(), number);
    return value;
}

// The instance id of a device on `port` of `hub`, with the hardware id `ids`.
std::string instanceId(const std::string& ids, const HubChain& hub, int port) {
    return "USB\\" + ids + "\\" + childPrefix(hub) + "&" + std::to_string(port);
}

std::string usbIds(std::uint16_t vendorId, std::uint16_t productId) {
    char text[24];
    // Four uppercase hex digits each; the 17 characters and terminator fit the buffer.
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", vendorId, productId);
    return text;
}

// A list key of a driver: "Count" and the entries "0", "1", ... naming instance ids.
void addList(RegistryContents& registry, const char* key, const std::vector<std::string>& entries) {
    auto& values = registry[lowercase(key)];
    values["count"] = dwordValue(static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        values[std::to_string(i)] = stringValue(entries[i]);
}

void addInstance(RegistryContents& registry, const std::string& instance, const std::string& parentIdPrefix) {
    registry[lowercase(kInstanceKeyBase + instance)]["parentidprefix"] = stringValue(parentIdPrefix);
}

} // namespace

std::string lowercase(std::string text) {
    // Characters go through unsigned char, as std::tolower requires.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string compositeInstanceId(const World& world, std::size_t index) {
    const Camera& camera = *world.cameras().at(index);
    const std::vector<int>& ports = camera.config().ports;
    if (ports.empty()) return {};
    const UsbIdentity& id = camera.identity();
    // ports[0] is the port on the parent; the remaining entries form the hub chain passed to
    // instanceId. A camera without ports gets an empty id.
    return instanceId(usbIds(id.vendorId, id.productId), HubChain(ports.begin() + 1, ports.end()), ports[0]);
}

RegistryContents registryOf(const World& world) {
    RegistryContents registry;
    // The hub driver lists the root hub first, then the external hubs in the order they arrived: from the
    // root down.
    std::vector<std::string> hubs = {kRootHubInstance};
    // Root hub first with the prefix of an empty chain; empty chains in hubsOf are skipped so it
    // is not listed twice.
    addInstance(registry, kRootHubInstance, childPrefix({}));
    for (const HubChain& hub : hubsOf(world)) {
        if (hub.empty()) continue;
        const std::string instance =
            instanceId(usbIds(kHubVendorId, kHubProductId), HubChain(hub.begin() + 1, hub.end()), hub[0]);
        hubs.push_back(instance);
        addInstance(registry, instance, childPrefix(hub));
    }
    addList(registry, kHubListKey, hubs);
    // The composite-device driver lists the plugged cameras in the order they arrived.
    std::vector<std::string> composites;
    for (std::size_t i = 0; i < world.cameras().size(); ++i) {
        const Camera& camera = *world.cameras()[i];
        const std::string instance = compositeInstanceId(world, i);
        // Unplugged cameras and those without ports stay out of the list and get no instance key.
        if (!camera.plugged() || instance.empty()) continue;
        composites.push_back(instance);
        addInstance(registry, instance, interfacePrefix(camera.config().ports));
    }
    addList(registry, kCompositeListKey, composites);

    const RegistrySetup& setup = world.registrySetup();
    // Setup values are applied last, so they replace generated values; a DWORD with the same key
    // and name replaces a string.
    for (const auto& [key, values] : setup.strings)
        for (const auto& [name, text] : values)
            registry[lowercase(key)][lowercase(name)] = stringValue(text);
    for (const auto& [key, values] : setup.dwords)
        for (const auto& [name, number] : values)
            registry[lowercase(key)][lowercase(name)] = dwordValue(number);
    return registry;
}

} // namespace camsim
