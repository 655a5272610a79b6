#include "virtual_camera.h"

namespace flashtool {

// Real cameras are simply there; a camera directory has no meaning on Windows.
bool attachCameras(const std::string& directory, bool otpCamera, std::string& error) {
    if (directory.empty() && !otpCamera) return true;
    error = "--camera and --otp-camera name a virtual camera, which exists on Linux builds only";
    return false;
}

bool detachCameras(std::string&) {
    return true;
}

double virtualCameraSeconds() {
    return -1;
}

} // namespace flashtool
