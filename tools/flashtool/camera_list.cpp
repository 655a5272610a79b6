// flashtool list and --device: the cameras the library finds, where each sits in the USB tree, and opening
// one of them by list position or device path.
#include "camera_list.h"

#include "flashcore.h"

#include <cctype>
#include <cstdio>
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

int openCapturePath(const std::string& path, int waitMs) {
    const WidePath wide = widen(path);
    return Initialize_DriverInterface2(wide.c_str(), static_cast<int>(wide.size()), waitMs, false);
}

// Where the camera sits, read while it is open on slot 0; "unknown" when it cannot be opened or located.
std::string locationOf(const ListedDevice& device) {
    const int transport = openCapturePath(device.path, 0);
    char text[FC_DEV_LOCATION_SIZE] = {};
    const bool found = transport > 0 && GetDevLocation(text);
    if (transport > 0) UnInitialize_DriverInterface();
    if (transport <= 0) return "unknown (the camera cannot be opened)";
    return found ? text : "unknown (not in the registry's USB tree)";
}

} // namespace

std::vector<ListedDevice> listDevices() {
    std::vector<fw_wchar> buffer(static_cast<std::size_t>(kMaxDevices) * kPathStride);
    int count = 0;
    std::vector<ListedDevice> devices;
    if (!GetDeviceList(buffer.data(), kMaxDevices, kPathStride, &count)) return devices;
    for (int i = 0; i < count; ++i)
        devices.push_back({"capture", narrow(&buffer[static_cast<std::size_t>(i) * kPathStride])});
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
        path = devices[static_cast<std::size_t>(position - 1)].path;
    }
    const int transport = openCapturePath(path, waitMs);
    if (transport == -1)
        fail("no camera answers at " + path);
    else if (transport <= 0)
        fail("the camera could not be opened");
    return transport;
}

int runList(const Options&) {
    IsUseFilterDriver(false);
    const std::vector<ListedDevice> devices = listDevices();
    if (devices.empty()) return fail("no camera found");
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::printf("%zu  %-8s %s\n", i + 1, devices[i].kind, locationOf(devices[i]).c_str());
        std::printf("   %s\n", devices[i].path.c_str());
    }
    return 0;
}

} // namespace flashtool
