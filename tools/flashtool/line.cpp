// flashtool line: a production run. Burns an image into one camera after another, each with the next serial
// number of a counter kept in a file, verifies each, and appends one JSON line per camera to a log.
#include "camera_list.h"
#include "commands.h"
#include "virtual_camera.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace flashtool {

namespace {

namespace fs = std::filesystem;

// A serial number as a text part and the counted digits at its end ("SN000100": "SN" and 100 of 6 digits).
struct Serial {
    std::string prefix;
    unsigned long long number = 0;
    std::size_t width = 0;

    std::string text() const {
        std::string digits = std::to_string(number);
        return prefix + std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
    }
};

bool parseSerial(const std::string& text, Serial& serial) {
    std::size_t digits = text.size();
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
        --digits;
    const std::size_t width = text.size() - digits;
    if (width == 0 || width > 18) return false;
    serial = {text.substr(0, digits), std::stoull(text.substr(digits)), width};
    return true;
}

// The next serial keeps the width; false when it would need another digit.
bool advance(Serial& serial) {
    ++serial.number;
    return std::to_string(serial.number).size() <= serial.width;
}

// Writes the counter beside its file and renames it over, so that a cut leaves the old or the new value.
bool storeCounter(const std::string& path, const Serial& next) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << next.text() << '\n';
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

// The serial the counter file holds, or the first of --serial-from for a new counter; false with the reason
// printed.
bool loadCounter(const LineOptions& line, const std::string& path, Serial& next) {
    Serial first;
    if (!parseSerial(line.serialFrom, first))
        return fail("--serial-from " + line.serialFrom + " does not end in a number to count up") == 0;
    std::ifstream in(path);
    if (!in) {
        next = first;
        return true;
    }
    std::string stored;
    std::getline(in, stored);
    if (!parseSerial(stored, next)) return fail("the counter file " + path + " holds no serial number") == 0;
    if (next.prefix != first.prefix || next.width != first.width)
        return fail("the counter file " + path + " continues at " + stored + ", not in the series of " +
                    line.serialFrom) == 0;
    return true;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// One camera of the run: a virtual camera directory, or a device path or list position.
struct Target {
    std::string directory;
    std::string device;
};

// The device path of the camera a target opens, for the log.
std::string devicePathOf(const Target& target) {
    const std::vector<ListedDevice> devices = listDevices();
    long long position = 1;
    if (!target.device.empty() && !parseNumber(target.device, 1, 24, position)) return target.device;
    return position <= static_cast<long long>(devices.size()) ? devices[position - 1].path : std::string();
}

} // namespace

int runLine(const Options& options, const LineOptions& line) {
    const std::string counterFile = line.counterFile.empty() ? line.image + ".counter" : line.counterFile;
    const std::string logFile = line.logFile.empty() ? line.image + ".log" : line.logFile;
    Serial next;
    if (!loadCounter(line, counterFile, next)) return kExitFailed;
    std::vector<unsigned char> image;
    if (!readImage(line.image, image)) return kExitFailed;

    // The cameras: those named, else every camera list shows in the attached world.
    std::vector<Target> targets;
    for (const std::string& camera : line.cameras) {
        std::error_code ec;
        targets.push_back(fs::is_directory(camera, ec) ? Target{camera, ""} : Target{"", camera});
    }
    std::string error;
    if (targets.empty()) {
        if (!attachCameras(options.cameraDirectory, false, error)) return fail(error);
        const std::size_t count = listDevices().size();
        for (std::size_t i = 1; i <= count; ++i)
            targets.push_back({"", std::to_string(i)});
        if (!detachCameras(error)) return fail(error);
        if (targets.empty()) return fail("no camera found");
    }
    if (line.count > 0 && targets.size() > static_cast<std::size_t>(line.count)) targets.resize(line.count);

    std::ofstream log(logFile, std::ios::app);
    if (!log) return fail("cannot append to " + logFile);
    int failures = 0;
    for (const Target& target : targets) {
        const Serial serial = next;
        if (!advance(next)) return fail("the serial numbers after " + serial.text() + " need another digit");
        // The serial is taken before the burn: a run cut off during it never gives the serial out twice.
        if (!storeCounter(counterFile, next)) return fail("cannot write the counter file " + counterFile);

        Options camera = options;
        camera.cameraDirectory = target.directory.empty() ? options.cameraDirectory : target.directory;
        camera.device = target.device;
        camera.serial = serial.text();
        camera.serialGiven = true;
        camera.json = false;
        camera.quiet = true;
        const Stopwatch watch;
        std::string device;
        int status = kExitFailed;
        if (!attachCameras(camera.cameraDirectory, false, error)) {
            fail(error);
        } else {
            device = devicePathOf(target);
            status = runBurn(camera, line.image);
            if (status == kExitOk) status = runVerify(camera, line.image);
            if (!detachCameras(error) && status == kExitOk) status = fail(error);
        }
        const bool ok = status == kExitOk;
        failures += ok ? 0 : 1;
        const nlohmann::json entry = {
            {"time", utcNow()},
            {"camera", target.directory.empty() ? target.device : target.directory},
            {"device", device},
            {"serial", serial.text()},
            {"result", ok ? "ok" : "failed"},
            {"reason", ok ? nlohmann::json(nullptr) : nlohmann::json(lastFailure())},
            {"seconds", watch.seconds()}};
        log << entry.dump() << '\n';
        log.flush();
        if (options.json)
            std::printf("%s\n", entry.dump().c_str());
        else
            say(options,
                serial.text() + "  " + (ok ? "ok      " : "FAILED  ") + entry["camera"].get<std::string>());
    }
    if (!log) return fail("cannot append to " + logFile);
    say(options, std::to_string(targets.size() - failures) + " of " + std::to_string(targets.size()) +
                     " cameras burnt and verified; the next serial number is " + next.text());
    return failures == 0 ? kExitOk : kExitFailed;
}

} // namespace flashtool
