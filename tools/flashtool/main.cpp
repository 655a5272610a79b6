// flashtool: the command-line front end, written on the libraries' public C interface.
#include "camera_list.h"
#include "commands.h"
#include "virtual_camera.h"

#include "flashcore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace flashtool {

int fail(const std::string& reason) {
    std::fprintf(stderr, "flashtool: %s\n", reason.c_str());
    return 1;
}

OpenCamera::OpenCamera(const Options& options) {
    EnableModeXU6(options.blockMode);
    IsUseFilterDriver(options.filterDriver);
    // A family 10 camera running from OTP is written through the OTP writer.
    IsNeedOTPcheck(true);
    if (!options.device.empty()) {
        transport_ = openChosen(options.device, options.waitMs);
        return;
    }
    transport_ = Initialize_DriverInterface(options.waitMs, false);
    if (transport_ == -2)
        fail("no camera found");
    else if (transport_ == -1)
        fail("the video capture devices cannot be listed");
    else if (transport_ <= 0)
        fail("the camera could not be opened");
}

OpenCamera::~OpenCamera() {
    if (transport_ != -1 && transport_ != -2) UnInitialize_DriverInterface();
}

namespace {

void usage() {
    std::puts(
        "usage: flashtool [options] COMMAND [ARGS]\n"
        "\n"
        "camera commands (the first camera found, or the one --device names):\n"
        "  list              the cameras found, numbered, each with where it sits in the USB tree\n"
        "                    (its port, the port of each hub above it) and its device path\n"
        "  info              identify the camera: transport, controller, register map, flash chip\n"
        "  burn IMAGE        burn an image file (unprotect, erase, write, protect, verify), then reset\n"
        "                    the camera; --serial TEXT or --manufacturer TEXT [--plain] stamps a string\n"
        "                    into the image first; --keep-calibration moves the camera's calibration\n"
        "                    block into the image first (T460M)\n"
        "  verify IMAGE      compare the flash with an image file\n"
        "  erase             erase the flash (with write protection handling)\n"
        "  read FILE         dump the flash into FILE (--length N, default the flash size)\n"
        "  version           the firmware's code version\n"
        "  ids               vendor id, product id and bcdDevice in the flash and as the host sees them\n"
        "  strings           the string slots in the flash and the strings the host sees\n"
        "  serial get|set TEXT\n"
        "                    read or write the serial number in the flash; set resets the camera\n"
        "  manufacturer get|set TEXT [--plain]\n"
        "                    the same for the manufacturer name (--plain: the plain slot of the CRC block)\n"
        "  reg read ADDRESS | reg write ADDRESS VALUE\n"
        "                    a controller register\n"
        "  sensor read SLAVE ADDRESS | sensor write SLAVE ADDRESS VALUE\n"
        "                    an image-sensor register on the controller's I2C bus (--address-width N,\n"
        "                    default 2; --value-width N, default 1)\n"
        "  otp status        OTP mode, free space, state and defect records of a camera running from OTP\n"
        "  otp check         whether the OTP is blank, holds a complete image or an interrupted write\n"
        "  otp write IMAGE   write an image into the OTP (only blocks that changed are programmed)\n"
        "  otp resume IMAGE  finish an interrupted write of IMAGE in place, moving defective blocks\n"
        "  otp remap         the remap slots of the OTP's spare header\n"
        "  otp dump FILE     the main array as the camera reads it, then the spare header, into FILE\n"
        "image commands (no camera):\n"
        "  image new FILE    write a sample image (--chip, --variant, --length, --serial, --manufacturer)\n"
        "  image info IMAGE  show an image as a controller model reads it (--chip, --variant)\n"
        "\n"
        "options:\n"
        "  --camera DIR      use the virtual cameras kept in DIR (Linux; default ~/.flashtool/camera)\n"
        "  --device PATH|N   the camera with this device path, or at position N of flashtool list\n"
        "  --otp-camera      a camera directory created now holds a T415M running from a blank OTP\n"
        "  --xu6             permit the extension unit's XU6 block mode\n"
        "  --via-flashkit    run list, burn, verify, erase, version, ids, serial, manufacturer, reg and\n"
        "                    sensor through flashkit's one-shot operations, as a host program would\n"
        "  --filter, --no-filter\n"
        "                    permit (the default) or forbid the camera's filter driver\n"
        "  --chip MODEL      controller model code, e.g. T465M (default)\n"
        "  --variant N       variant byte of the model (default 1)\n"
        "  --length N        byte count (decimal or 0x...)\n"
        "  --serial TEXT, --manufacturer TEXT, --plain\n"
        "                    the string of image new and burn (at most 31 characters)");
}

} // namespace

} // namespace flashtool

int main(int argc, char** argv) {
    using namespace flashtool;
    Options options;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--camera" && i + 1 < argc) {
            options.cameraDirectory = argv[++i];
        } else if (arg == "--device" && i + 1 < argc) {
            options.device = argv[++i];
        } else if (arg == "--otp-camera") {
            options.otpCamera = true;
        } else if (arg == "--xu6") {
            options.blockMode = true;
        } else if (arg == "--filter" || arg == "--no-filter") {
            options.filterDriver = arg == "--filter";
        } else if (arg == "--chip" && i + 1 < argc) {
            options.chip = argv[++i];
        } else if (arg == "--variant" && i + 1 < argc) {
            options.variant = std::atoi(argv[++i]);
        } else if (arg == "--length" && i + 1 < argc) {
            options.length = static_cast<fw_ulong>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--serial" && i + 1 < argc) {
            options.serial = argv[++i];
        } else if (arg == "--manufacturer" && i + 1 < argc) {
            options.manufacturer = argv[++i];
        } else if (arg == "--plain") {
            options.plain = true;
        } else if (arg == "--keep-calibration") {
            options.keepCalibration = true;
        } else if (arg == "--via-flashkit") {
            options.viaFlashkit = true;
        } else if (arg == "--address-width" && i + 1 < argc) {
            options.addressWidth = std::atoi(argv[++i]);
        } else if (arg == "--value-width" && i + 1 < argc) {
            options.valueWidth = std::atoi(argv[++i]);
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else {
            args.push_back(arg);
        }
    }
    if (args.empty()) {
        usage();
        return 2;
    }
    const std::string& command = args[0];
    const std::string argument = args.size() > 1 ? args[1] : std::string();
    const bool imageCommand = command == "image";
    if (imageCommand) {
        if (args.size() != 3) return fail("image takes a subcommand and a file");
        if (args[1] == "new") return runImageNew(options, args[2]);
        if (args[1] == "info") return runImageInfo(options, args[2]);
        return fail("unknown image subcommand " + args[1]);
    }
    const bool needsFile = command == "burn" || command == "verify" || command == "read";
    if (needsFile && args.size() != 2) return fail(command + " takes one file");
    // flashkit's one-shot burn has no calibration step.
    if (options.viaFlashkit && options.keepCalibration)
        return fail("--keep-calibration needs flashcore directly; it does not combine with --via-flashkit");

    std::string error;
    if (!attachCameras(options.cameraDirectory, options.otpCamera, error)) return fail(error);
    int status = 0;
    if (options.viaFlashkit) {
        status = runViaFlashkit(options, args);
    } else if (command == "list") {
        status = runList(options);
    } else if (command == "info") {
        status = runInfo(options);
    } else if (command == "burn") {
        status = runBurn(options, argument);
    } else if (command == "verify") {
        status = runVerify(options, argument);
    } else if (command == "erase") {
        status = runErase(options);
    } else if (command == "read") {
        status = runRead(options, argument);
    } else if (command == "version") {
        status = runVersion(options);
    } else if (command == "ids") {
        status = runIds(options);
    } else if (command == "strings") {
        status = runStrings(options);
    } else if (command == "serial") {
        status = runSerial(options, args);
    } else if (command == "manufacturer") {
        status = runManufacturer(options, args);
    } else if (command == "reg") {
        status = runRegister(options, args);
    } else if (command == "sensor") {
        status = runSensor(options, args);
    } else if (command == "otp") {
        status = runOtp(options, args);
    } else {
        usage();
        status = fail("unknown command " + command);
    }
    if (!detachCameras(error)) return fail(error);
    return status;
}
