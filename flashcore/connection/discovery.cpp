#include "flashcore/connection/discovery.h"

#include "flashcore.h"
#include "flashcore/connection/state.h"
#include "flashcore/connection/xu_transport.h"
#include "platform/bytes.h"
#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace flashcore {

static_assert(kLocationTextSize == FC_DEV_LOCATION_SIZE);

namespace {

constexpr const char* kCompositeListKey = "SYSTEM\\CurrentControlSet\\Services\\usbccgp\\Enum";
constexpr const char* kHubListKey = "SYSTEM\\CurrentControlSet\\Services\\usbhub\\Enum";
constexpr const char* kInstanceKeyBase = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr std::uint32_t kMaxRegistryText = 260; // list entries and "ParentIdPrefix" are at most 260 bytes

bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::unique_ptr<platform::RegistryKey> openKey(const std::string& path) {
    std::unique_ptr<platform::RegistryKey> key;
    if (platform::registry().openKey(platform::RootKey::LocalMachine, path.c_str(), platform::kKeyRead,
                                     key) != platform::kRegSuccess)
        return nullptr;
    return key;
}

// A string value of at most 260 bytes, terminated here whether or not the registry stored a terminator.
std::optional<std::string> readText(platform::RegistryKey& key, const char* name) {
    std::uint8_t data[kMaxRegistryText + 1] = {};
    std::uint32_t type = platform::kRegNone;
    std::uint32_t size = kMaxRegistryText;
    if (key.queryValue(name, type, data, size) != platform::kRegSuccess) return std::nullopt;
    data[std::min(size, kMaxRegistryText)] = 0;
    return std::string(reinterpret_cast<const char*>(data));
}

std::optional<std::uint32_t> readDword(platform::RegistryKey& key, const char* name) {
    std::uint8_t data[4] = {};
    std::uint32_t type = platform::kRegNone;
    std::uint32_t size = sizeof data;
    if (key.queryValue(name, type, data, size) != platform::kRegSuccess || type != platform::kRegDword ||
        size != sizeof data)
        return std::nullopt;
    return endian::readLe32(data);
}

enum class Level { Found, NotFound };

// One level of the walk up the USB tree: the entry of the driver's list whose instance key gives `prefix`
// as its children's prefix is the parent of the device with that prefix. `prefix` becomes the parent's own
// instance prefix and `port` the port the device sits on. A "ROOT_HUB" entry met on the way ends the walk.
Level parentOf(const char* listKey, std::string& prefix, int& port) {
    const auto list = openKey(listKey);
    if (!list) return Level::NotFound;
    const auto count = readDword(*list, "Count");
    if (!count) return Level::NotFound;
    for (std::uint32_t n = *count; n-- > 0;) {
        char name[12];
        std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(n));
        const auto instance = readText(*list, name);
        if (!instance) continue;
        if (instance->find("ROOT_HUB") != std::string::npos) return Level::NotFound;
        const auto key = openKey(kInstanceKeyBase + *instance);
        if (!key) continue;
        const auto parentIdPrefix = readText(*key, "ParentIdPrefix");
        if (!parentIdPrefix || !sameText(*parentIdPrefix, prefix)) continue;
        // The parent: its own prefix and the port the device sits on. Without them the walk cannot go on.
        const auto own = instancePrefixOf(*instance);
        if (!own || !own->port) return Level::NotFound;
        prefix = own->prefix;
        port = *own->port;
        return Level::Found;
    }
    return Level::NotFound;
}

} // namespace

std::optional<InstancePrefix> instancePrefixOf(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("#\\", start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && isHexDigit(piece.front()) && piece.find('&') != std::string_view::npos)
            last = piece;
        start = end + 1;
    }
    if (!last) return std::nullopt;
    const std::size_t amp = last->rfind('&');
    InstancePrefix result{std::string(last->substr(0, amp)), std::nullopt};
    // The whole port number, so that port 12 reads 12 and not 1.
    int port = 0;
    std::size_t digits = 0;
    for (char c : last->substr(amp + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        port = port * 10 + (c - '0');
        if (port > kMaxPortNumber) return result;
        ++digits;
    }
    if (digits > 0) result.port = port;
    return result;
}

bool getDeviceList(char16_t* buffer, int maxCount, int stride, int* count) {
    if (!buffer || !count) return false;
    *count = 0;
    if (maxCount <= 0 || stride <= 0) return false;
    const auto entries = static_cast<std::size_t>(maxCount);
    const auto width = static_cast<std::size_t>(stride);
    std::fill_n(buffer, entries * width, u'\0');
    std::size_t listed = 0;
    xu::forEachIdentifiedDevice([&](std::u16string_view path) {
        // Every entry keeps its terminator: a path too long for it is cut.
        char16_t* entry = buffer + listed * width;
        const std::size_t kept = std::min(path.size(), width - 1);
        std::copy_n(path.begin(), kept, entry);
        entry[kept] = u'\0';
        ++listed;
        return listed < entries;
    });
    *count = static_cast<int>(listed);
    return listed != 0;
}

bool getDevLocation(int slot, char* text) {
    if (!slotOpen(slot) || !text) return false;
    text[0] = '\0';
    const auto pathOf = state().ctx.transport.devicePathOf;
    const char* path = pathOf ? pathOf(slot) : nullptr;
    const auto device = instancePrefixOf(path ? path : "");
    std::string prefix = device ? device->prefix : std::string();

    // The composite device the camera's interface belongs to, then the hubs above it up to the root hub. A
    // registry that names more hubs than a USB tree can hold (or a loop) is cut at the seventh tier.
    std::vector<int> ports;
    int port = 0;
    if (parentOf(kCompositeListKey, prefix, port) != Level::Found) return false;
    ports.push_back(port);
    while (ports.size() < kMaxLocationPorts && parentOf(kHubListKey, prefix, port) == Level::Found)
        ports.push_back(port);

    std::string location = "Device";
    for (int p : ports)
        location += " -> Port" + std::to_string(p);
    location += " -> RootHub";
    std::memcpy(text, location.c_str(), location.size() + 1);
    return true;
}

} // namespace flashcore
