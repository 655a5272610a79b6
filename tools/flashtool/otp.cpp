// flashtool's OTP commands for a camera running from one-time-programmable memory: status, write, the check
// for an interrupted write and its resume, remap slots and a dump.
#include "commands.h"

#include "flashcore.h"

#include <cstdio>
#include <fstream>

namespace flashtool {

namespace {

// The OTP main array is 0x8000 = 32768 bytes, the limit checked in write.
constexpr fw_ulong kMainSize = 0x8000;
// The spare header comes right after the main array: 128 bytes starting at 0x8000.
constexpr unsigned kSpareAddress = 0x8000;
constexpr fw_ulong kSpareSize = 128;

// The library's OTP result codes, for the one-line reason of a failed write.
const char* codeText(unsigned code) {
    // Codes 49 to 66 have a specific reason; any other code gets the generic text.
    switch (code) {
    case 49:
        return "an earlier failure of this session left the OTP state unusable";
    case 50:
        return "the controller did not report ready";
    case 51:
        return "the camera does not run from OTP";
    case 52:
        return "the start is not a multiple of 512";
    case 53:
        return "the start lies outside the main array";
    case 54:
        return "out of memory";
    case 55:
        return "the remap table is full";
    case 56:
        return "the defect records are full";
    case 57:
        return "no free block is left";
    case 58:
        return "write enable was not confirmed";
    case 59:
        return "a memory transfer failed";
    case 60:
        return "spare bytes read back wrong";
    case 61:
        return "a spare slot could not be killed";
    case 62:
        return "a read failed";
    case 63:
        return "more defective bits than the defect list holds";
    case 64:
        return "a block moved away from defects found defects in its new place";
    case 65:
        return "too many full-image writes in one session";
    case 66:
        return "a programmed block holds bits the image does not have";
    default:
        return "the OTP write failed";
    }
}

const char* stateText(char status) {
    // A state of 0 or 1 has its own text; any other value is reported as a failed spare slot.
    return status == 0 ? "good" : status == 1 ? "full (no free block or remap slot)" : "a spare slot failed";
}

int status(const Options& options) {
    int freeBytes = 0;
    // A failed free-size read stops the command. OTPGetStatus then fills in freeBytes again and
    // returns the index of the next free block.
    if (!OTPGetFreeSize(&freeBytes)) return fail("the OTP state cannot be read");
    char state = 0;
    const int nextFree = OTPGetStatus(&state, &freeBytes);
    // report[0] holds the number of defect bits, and the entries after it hold their positions.
    int report[20] = {};
    GetOTPReport(report);
    if (options.json) {
        nlohmann::json defects = nlohmann::json::array();
        // The bound k < 20 keeps reads inside the array: a count above 19 still prints in full in
        // text output, but at most 19 positions are listed.
        for (int k = 1; k <= report[0] && k < 20; ++k)
            defects.push_back(report[k]);
        printJson({{"otpMode", true},
                   {"freeBytes", freeBytes},
                   {"nextFreeBlock", nextFree},
                   {"state", state == 0   ? "good"
                             : state == 1 ? "full"
                                          : "spareSlotFailed"},
                   {"defectBits", defects}});
        return 0;
    }
    std::printf("otp mode:      yes\n");
    std::printf("free:          %d bytes (next free block %d)\n", freeBytes, nextFree);
    std::printf("state:         %s\n", stateText(state));
    std::printf("defects:       %d", report[0]);
    for (int k = 1; k <= report[0] && k < 20; ++k)
        std::printf("%s%d", k == 1 ? " at bits " : ", ", report[k]);
    std::printf("\n");
    return 0;
}

int write(const Options& options, const std::string& path) {
    std::vector<unsigned char> image;
    if (!readImage(path, image)) return 1;
    // The image must fit the main array. The write always starts at offset 0.
    if (image.size() > kMainSize) return fail(path + " is larger than the OTP's 32768 bytes");
    const Stopwatch watch;
    // The progress bar polls during the blocking OTPWrite call; finish stops it and marks success
    // or failure.
    Progress progress(options, Activity::OtpWrite);
    unsigned code = 0;
    const bool ok = OTPWrite(0, image.data(), static_cast<unsigned>(image.size()), &code);
    progress.finish(ok);
    if (!ok) return fail(std::string(codeText(code)) + " (code " + std::to_string(code) + ")");
    say(options, "wrote " + path + " into the OTP" + watch.text());
    return 0;
}

// What the OTP holds: nothing, a complete image (its presence marker), or the data of a write that was cut
// off before its marker.
enum class Content { Blank, Complete, Interrupted };
Content content() {
    // The result depends on two checks. If OTPCheckData fails and the firmware reads empty, the
    // OTP is blank. If OTPCheckData passes but the firmware still reads empty, a write was
    // interrupted. A non-empty firmware counts as complete.
    if (!OTPCheckData() && QUELT_IsFWEmpty()) return Content::Blank;
    return QUELT_IsFWEmpty() ? Content::Interrupted : Content::Complete;
}

int check() {
    switch (content()) {
    case Content::Blank:
        std::printf("otp content:   blank\n");
        break;
    case Content::Complete:
        std::printf("otp content:   a complete image\n");
        break;
    case Content::Interrupted:
        std::printf("otp content:   an interrupted write (data without the presence marker); finish it with "
                    "otp resume IMAGE\n");
        break;
    }
    return 0;
}

// Finishes a write that was cut off: the blocks the earlier write left are continued in place where the image
// only adds bits to them; defective blocks are moved (remap-cover-BISR).
int resume(const Options& options, const std::string& path) {
    // Only an Interrupted state can be resumed; a blank or complete OTP is refused before anything
    // is written.
    const Content before = content();
    if (before == Content::Blank)
        return fail("the OTP is blank: there is no interrupted write (use otp write)");
    if (before == Content::Complete)
        return fail("the OTP holds a complete image: there is no interrupted write (use otp write)");
    // The remap-cover mode is on only for this one write, and it is switched off before the
    // write's result is checked, so a failed write does not leave it on.
    OTP_SetRemappingcoverBISR(true);
    const int code = write(options, path);
    OTP_SetRemappingcoverBISR(false);
    if (code != 0) return code;
    // The content is read again after the write, so the resume only counts as done once the
    // presence marker reads back.
    if (content() != Content::Complete)
        return fail("the camera does not read a complete image after the resume");
    say(options, "the interrupted write is complete");
    return 0;
}

bool readSpare(unsigned char* spare) {
    // Fills exactly kSpareSize (128) bytes, so spare must hold at least that many.
    return ReqToDriver2(7, kSpareAddress, spare, kSpareSize);
}

// The remap slots as the spare header holds them: 31 slots from byte 1, 22 more from byte 65.
int remap() {
    unsigned char spare[kSpareSize] = {};
    if (!readSpare(spare)) return fail("the spare header cannot be read");
    for (int i = 0; i < 53; ++i) {
        const unsigned char* slot = spare + (i < 31 ? 2 * i + 1 : 2 * i + 3);
        if (slot[0] == 0 && slot[1] == 0) break;
        // The block numbers are in the low six bits. Bit 7 set in either byte marks the slot as
        // killed.
        const bool killed = ((slot[0] | slot[1]) & 0x80) != 0;
        std::printf("slot %2d: block %2d -> block %2d%s\n", i, slot[0] & 0x3F, slot[1] & 0x3F,
                    killed ? " (killed)" : "");
    }
    return 0;
}

int dump(const Options& options, const std::string& path) {
    // The dump file holds 32768 + 128 = 32896 bytes: the main array, then the spare header.
    std::vector<unsigned char> bytes(kMainSize + kSpareSize);
    if (!ReqToDriver(7, 0, bytes.data(), kMainSize) || !readSpare(bytes.data() + kMainSize))
        return fail("the OTP cannot be read");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked once, after the single write, so failures to open and to write
    // give the same message.
    if (!out) return fail("cannot write " + path);
    say(options,
        "read " + std::to_string(bytes.size()) + " bytes (main array, then spare header) into " + path);
    return 0;
}

} // namespace

int runOtp(const Options& options, const std::string& sub, const std::string& file) {
    // The camera stays open for the whole verb and is closed when runOtp returns.
    OpenCamera camera(options);
    if (!camera.ok()) return 1;
    if (!IsOTPMode()) return fail("the camera does not run from OTP");
    if (sub == "status") return status(options);
    if (sub == "check") return check();
    if (sub == "write") return write(options, file);
    if (sub == "resume") return resume(options, file);
    if (sub == "remap") return remap();
    // Only the six names from the otp table reach runOtp, so this fall-through is the dump verb.
    return dump(options, file);
}

} // namespace flashtool
