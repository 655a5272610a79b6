#include "virtual_camera.h"

#include "camsim/directory_lock.h"
#include "camsim/image_builder.h"
#include "camsim/world.h"

#include <cstdlib>
#include <filesystem>

namespace flashtool {

namespace {

namespace fs = std::filesystem;

std::string worldFile;
// One run at a time on a camera directory: held from the load until the save.
camsim::DirectoryLock directoryLock;

std::string defaultDirectory() {
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : ".") / ".flashtool" / "camera").string();
}

// The built-in camera: a T465M-class controller on register map B with a 128 KB serial flash holding a
// sample firmware, its write-protect input wired to GPIO 1.
camsim::CameraConfig defaultCamera() {
    camsim::CameraConfig config;
    config.family = 13;
    config.registerMap = 'B';
    config.flash.manufacturer = 0xA1;
    config.flash.id1 = 0x31;
    config.flash.id2 = 0x11;
    config.flash.size = 0x20000;
    config.flash.status = 0x8C;
    camsim::ImageDescription image;
    image.paraTableStart = 0x15000;
    config.firmware = camsim::buildImage(image);
    config.wpPin = 1;
    config.ports = {3, 1};
    return config;
}

// The built-in OTP camera: a T415M-class controller on register map A that runs from a blank OTP.
camsim::CameraConfig otpCamera() {
    camsim::CameraConfig config;
    config.family = 10;
    config.registerMap = 'A';
    config.otp = true;
    config.ports = {3, 1};
    return config;
}

} // namespace

bool attachCameras(const std::string& directory, bool otp, std::string& error) {
    const char* fromEnvironment = std::getenv("CAMSIM_WORLD");
    const fs::path file = !directory.empty()                    ? fs::path(directory) / "world.json"
                          : fromEnvironment && *fromEnvironment ? fs::path(fromEnvironment)
                                                                : fs::path(defaultDirectory()) / "world.json";
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    worldFile = file.string();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    if (!directoryLock.acquire(dir.string(), error)) return false;
    camsim::World& world = camsim::World::global();
    if (!fs::exists(worldFile)) {
        world.clear();
        world.attach(otp ? otpCamera() : defaultCamera());
        return world.save(worldFile, error);
    }
    return world.load(worldFile, error);
}

bool detachCameras(std::string& error) {
    const bool saved = camsim::World::global().save(worldFile, error);
    directoryLock.release();
    return saved;
}

double virtualCameraSeconds() {
    return static_cast<double>(camsim::World::global().clock().nowUs()) / 1e6;
}

} // namespace flashtool
