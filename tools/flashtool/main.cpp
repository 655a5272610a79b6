// flashtool: the command-line front end, written on the libraries' public C interface.
#include "camera_list.h"
#include "commands.h"
#include "virtual_camera.h"

#include "flashcore.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#ifndef FLASHTOOL_VERSION
// Used only when the build does not define FLASHTOOL_VERSION; the text after "flashtool " is what
// --version prints.
#define FLASHTOOL_VERSION "unknown"
#endif

namespace flashtool {

namespace {
// The reason given to the latest fail call. It stays empty until the first failure and each later
// failure overwrites it.
std::string lastReason;
} // namespace

// Prints the reason to standard error with the "flashtool: " prefix, keeps it for lastFailure and
// returns kExitFailed, so a command can end with `return fail(...)`.
int fail(const std::string& reason) {
    std::fprintf(stderr, "flashtool: %s\n", reason.c_str());
    lastReason = reason;
    return kExitFailed;
}

// Returns a reference to the one stored reason. It lives as long as the program, but its text
// changes with the next fail call.
const std::string& lastFailure() {
    return lastReason;
}

// Confirmation lines are dropped under --json too, so that standard output carries only the JSON
// document.
void say(const Options& options, const std::string& line) {
    if (!options.quiet && !options.json) std::printf("%s\n", line.c_str());
}

// Pretty-prints with two-space indentation and ends with a newline, one document per call.
void printJson(const nlohmann::json& document) {
    std::printf("%s\n", document.dump(2).c_str());
}

// The library modes (XU6 block mode, filter driver, OTP check) are set before any open call. With
// --device the chosen camera is opened; otherwise the library opens one itself. A positive
// transport_ means a camera is open, and that camera is then locked against other flashtool
// processes.
OpenCamera::OpenCamera(const Options& options) {
    EnableModeXU6(options.blockMode);
    IsUseFilterDriver(options.filterDriver);
    // A family 10 camera running from OTP is written through the OTP writer.
    IsNeedOTPcheck(true);
    if (!options.device.empty()) {
        transport_ = openChosen(options.device, options.waitMs);
    } else {
        // Return codes: -2 means no camera was found, -1 means the capture devices could not be
        // listed, any other value of zero or less is a generic failure, and a positive value is
        // the open transport.
        transport_ = Initialize_DriverInterface(options.waitMs, false);
        if (transport_ == -2)
            fail("no camera found");
        else if (transport_ == -1)
            fail("the video capture devices cannot be listed");
        else if (transport_ <= 0)
            fail("the camera could not be opened");
    }
    // A camera that cannot be locked is closed again right away, and transport_ drops to 0 so it
    // no longer counts as open.
    if (transport_ > 0 && !lock()) {
        UnInitialize_DriverInterface();
        transport_ = 0;
    }
}

// The lock name is the camera's USB location. If GetDevLocation fails, the fixed name "camera" is
// used, so every such camera shares one lock.
bool OpenCamera::lock() {
    // The camera's place in the USB tree names it however it was opened (by path, position or as the first).
    char location[FC_DEV_LOCATION_SIZE] = {};
    const std::string name = GetDevLocation(location) ? location : "camera";
    switch (platform::lockCamera(name, lock_)) {
    case platform::LockResult::Taken:
        return true;
    case platform::LockResult::Busy:
        // Busy means another process holds the lock. fail prints the reason, and the comparison
        // turns its exit code into this function's boolean result.
        return fail("camera busy: another program is working on it") == 0;
    case platform::LockResult::Failed:
        break;
    }
    return fail("the camera's lock cannot be made") == 0;
}

OpenCamera::~OpenCamera() {
    // The library is shut down in every case except the two codes (-1, -2) under which
    // Initialize_DriverInterface reported that it found nothing to open.
    if (transport_ != -1 && transport_ != -2) UnInitialize_DriverInterface();
}

// Accepts decimal or "0x"/"0X" hex with no sign, then checks min..max. For example, "0x1F" gives
// 31, while "0x" alone is taken as decimal and fails on 'x'. On failure value is left untouched.
bool parseNumber(const std::string& text, long long min, long long max, long long& value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Sixteen digits at most keeps the accumulation from overflowing: 16 hex digits fill exactly
    // 64 bits, and 16 decimal digits stay below 10^16.
    if (digits.empty() || digits.size() > 16) return false;
    unsigned long long parsed = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return false;
        parsed = parsed * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    }
    // max is compared as unsigned, so oversized hex values are rejected before the signed cast.
    // After that check, the cast cannot wrap for the ranges used here.
    if (parsed > static_cast<unsigned long long>(max) || static_cast<long long>(parsed) < min) return false;
    value = static_cast<long long>(parsed);
    return true;
}

namespace {

// A numeric option or argument, parsed strictly while the command line is read: a bad one is a usage error.
template <typename T>
CLI::Option* addNumber(CLI::App* app, const std::string& name, T& target, long long min, long long max,
                       const std::string& help) {
    // The name used in error messages is the text before the first comma: "--length,-l" gives
    // "--length", and a positional name like "SLAVE" is kept whole.
    const std::string shown = name.substr(0, name.find(','));
    // The option takes its raw text, so parsing is left to parseNumber. Throwing ValidationError
    // inside the callback turns a bad number into a usage error during app.parse. target is
    // captured by reference and must outlive parsing.
    return app->add_option_function<std::string>(
        name,
        [&target, shown, min, max](const std::string& text) {
            long long value = 0;
            if (!parseNumber(text, min, max, value))
                throw CLI::ValidationError(shown, "takes a number from " + std::to_string(min) + " to " +
                                                      std::to_string(max) + " (decimal or 0x...), not \"" +
                                                      text + "\"");
            // The value has already passed the min..max check, so each caller's range must fit T;
            // for example, reg.value is allowed up to 0xFFFFFFFF.
            target = static_cast<T>(value);
        },
        help);
}

// One line for a command-line mistake; `left` holds the arguments the parser did not take.
std::string usageMessage(const CLI::Error& e, const std::vector<std::string>& left) {
    // The parser's message is reworded into one short line. Each branch below handles one kind of
    // parser error; anything else passes through with only its first letter possibly lowered.
    std::string text = e.what();
    const std::size_t colon = text.find(": ");
    // A missing option value is reduced to the text before the first ": " plus "needs a value".
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && text.find(" required ") != std::string::npos &&
        colon != std::string::npos)
        return text.substr(0, colon) + " needs a value";
    // For leftover arguments, the first one that starts with '-' is reported as an unknown option.
    // If none does, the first leftover is reported as an unknown command or extra argument.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) ||
        (dynamic_cast<const CLI::RequiredError*>(&e) && !left.empty())) {
        const auto option =
            std::find_if(left.begin(), left.end(), [](const std::string& a) { return a[0] == '-'; });
        if (option != left.end()) return "unknown option " + *option;
        if (!left.empty()) return "unknown command or extra argument " + left.front();
    }
    // The ": " is dropped, so the message reads, for example, `--length takes a number from 1 to
    // 16777216 (decimal or 0x...), not "abc"`.
    if (dynamic_cast<const CLI::ValidationError*>(&e) && colon != std::string::npos)
        return text.substr(0, colon) + " " + text.substr(colon + 2);
    // "A subcommand is required", but "IMAGE is required".
    if (text.size() > 1 && !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The commands that need a camera attached (on Linux: the virtual camera loaded from its directory).
int withCameras(const Options& options, const std::function<int()>& command) {
    // Cameras are attached, the command runs, then they are detached. If attaching fails, the
    // command never runs. If detaching fails, that failure replaces the command's own status.
    std::string error;
    if (!attachCameras(options.cameraDirectory, options.otpCamera, error)) return fail(error);
    const int status = command();
    if (!detachCameras(error)) return fail(error);
    return status;
}

// The whole command tree is built over local state: Options, LineOptions, RegisterArgs and the
// shared file and text strings. Only the leaf that gets parsed runs its callback, which sets
// action. After parsing, either the flashkit route or action runs.
int run(int argc, char** argv) {
    Options o;
    LineOptions line;
    RegisterArgs reg;
    std::string file, text;
    // Set by the callback of the parsed leaf subcommand, and called after parsing finishes so that
    // every option value is already in place.
    std::function<int()> action;
    // For --via-flashkit: the command and its arguments as typed.
    std::vector<std::string> flashkitArgs;

    CLI::App app{"flashtool: burn, check and personalise the firmware of USB cameras", "flashtool"};
    app.set_version_flag("--version", "flashtool " FLASHTOOL_VERSION);
    // Exactly one top-level command is required, and command groups such as serial or otp require
    // their own subcommand as well.
    app.require_subcommand(1);
    // fallthrough lets the global options below also appear after a subcommand, as in "flashtool
    // burn x.bin --json".
    app.fallthrough();
    app.add_option("--camera", o.cameraDirectory,
                   "the virtual cameras kept in DIR (Linux; default $CAMSIM_WORLD, then ~/.flashtool/camera)")
        ->type_name("DIR");
    app.add_option("--device", o.device, "the camera with this device path, or at position N of list")
        ->type_name("PATH|N");
    app.add_flag("--otp-camera", o.otpCamera,
                 "a camera directory created now holds a camera running from OTP");
    app.add_flag("--xu6", o.blockMode, "permit the extension unit's XU6 block mode");
    // "!--no-filter" is CLI11's negated form: --no-filter sets filterDriver to false.
    app.add_flag("--filter,!--no-filter", o.filterDriver, "permit (the default) or forbid the filter driver");
    app.add_flag("--via-flashkit", o.viaFlashkit,
                 "run the device commands through flashkit's one-shot operations");
    app.add_flag("--json", o.json, "machine-readable output (JSON) on standard output");
    app.add_flag("--quiet,-q", o.quiet, "no progress bar and no confirmation lines");

    // When sub is parsed, its callback rebuilds the chain of subcommand names into flashkitArgs
    // (for example "serial set" becomes {"serial", "set"}). It then stores body as action, wrapped
    // in withCameras when camera is true.
    const auto leaf = [&](CLI::App* sub, std::function<int()> body, bool camera = true) {
        sub->callback([&o, &action, body, camera, sub, &flashkitArgs] {
            flashkitArgs.clear();
            // The loop stops at the root app, which has no parent, so "flashtool" itself is never
            // added to flashkitArgs.
            for (const CLI::App* at = sub; at && at->get_parent(); at = at->get_parent())
                flashkitArgs.insert(flashkitArgs.begin(), at->get_name());
            action = camera ? std::function<int()>([&o, body] { return withCameras(o, body); }) : body;
        });
    };
    const auto stringOptions = [&](CLI::App* sub, const char* serialHelp) {
        // The each callbacks record that --serial or --manufacturer was given, so an explicitly
        // empty value can be told apart from an absent one.
        sub->add_option("--serial", o.serial, serialHelp)->type_name("TEXT")->each([&o](const std::string&) {
            o.serialGiven = true;
        });
        sub->add_option("--manufacturer", o.manufacturer, "the manufacturer name")
            ->type_name("TEXT")
            ->each([&o](const std::string&) { o.manufacturerGiven = true; });
    };

    leaf(app.add_subcommand("list", "the cameras found, numbered, with where each sits in the USB tree"),
         [&] { return runList(o); });
    leaf(app.add_subcommand("info", "identify the camera: transport, controller, register map, flash chip"),
         [&] { return runInfo(o); });

    CLI::App* burn = app.add_subcommand("burn", "burn an image (unprotect, erase, write, protect, verify), "
                                                "then reset the camera");
    burn->add_option("IMAGE", file, "the image file")->required();
    stringOptions(burn, "stamp this serial number into the image first");
    burn->add_flag("--plain", o.plain, "--manufacturer goes to the plain manufacturer slot");
    burn->add_flag("--keep-calibration", o.keepCalibration, "keep the camera's calibration block (T460M)");
    burn->add_flag("--force", o.force, "burn an image built for another controller model");
    leaf(burn, [&] { return runBurn(o, file); });

    CLI::App* verify = app.add_subcommand("verify", "compare the flash with an image file");
    verify->add_option("IMAGE", file, "the image file")->required();
    stringOptions(verify, "compare against the image stamped with this serial number");
    verify->add_flag("--plain", o.plain, "--manufacturer names the plain manufacturer slot");
    leaf(verify, [&] { return runVerify(o, file); });

    leaf(app.add_subcommand("erase", "erase the flash (with write protection handling)"),
         [&] { return runErase(o); });

    CLI::App* read = app.add_subcommand("read", "dump the flash into FILE");
    read->add_option("FILE", file, "where the flash goes")->required();
    // lengthGiven marks an explicit --length; otherwise the command uses the flash size.
    addNumber(read, "--length", o.length, 1, 0x1000000, "byte count (default the flash size)")
        ->each([&o](const std::string&) { o.lengthGiven = true; });
    leaf(read, [&] { return runRead(o, file); });

    leaf(app.add_subcommand("version", "the firmware's code version"), [&] { return runVersion(o); });
    leaf(app.add_subcommand("ids",
                            "vendor id, product id and bcdDevice, in the flash and as the host sees them"),
         [&] { return runIds(o); });
    leaf(app.add_subcommand("strings", "the string slots in the flash and the strings the host sees"),
         [&] { return runStrings(o); });

    // One pass builds the serial group and the other the manufacturer group. Each group gets the
    // same get and set leaves, which differ only in the slot kind.
    for (const bool serial : {true, false}) {
        CLI::App* sub = serial ? app.add_subcommand("serial", "the serial number in the flash")
                               : app.add_subcommand("manufacturer", "the manufacturer name in the flash");
        sub->require_subcommand(1);
        if (!serial) sub->add_flag("--plain", o.plain, "the plain manufacturer slot of the CRC block");
        const unsigned short kind = serial ? 1 : 0;
        // The kind is computed when the action runs, not when the tree is built, because --plain
        // is only known after parsing. Serial is kind 1; manufacturer is kind 0, or 2 with
        // --plain.
        const auto kindNow = [&o, kind] { return kind == 1 ? kind : o.plain ? 2 : 0; };
        const auto nameNow = [&o, serial] {
            return serial ? "serial number" : o.plain ? "plain manufacturer name" : "manufacturer name";
        };
        leaf(sub->add_subcommand("get", "read it"), [&o, kindNow, nameNow] {
            return getString(o, static_cast<unsigned short>(kindNow()), nameNow());
        });
        CLI::App* set = sub->add_subcommand("set", "write it in place, then reset the camera");
        set->add_option("TEXT", text, "the new text (UTF-8, at most 31 UTF-16 units)")->required();
        leaf(set, [&o, &text, kindNow, nameNow] {
            return setString(o, static_cast<unsigned short>(kindNow()), nameNow(), text);
        });
    }

    // The reg and sensor groups share one RegisterArgs. Only sensor gets the width options, which
    // are declared on the group rather than on its read and write verbs.
    for (const bool sensor : {false, true}) {
        CLI::App* sub =
            sensor ? app.add_subcommand("sensor", "an image-sensor register on the controller's I2C bus")
                   : app.add_subcommand("reg", "a controller register");
        sub->require_subcommand(1);
        if (sensor) {
            addNumber(sub, "--address-width", o.addressWidth, 1, 2, "register address bytes (default 2)");
            addNumber(sub, "--value-width", o.valueWidth, 1, 4, "value bytes (default 1)");
        }
        for (const bool write : {false, true}) {
            CLI::App* verb =
                sub->add_subcommand(write ? "write" : "read", write ? "write a value" : "read it");
            // The slave id is limited to one byte.
            if (sensor) addNumber(verb, "SLAVE", reg.slave, 0, 0xFF, "the sensor's slave id")->required();
            // Both groups accept 16-bit register addresses.
            addNumber(verb, "ADDRESS", reg.address, 0, sensor ? 0xFFFF : 0xFFFF, "the register address")
                ->required();
            if (write)
                addNumber(verb, "VALUE", reg.value, 0, sensor ? 0xFFFFFFFF : 0xFF, "the value")->required();
            leaf(verb, [&o, &reg, sensor, write] {
                // write is set here, when the action runs, because the read and write leaves share
                // reg.
                reg.write = write;
                return sensor ? runSensor(o, reg) : runRegister(o, reg);
            });
        }
    }

    CLI::App* otp = app.add_subcommand("otp", "a camera running from one-time-programmable memory");
    otp->require_subcommand(1);
    // One row per otp verb: its name, its help text, and the name of its file argument, or nullptr
    // when it takes none.
    struct OtpSub {
        const char* name;
        const char* help;
        const char* file;
    };
    const OtpSub otpSubs[] = {
        {"status", "OTP mode, free space, state and defect records", nullptr},
        {"check", "whether the OTP is blank, holds a complete image or an interrupted write", nullptr},
        {"write", "write an image into the OTP (only blocks that changed are programmed)", "IMAGE"},
        {"resume", "finish an interrupted write of IMAGE in place, moving defective blocks", "IMAGE"},
        {"remap", "the remap slots of the OTP's spare header", nullptr},
        {"dump", "the main array as the camera reads it, then the spare header, into FILE", "FILE"},
    };
    for (const OtpSub& s : otpSubs) {
        CLI::App* sub = otp->add_subcommand(s.name, s.help);
        // Every file-taking verb binds to the same shared file string, which is safe because only
        // one leaf is parsed per run.
        if (s.file) sub->add_option(s.file, file, "the file")->required();
        // The name is copied into the lambda so it outlives the loop's table; runOtp dispatches on
        // this string.
        const std::string name = s.name;
        leaf(sub, [&o, &file, name] { return runOtp(o, name, file); });
    }

    CLI::App* image = app.add_subcommand("image", "image files (no camera)");
    image->require_subcommand(1);
    CLI::App* imageNew = image->add_subcommand("new", "write a sample image");
    imageNew->add_option("FILE", file, "the image file to write")->required();
    imageNew->add_option("--chip", o.chip, "controller model code (default T465M; list: the supported)")
        ->type_name("MODEL");
    addNumber(imageNew, "--variant", o.variant, 0, 255, "variant byte of the model (default 1)");
    addNumber(imageNew, "--length", o.length, 1, 0x1000000, "image size in bytes")
        ->each([&o](const std::string&) { o.lengthGiven = true; });
    stringOptions(imageNew, "the serial number");
    // Passing false makes the image commands and line run without withCameras attaching any
    // cameras.
    leaf(
        imageNew, [&] { return runImageNew(o, file); }, false);
    CLI::App* imageInfo = image->add_subcommand("info", "show an image as a controller model reads it");
    imageInfo->add_option("IMAGE", file, "the image file")->required();
    imageInfo->add_option("--chip", o.chip, "controller model code (default T465M)")->type_name("MODEL");
    addNumber(imageInfo, "--variant", o.variant, 0, 255, "variant byte of the model (default 1)");
    leaf(
        imageInfo, [&] { return runImageInfo(o, file); }, false);

    CLI::App* lineCommand = app.add_subcommand(
        "line",
        "a production run: burn camera after camera with consecutive serial numbers, verify each, log");
    lineCommand->add_option("IMAGE", line.image, "the image file")->required();
    lineCommand->add_option("CAMERA", line.cameras,
                            "the cameras in order: virtual camera directories on Linux, device paths or "
                            "list positions on Windows (default: every camera list shows)");
    lineCommand->add_option("--serial-from", line.serialFrom, "the first serial number of a new counter")
        ->type_name("SERIAL")
        ->required();
    // Caps a run at one million cameras.
    addNumber(lineCommand, "--count", line.count, 1, 1000000, "cameras to burn in this run (default all)");
    lineCommand->add_option("--counter", line.counterFile, "the counter file (default IMAGE.counter)")
        ->type_name("FILE");
    lineCommand->add_option("--log", line.logFile, "the log, one JSON line per camera (default IMAGE.log)")
        ->type_name("FILE");
    leaf(
        lineCommand, [&] { return runLine(o, line); }, false);

    // CLI::Success is thrown for --help and --version. app.exit prints that output and returns its
    // exit code.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::Error& e) {
        // The parser keeps what it did not take on the subcommand it was in.
        std::vector<std::string> left = app.remaining();
        // The walk follows the chain of parsed subcommands downward, always taking the first, and
        // collects the arguments each one left unused.
        for (const CLI::App* sub = &app; !sub->get_subcommands().empty();) {
            sub = sub->get_subcommands().front();
            const std::vector<std::string> more = sub->remaining();
            left.insert(left.end(), more.begin(), more.end());
        }
        std::fprintf(stderr, "flashtool: %s (see flashtool --help)\n", usageMessage(e, left).c_str());
        return kExitUsage;
    }
    // With --via-flashkit, action is never called; the recorded command path is handed to flashkit
    // instead.
    if (o.viaFlashkit) {
        // flashkit's one-shot burn has no calibration step.
        if (o.keepCalibration) {
            std::fprintf(stderr,
                         "flashtool: --keep-calibration needs flashcore directly; it does not combine "
                         "with --via-flashkit\n");
            return kExitUsage;
        }
        // Only these top-level commands have a flashkit counterpart.
        static const char* const viaFlashkit[] = {"list", "burn",   "verify",       "erase", "version",
                                                  "ids",  "serial", "manufacturer", "reg",   "sensor"};
        // flashkitArgs is filled by the leaf callback during a successful parse. If it were empty,
        // at() would throw, and main would report that as an internal error.
        if (std::find(std::begin(viaFlashkit), std::end(viaFlashkit), flashkitArgs.at(0)) ==
            std::end(viaFlashkit)) {
            std::fprintf(stderr, "flashtool: %s is not available through flashkit\n",
                         flashkitArgs[0].c_str());
            return kExitUsage;
        }
        // The positional arguments are appended after the command path, for example {"burn",
        // "fw.bin"} or {"manufacturer", "set", "ACME"}. Register values travel separately in reg.
        if (flashkitArgs[0] == "burn" || flashkitArgs[0] == "verify") flashkitArgs.push_back(file);
        if (flashkitArgs.size() > 1 && flashkitArgs[1] == "set") flashkitArgs.push_back(text);
        return withCameras(o, [&] { return runViaFlashkit(o, flashkitArgs, reg); });
    }
    return action();
}

} // namespace

} // namespace flashtool

int main(int argc, char** argv) {
    // No exception leaves flashtool: whatever escapes a command is reported as its one-line failure.
    try {
        return flashtool::run(argc, argv);
    } catch (const std::exception& e) {
        // Any exception is reported through fail with the "internal error: " prefix, and its exit
        // code becomes the process status.
        return flashtool::fail(std::string("internal error: ") + e.what());
    } catch (...) {
        return flashtool::fail("internal error");
    }
}
