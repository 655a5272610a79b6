// flashtool's camera commands: burn, verify, erase, read, version.
#include "commands.h"

#include "flashcore.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace flashtool {

namespace {

// The piece size in which the camera's calibration area is scanned.
constexpr fw_ulong kCalibrationChunk = 0x1000;

// Moves the camera's calibration block into the image before it is burnt; prints the reason and returns
// false when the camera has none or the image cannot take it.
bool keepCalibration(const Options& options, std::vector<unsigned char>& image, const std::string& path) {
    // A blank flash is rejected first, before any attempt to reserve calibration. Comparing fail's
    // result with zero turns its status into this function's bool result.
    if (QUELT_IsFWEmpty())
        return fail("the camera holds no firmware, so it has no calibration data to keep") == 0;
    // All four bounds start at zero. After a failed reserve, they are how the code tells the two
    // failure cases apart.
    fw_ulong imageStart = 0, imageEnd = 0, deviceStart = 0, deviceEnd = 0;
    // On success, the image range and the flash range written into these outputs are the ones
    // printed in the message below. The scan runs in kCalibrationChunk pieces.
    if (QUELT_ReserveCalibration(image.data(), static_cast<fw_ulong>(image.size()), &imageStart, &imageEnd,
                                 &deviceStart, &deviceEnd, kCalibrationChunk)) {
        // A 160-byte buffer holds the message with four hex addresses; snprintf cuts anything
        // longer rather than overrunning.
        char line[160];
        std::snprintf(line, sizeof line,
                      "kept the camera's calibration block (flash 0x%lX..0x%lX) at 0x%lX..0x%lX of the image",
                      static_cast<unsigned long>(deviceStart), static_cast<unsigned long>(deviceEnd),
                      static_cast<unsigned long>(imageStart), static_cast<unsigned long>(imageEnd));
        say(options, line);
        return true;
    }
    // A failed reserve that still reports both flash bounds is read as a block that exists but
    // does not fit the image. If either bound is zero, the code falls through to the no-data
    // message.
    if (deviceStart != 0 && deviceEnd != 0) {
        // The size is just the difference of the bounds. For example, deviceStart 0x1F000 and
        // deviceEnd 0x20000 give 4096.
        const unsigned long size = static_cast<unsigned long>(deviceEnd - deviceStart);
        return fail("the camera's calibration block (" + std::to_string(size) +
                    " bytes) does not fit the calibration region of " + path) == 0;
    }
    // The first five signature bytes name the model, the same five bytes chipRow and runInfo use.
    // If the ROM read fails, the model is shown as "unidentified".
    char signature[8] = {};
    const std::string model = GetRomVersion(signature) ? std::string(signature, 5) : "unidentified";
    return fail("the camera (" + model + ") has no calibration data to keep") == 0;
}

// The first address where the flash differs from `image`, or -1 when it holds it; -2 when it cannot be read.
long long firstDifference(const std::vector<unsigned char>& image, unsigned char& flashByte) {
    // Reads exactly image.size() bytes from flash offset 0, with the same request runRead uses to
    // dump the flash.
    std::vector<unsigned char> flash(image.size());
    if (!ReqToDriver(7, 0, flash.data(), static_cast<fw_ulong>(flash.size()))) return -2;
    // flashByte is written only on a mismatch, so callers read it only when the result is 0 or
    // more.
    for (std::size_t i = 0; i < image.size(); ++i)
        if (flash[i] != image[i]) {
            flashByte = flash[i];
            return static_cast<long long>(i);
        }
    return -1;
}

} // namespace

// Regular-file status is checked first so a directory and a missing path get distinct messages.
// The error_code keeps filesystem errors from throwing.
bool readImage(const std::string& path, std::vector<unsigned char>& image) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (std::filesystem::is_directory(path, ec))
            return fail(path + " is a directory, not an image file") == 0;
        // Any other non-regular path ends up here, including one whose status could not be read.
        return fail("cannot read " + path + ": no such file") == 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path) == 0;
    // Replaces the vector's contents with every byte of the file.
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only badbit marks a read error here; reaching end of file is the normal way the copy ends.
    if (in.bad()) return fail("cannot read " + path) == 0;
    // An empty file is refused, so burn and verify never work on zero bytes.
    if (image.empty()) return fail(path + " is empty") == 0;
    return true;
}

// Builds one message from the caller's text, the library's last failure text, an address where one
// applies, and what state the flash was left in. With no recorded failure, only the caller's text
// is printed.
int failFlash(const std::string& what) {
    unsigned address = 0;
    int flashState = FC_FLASH_UNTOUCHED;
    char text[96] = {};
    const int code = GetLastFailureReason(&address, &flashState, text, sizeof text);
    if (code == FC_FAIL_NONE) return fail(what);
    std::string reason = what + ": " + text;
    // The address is printed when it is nonzero. For transfer and verify failures it is printed
    // even at 0x0, since for those address 0 is itself where the failure happened.
    if (address != 0 || code == FC_FAIL_TRANSFER || code == FC_FAIL_VERIFY) {
        char at[16];
        // 16 bytes fit " 0x" plus eight hex digits of an unsigned and the terminator.
        std::snprintf(at, sizeof at, " 0x%X", address);
        reason += at;
    }
    // Any state other than untouched or partial is reported as a fully written image.
    switch (flashState) {
    case FC_FLASH_UNTOUCHED:
        return fail(reason + "; the flash was not changed");
    case FC_FLASH_PARTIAL:
        return fail(reason +
                    "; the flash is erased or partly written and holds no complete image: burn again");
    default:
        return fail(reason + "; the whole image was written");
    }
}

// Order matters: the stamp options and the file are checked before the camera is opened. The
// camera stays open through keepCalibration, which queries it through the library.
int runBurn(const Options& options, const std::string& path) {
    Stamp stamp;
    if (!stampFromOptions(options, stamp)) return kExitFailed;
    std::vector<unsigned char> image;
    if (!readImage(path, image)) return kExitFailed;
    OpenCamera camera(options);
    if (!camera.ok()) return kExitFailed;
    flashcore::ParaTableLocation table;
    // Short-circuit order: the table is located only once the image is accepted, and the stamp is
    // written into that table. Each step prints its own reason on failure.
    if (!checkImageForCamera(options, path, image) || !cameraTableOf(image, path, table) ||
        !applyStamp(stamp, image, path, table))
        return kExitFailed;
    // The calibration block is moved in after stamping, so the bytes burnt carry both.
    if (options.keepCalibration && !keepCalibration(options, image, path)) return kExitFailed;
    const Stopwatch watch;
    Progress progress(options, Activity::Burn);
    fw_ulong latched = 0;
    const bool ok =
        BurnBinFileAndStringToDevice(image.data(), static_cast<fw_ulong>(image.size()), "", 0, 0, &latched);
    // Progress is closed with the outcome before any message is printed.
    progress.finish(ok);
    if (!ok) return failFlash("the burn failed");
    say(options, "burnt and verified " + std::to_string(image.size()) + " bytes from " + path + stamp.shown +
                     watch.text());
    // The camera restarts with the new firmware, so the host sees its identity.
    if (ResetDevice() == 0) return fail("the camera could not be reset");
    return 0;
}

// The stamp is applied to the in-memory image only when a serial or manufacturer was given. That
// way the comparison expects the same bytes runBurn wrote; otherwise the file is compared as it
// is.
int runVerify(const Options& options, const std::string& path) {
    Stamp stamp;
    if (!stampFromOptions(options, stamp)) return kExitFailed;
    std::vector<unsigned char> image;
    if (!readImage(path, image)) return kExitFailed;
    OpenCamera camera(options);
    if (!camera.ok()) return kExitFailed;
    flashcore::ParaTableLocation table;
    if ((stamp.serial || stamp.manufacturer) &&
        (!cameraTableOf(image, path, table) || !applyStamp(stamp, image, path, table)))
        return kExitFailed;
    const Stopwatch watch;
    Progress progress(options, Activity::Read);
    unsigned char flashByte = 0;
    // -2 means the flash could not be read, -1 means it matches, and 0 or more is the offset of
    // the first differing byte.
    const long long at = firstDifference(image, flashByte);
    progress.finish(at != -2);
    if (at == -2) return failFlash("the flash cannot be read");
    // JSON is printed for a mismatch too; the fail below still sets the exit status.
    if (options.json) {
        nlohmann::json document = {{"image", path}, {"length", image.size()}, {"same", at < 0}};
        if (at >= 0) {
            document["differsAt"] = at;
            document["flash"] = flashByte;
            document["expected"] = image[static_cast<std::size_t>(at)];
        }
        printJson(document);
    }
    if (at >= 0) {
        char where[112];
        // For example, a difference at 0x1A2 with flash 0xFF and image 0x00 prints "at 0x1A2
        // (0xFF, image 0x00)".
        std::snprintf(where, sizeof where,
                      "the flash differs from the image at 0x%llX (0x%02X, image 0x%02X)", at, flashByte,
                      image[static_cast<std::size_t>(at)]);
        return fail(where);
    }
    say(options, "the flash holds " + path + stamp.shown + " (" + std::to_string(image.size()) + " bytes)" +
                     watch.text());
    return 0;
}

int runErase(const Options& options) {
    OpenCamera camera(options);
    if (!camera.ok()) return kExitFailed;
    const Stopwatch watch;
    Progress progress(options, Activity::Erase);
    const bool ok = EraseDeviceFW();
    progress.finish(ok);
    if (!ok) return failFlash("the erase failed");
    say(options, "flash erased" + watch.text());
    return 0;
}

// The length comes from --length or from the flash's own size. A given length is checked only when
// the size is known, so an unknown size with --length is read as asked. For example, --length
// 4194304 on a 2097152-byte flash is refused.
int runRead(const Options& options, const std::string& path) {
    OpenCamera camera(options);
    if (!camera.ok()) return kExitFailed;
    fw_ulong flashSize = 0;
    const bool sized = GetSFByteSize(&flashSize);
    if (!options.lengthGiven && !sized) return fail("the flash size is unknown; give --length");
    if (options.lengthGiven && sized && options.length > flashSize)
        return fail("--length " + std::to_string(options.length) + " is beyond the camera's " +
                    std::to_string(flashSize) + "-byte flash");
    const fw_ulong size = options.lengthGiven ? options.length : flashSize;
    const Stopwatch watch;
    Progress progress(options, Activity::Read);
    // The whole read is held in memory before the file is opened, so a failed read creates or
    // truncates no output file.
    std::vector<unsigned char> flash(size);
    const bool ok = ReqToDriver(7, 0, flash.data(), size);
    progress.finish(ok);
    if (!ok) return failFlash("the flash cannot be read");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    // One stream check after the write covers both a failed open and a failed write.
    if (!out) return fail("cannot write " + path);
    say(options, "read " + std::to_string(size) + " bytes into " + path + watch.text());
    return 0;
}

int runVersion(const Options& options) {
    OpenCamera camera(options);
    if (!camera.ok()) return kExitFailed;
    // 25 zeroed bytes with strnlen capped at 24: the version ends at the first zero byte or after
    // 24 characters, whichever comes first.
    unsigned char text[25] = {};
    if (!GetCodeVersion(text)) return fail("the code version cannot be read");
    const std::string version(reinterpret_cast<char*>(text), strnlen(reinterpret_cast<char*>(text), 24));
    // An empty flash is reported as holding no complete image.
    const bool empty = QUELT_IsFWEmpty();
    if (options.json) {
        printJson({{"version", version}, {"completeImage", !empty}});
        return 0;
    }
    std::printf("%s\n", version.c_str());
    std::printf("flash %s\n", empty ? "empty (no complete image)" : "holds a complete image");
    return 0;
}

} // namespace flashtool
