// flashtool list and --device: the cameras the library finds, where each sits in the USB tree, and opening
// one of them by list position or device path.
#include "camera_list.h"

#include "flashcore.h"
#include "usbgate.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace flashtool {

namespace {

constexpr int kMaxDevices = 24;
constexpr int kPathStride = 260;

using WidePath = std::basic_string<fw_wchar>;

// Device paths are ASCII.
WidePath widen(const std::string& text) {
    return WidePath(text.begin(), text.end());
}
std::string narrow(const fw_wchar* text) {
    std::string out;
    for (; *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

bool isPosition(const std::string& text) {
    if (text.empty() || text.size() > 3) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// An open by path looks for a capture device with this path, or, with the filter driver permitted, for a
// filter-driver camera whose USB ids the path names.
int openCapturePath(const std::string& path, int waitMs) {
    const WidePath wide = widen(path);
    return Initialize_DriverInterface2(wide.c_str(), static_cast<int>(wide.size()), waitMs, false);
}

// Where a capture device sits, read while it is open on slot 0; "unknown" when it cannot be opened or
// located.
std::string captureLocation(const std::string& path) {
    const int transport = openCapturePath(path, 0);
    char text[FC_DEV_LOCATION_SIZE] = {};
    const bool found = transport > 0 && GetDevLocation(text);
    if (transport > 0) UnInitialize_DriverInterface();
    if (transport <= 0) return "unknown (the camera cannot be opened)";
    return found ? text : "unknown (not in the registry's USB tree)";
}

// The "vid_xxxx&pid_xxxx" part of a device path, lowercase; empty when it has none.
std::string usbIdsOf(std::string path) {
    for (char& c : path)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = path.find("vid_");
    if (at == std::string::npos || path.compare(at + 8, 5, "&pid_") != 0) return {};
    return path.substr(at, 17);
}

// A filter-driver interface belongs to the capture device with the same USB ids; nullptr unless exactly one
// capture device has them (the library's open through the filter driver matches by those ids).
const ListedDevice* captureOf(const ListedDevice& filter, const std::vector<ListedDevice>& devices) {
    const std::string ids = usbIdsOf(filter.path);
    const ListedDevice* match = nullptr;
    int matches = 0;
    for (const ListedDevice& other : devices)
        if (std::strcmp(other.kind, "capture") == 0 && !ids.empty() && usbIdsOf(other.path) == ids) {
            match = &other;
            ++matches;
        }
    return matches == 1 ? match : nullptr;
}

constexpr const char* kNoSingleCapture = "no single capture device has its USB ids";

} // namespace

std::vector<ListedDevice> listDevices() {
    std::vector<fw_wchar> buffer(static_cast<std::size_t>(kMaxDevices) * kPathStride);
    int count = 0;
    std::vector<ListedDevice> devices;
    if (GetDeviceList(buffer.data(), kMaxDevices, kPathStride, &count))
        for (int i = 0; i < count; ++i)
            devices.push_back({"capture", narrow(&buffer[static_cast<std::size_t>(i) * kPathStride])});

    // The filter driver's own interfaces come after the capture devices; an open by such a path goes through
    // the filter driver to the camera with the path's USB ids.
    std::vector<USBDeviceInfo> records(kMaxDevices);
    int filterCount = 0;
    GetISPDevList(records.data(), &filterCount);
    for (int i = 0; i < filterCount && i < kMaxDevices; ++i) {
        const USBDeviceInfo& record = records[static_cast<std::size_t>(i)];
        devices.push_back(
            {"filter", std::string(record.devicePath, strnlen(record.devicePath, sizeof record.devicePath))});
    }
    return devices;
}

int openChosen(const std::string& choice, int waitMs) {
    std::string path = choice;
    if (isPosition(choice)) {
        const std::vector<ListedDevice> devices = listDevices();
        const int position = std::stoi(choice);
        if (position < 1 || position > static_cast<int>(devices.size())) {
            fail("no camera at list position " + choice + " (flashtool list shows " +
                 std::to_string(devices.size()) + ")");
            return -2;
        }
        // A listed row opens the way it was found: a capture device through its extension unit (an open by
        // path with the filter driver permitted would take any filter camera with the same USB ids), a
        // filter-driver interface through the filter driver, by the path of its capture device.
        const ListedDevice& device = devices[static_cast<std::size_t>(position - 1)];
        const bool filter = std::strcmp(device.kind, "filter") == 0;
        const ListedDevice* capture = filter ? captureOf(device, devices) : &device;
        if (!capture) {
            fail("cannot open list position " + choice + ": " + kNoSingleCapture);
            return -2;
        }
        path = capture->path;
        IsUseFilterDriver(filter);
    }
    const int transport = openCapturePath(path, waitMs);
    if (transport == -1)
        fail("no camera answers at " + path);
    else if (transport <= 0)
        fail("the camera could not be opened");
    return transport;
}

int runList(const Options& options) {
    IsUseFilterDriver(false);
    const std::vector<ListedDevice> devices = listDevices();
    if (devices.empty() && !options.json) return fail("no camera found");
    nlohmann::json document = nlohmann::json::array();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const ListedDevice* capture =
            std::strcmp(devices[i].kind, "capture") == 0 ? &devices[i] : captureOf(devices[i], devices);
        const std::string location =
            capture ? captureLocation(capture->path) : std::string("unknown (") + kNoSingleCapture + ")";
        if (options.json) {
            document.push_back({{"position", i + 1},
                                {"kind", devices[i].kind},
                                {"location", location},
                                {"path", devices[i].path}});
            continue;
        }
        std::printf("%zu  %-8s %s\n", i + 1, devices[i].kind, location.c_str());
        std::printf("   %s\n", devices[i].path.c_str());
    }
    if (options.json) printJson(document);
    return devices.empty() ? fail("no camera found") : 0;
}

} // namespace flashtool
