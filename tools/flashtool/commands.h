// flashtool's commands and what they share.
#pragma once

#include "fwtypes.h"

#include "flashcore/flash/image_layout.h"
#include "platform/camera_lock.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace flashtool {

// Exit codes: the operation succeeded, failed, or the command line was wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string cameraDirectory; // --camera DIR (virtual cameras)
    std::string device;          // --device PATH|N: the camera to open (empty: the first found)
    bool otpCamera = false;      // --otp-camera: a new virtual camera runs from a blank OTP
    int waitMs = 1500;           // power-up wait passed to the open
    bool blockMode = false;      // --xu6: permit XU6 block mode
    bool filterDriver = true;    // --filter / --no-filter: permit the camera's filter driver
    bool viaFlashkit = false;    // --via-flashkit: device commands through flashkit's one-shot operations
    bool json = false;           // --json: machine-readable output on standard output
    bool quiet = false;          // --quiet: no progress bar and no confirmation lines
    std::string chip = "T465M";  // --chip MODEL (image commands)
    int variant = 1;             // --variant N
    fw_ulong length = 0;         // --length N (read; image new: image size)
    bool lengthGiven = false;    // --length was on the command line
    std::string serial;          // --serial TEXT (image new, burn, verify)
    bool serialGiven = false;    // --serial was on the command line (an empty one is refused)
    std::string manufacturer;    // --manufacturer TEXT (image new, burn, verify)
    bool manufacturerGiven = false;
    bool plain = false;           // --plain: the plain manufacturer slot (manufacturer, burn)
    int addressWidth = 2;         // --address-width N (sensor)
    int valueWidth = 1;           // --value-width N (sensor)
    bool keepCalibration = false; // --keep-calibration: burn keeps the camera's calibration block
    bool force = false;           // --force: burn an image built for another controller model
};

// The production run of `line`.
struct LineOptions {
    std::string image;
    std::string serialFrom;           // --serial-from SN000100: the first serial of a new counter
    long long count = 0;              // --count N: cameras to burn in this run (0: every listed one)
    std::string counterFile;          // --counter FILE: the next serial, kept between runs
    std::string logFile;              // --log FILE: one JSON line per camera
    std::vector<std::string> cameras; // the cameras, in order (virtual camera directories or devices)
};

// A whole number in decimal or 0x hex, nothing after it, within [min, max].
bool parseNumber(const std::string& text, long long min, long long max, long long& value);

// The arguments of reg and sensor.
struct RegisterArgs {
    bool write = false;
    long long slave = 0;
    long long address = 0;
    long long value = 0;
};
void printRegister(const Options& options, const RegisterArgs& r, bool sensor, unsigned value, int width);

// Prints a one-line reason on standard error and returns kExitFailed.
int fail(const std::string& reason);
// The reason the last fail() printed.
const std::string& lastFailure();
// A confirmation line on standard output, unless --quiet or --json.
void say(const Options& options, const std::string& line);
// Prints a JSON document on standard output.
void printJson(const nlohmann::json& document);

// The work a long operation did, measured by the wall clock and, on a virtual camera, by its modelled bus
// time; " in 1.2 s (bus time 0.8 s)".
class Stopwatch {
  public:
    Stopwatch();
    std::string text() const;
    double seconds() const;

  private:
    std::chrono::steady_clock::time_point start_;
    double busStart_ = -1;
};

// What a running operation reports to the progress bar.
enum class Activity { Burn, OtpWrite, Read, Erase };

// Draws one percentage for the running operation in place on standard error until `done` is set; only when
// standard error is a terminal and --quiet is not given.
class Progress {
  public:
    Progress(const Options& options, Activity activity);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Ends the bar, full when the operation succeeded.
    void finish(bool succeeded);

  private:
    void run();
    Activity activity_;
    std::atomic<bool> done_{false};
    std::atomic<bool> succeeded_{false};
    std::thread thread_;
};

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
    // Takes the camera's lock once it is open; false (the camera closed again) when it is busy.
    bool lock();
    int transport_ = 0;
    std::unique_ptr<platform::CameraLock> lock_;
};

// The strings of --serial and --manufacturer [--plain], stamped into an image before a burn or a verify.
struct Stamp {
    bool serial = false, manufacturer = false, plain = false;
    std::u16string serialUnits, manufacturerUnits;
    std::string shown; // ' with "SN1" and "Maker"' for the confirmation line
};
// The stamp the options ask for, checked; false with the reason printed.
bool stampFromOptions(const Options& options, Stamp& stamp);
// Writes the stamp into the string slots of the image's parameter table `table` and refreshes the table's
// CRC; false with the reason printed.
bool applyStamp(const Stamp& stamp, std::vector<unsigned char>& image, const std::string& path,
                const flashcore::ParaTableLocation& table);
// Where the open camera's controller finds the image's parameter table; false with the reason printed.
bool cameraTableOf(const std::vector<unsigned char>& image, const std::string& path,
                   flashcore::ParaTableLocation& table);

// Checks an image against the open camera before anything changes: size, layout and parameter table, CRC
// and controller model; prints the reason and returns false when it must not be burnt.
bool checkImageForCamera(const Options& options, const std::string& path,
                         const std::vector<unsigned char>& image);

// After a failed flash operation: `what`, the library's reason (with the address it names) and what the flash
// holds now, as one line; returns kExitFailed.
int failFlash(const std::string& what);

int runInfo(const Options& options);
int runBurn(const Options& options, const std::string& path);
int runVerify(const Options& options, const std::string& path);
int runErase(const Options& options);
int runRead(const Options& options, const std::string& path);
int runVersion(const Options& options);
int runIds(const Options& options);
int runStrings(const Options& options);
int getString(const Options& options, unsigned short kind, const char* name);
int setString(const Options& options, unsigned short kind, const char* name, const std::string& text);
int runRegister(const Options& options, const RegisterArgs& r);
int runSensor(const Options& options, const RegisterArgs& r);
// The device commands through flashkit, loaded as "flashkit.dll" the way a host program loads it. `args`
// holds the command and its arguments.
int runViaFlashkit(const Options& options, const std::vector<std::string>& args, const RegisterArgs& r);
// `sub` is status, check, write, resume, remap or dump; `file` the file of the last three.
int runOtp(const Options& options, const std::string& sub, const std::string& file);
int runImageNew(const Options& options, const std::string& path);
int runImageInfo(const Options& options, const std::string& path);
int runLine(const Options& options, const LineOptions& line);

} // namespace flashtool
