// Where flashtool's cameras come from. On Linux the default is a built-in virtual camera kept in a directory
// between runs (created with a sample firmware on first use); on Windows flashtool talks to real cameras.
#pragma once

#include <string>

namespace flashtool {

// Makes the camera of `directory` the one the libraries see. Without a directory: the world file that
// CAMSIM_WORLD names, else the default directory. A directory without a camera gets the built-in one, a T415M
// running from a blank OTP when `otpCamera` is set. False with a reason when it cannot.
bool attachCameras(const std::string& directory, bool otpCamera, std::string& error);
// Keeps what the commands changed (the virtual camera's flash) for the next run.
bool detachCameras(std::string& error);
// The virtual camera's modelled time in seconds (bus transfers and waits); -1 with real cameras.
double virtualCameraSeconds();

} // namespace flashtool
