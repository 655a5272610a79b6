// flashtool's commands and what they share.
#pragma once

#include "fwtypes.h"

#include <atomic>
#include <string>
#include <vector>

namespace flashtool {

struct Options {
    std::string cameraDirectory; // --camera DIR (virtual cameras)
    std::string device;          // --device PATH|N: the camera to open (empty: the first found)
    bool otpCamera = false;      // --otp-camera: a new virtual camera runs from a blank OTP
    int waitMs = 1500;           // power-up wait passed to the open
    bool blockMode = false;      // --xu6: permit XU6 block mode
    bool filterDriver = true;    // --filter / --no-filter: permit the camera's filter driver
    std::string chip = "T465M";  // --chip MODEL (image commands)
    int variant = 1;             // --variant N
    fw_ulong length = 0;         // --length N (read; image new: image size)
    std::string serial;          // --serial TEXT (image new, burn)
    std::string manufacturer;    // --manufacturer TEXT (image new, burn)
    bool plain = false;          // --plain: the plain manufacturer slot (manufacturer, burn)
    int addressWidth = 2;        // --address-width N (sensor)
    int valueWidth = 1;          // --value-width N (sensor)
    bool viaFlashkit = false;    // --via-flashkit: device commands through flashkit's one-shot operations
};

// The arguments of reg and sensor: read or write, the slave id (sensor), the address and the value.
struct RegisterArgs {
    bool write = false;
    long slave = 0;
    long address = 0;
    long value = 0;
};
bool parseNumber(const std::string& text, long& value);
// args: reg|sensor, read|write, [SLAVE,] ADDRESS [, VALUE]
bool parseRegisterArgs(const std::vector<std::string>& args, RegisterArgs& out);
void printRegister(const RegisterArgs& r, bool sensor, unsigned value, int width);

// Prints a one-line reason on standard error and returns the failing exit code.
int fail(const std::string& reason);

// Draws the progress of the running burn or OTP write in place until `done` is set: the current memory
// transfer and, for long writes in 8-byte mode, the burn percentage; on a camera running from OTP the
// phases of the OTP write.
void drawProgress(const std::atomic<bool>& done);

// Reads an image file; prints the reason and returns false when it cannot.
bool readImage(const std::string& path, std::vector<unsigned char>& image);

// The camera on slot 0 (the first found, or the one --device names), opened for the life of the object:
// through the filter driver when it is present and permitted, otherwise through the extension unit.
class OpenCamera {
  public:
    explicit OpenCamera(const Options& options);
    ~OpenCamera();
    OpenCamera(const OpenCamera&) = delete;
    OpenCamera& operator=(const OpenCamera&) = delete;
    bool ok() const { return transport_ > 0; }
    int transport() const { return transport_; }

  private:
    int transport_ = 0;
};

int runInfo(const Options& options);
int runBurn(const Options& options, const std::string& path);
int runVerify(const Options& options, const std::string& path);
int runErase(const Options& options);
int runRead(const Options& options, const std::string& path);
int runVersion(const Options& options);
int runIds(const Options& options);
int runStrings(const Options& options);
// `args` holds the command, get or set, and the text of a set.
int runSerial(const Options& options, const std::vector<std::string>& args);
int runManufacturer(const Options& options, const std::vector<std::string>& args);
int runRegister(const Options& options, const std::vector<std::string>& args);
int runSensor(const Options& options, const std::vector<std::string>& args);
// The device commands through flashkit, loaded as "flashkit.dll" the way a host program loads it.
int runViaFlashkit(const Options& options, const std::vector<std::string>& args);
// `args` holds "otp", the subcommand and its file.
int runOtp(const Options& options, const std::vector<std::string>& args);
int runImageNew(const Options& options, const std::string& path);
int runImageInfo(const Options& options, const std::string& path);

} // namespace flashtool
