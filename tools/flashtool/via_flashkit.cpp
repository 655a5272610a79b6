// flashtool's device commands through flashkit, the way a host program uses it: flashkit.dll is loaded by
// name, its exports are bound by name, and every command is one of its one-shot operations (each of which
// loads flashcore, opens the camera, does its task, closes and unloads again).
#include "commands.h"
#include "text.h"

#include "flashkit.h"
#include "platform/module.h"

#include <cstdio>
#include <string>

namespace flashtool {

namespace {

// GetDeviceList fills 24 fixed slots of 260 wide characters each. selectCamera parses positions in
// 1..24 to match this count.
constexpr int kListEntries = 24;
constexpr int kListStride = 260;

// flashkit, loaded for the life of the object; a missing export leaves its entry null.
class Flashkit {
  public:
    // Loaded on construction and freed in the destructor. Copying is deleted so the module is
    // never freed twice.
    Flashkit() : module_(platform::modules().loadLibrary(u"flashkit.dll")) {}
    ~Flashkit() {
        if (module_) platform::modules().freeLibrary(module_);
    }
    Flashkit(const Flashkit&) = delete;
    Flashkit& operator=(const Flashkit&) = delete;
    bool loaded() const { return module_ != nullptr; }
    // Null when the DLL did not load or lacks the export; every caller checks for null before
    // calling.
    template <typename Fn> Fn* bind(const char* name) const {
        return module_ ? reinterpret_cast<Fn*>(platform::modules().getProcAddress(module_, name)) : nullptr;
    }

  private:
    platform::Module module_;
};

// The pointer type is taken from the declaration of the same name in flashkit.h, and the
// stringized name is the export looked up.
#define FLASHKIT_CALL(kit, name) (kit).bind<decltype(::name)>(#name)

std::string narrow(const fw_wchar* text) {
    std::string out;
    // Stops at the first zero unit and keeps only the low byte of each unit.
    for (; *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// Stores the camera's device ID: the path --device gives, the listed camera at position N, or the first.
bool selectCamera(const Flashkit& kit, const std::string& device) {
    auto* setDeviceId = FLASHKIT_CALL(kit, SetDeviceId);
    auto* getDeviceList = FLASHKIT_CALL(kit, GetDeviceList);
    if (!setDeviceId || !getDeviceList) return fail("flashkit lacks SetDeviceId or GetDeviceList") == 0;
    long long position = 1;
    // A --device value that is not a number in 1..24 is used as a device path, widened byte by
    // byte. An empty value selects position 1.
    if (!device.empty() && !parseNumber(device, 1, 24, position)) {
        const std::u16string wide(device.begin(), device.end());
        setDeviceId(reinterpret_cast<const fw_wchar*>(wide.c_str()));
        return true;
    }
    std::vector<fw_wchar> list(kListEntries * kListStride);
    int32_t count = 0;
    // A position beyond the cameras actually listed fails, e.g. --device 3 with two cameras
    // attached.
    if (!getDeviceList(list.data(), &count) || position < 1 || position > count)
        return fail(device.empty() ? "no camera found" : "no camera at position " + device) == 0;
    setDeviceId(&list[static_cast<std::size_t>(position - 1) * kListStride]);
    return true;
}

int list(const Flashkit& kit) {
    auto* getDeviceList = FLASHKIT_CALL(kit, GetDeviceList);
    std::vector<fw_wchar> entries(kListEntries * kListStride);
    int32_t count = 0;
    if (!getDeviceList || !getDeviceList(entries.data(), &count)) return fail("no camera found");
    // Printed 1-based, the same numbering --device accepts.
    for (int32_t i = 0; i < count; ++i)
        std::printf("%d  %s\n", i + 1, narrow(&entries[static_cast<std::size_t>(i) * kListStride]).c_str());
    return 0;
}

// The text kind of the string options: 1 serial number, 0 manufacturer, 2 the plain manufacturer slot.
unsigned short kindOf(const Options& options) {
    // --serial wins over the manufacturer; --plain picks the plain slot. With neither option, 0 is
    // passed along with empty text.
    return options.serialGiven ? 1 : options.plain ? 2 : 0;
}

int burn(const Flashkit& kit, const Options& options, const std::string& path) {
    auto* burnImage = FLASHKIT_CALL(kit, BurnBinFileAndStringToDevice);
    // flashkit stamps one string with the library's one-byte-per-unit text.
    if (options.serialGiven && options.manufacturerGiven)
        return fail("through flashkit a burn stamps --serial or --manufacturer, not both");
    Stamp stamp;
    if (!stampFromOptions(options, stamp)) return 1;
    std::string text;
    // flashkit stores one byte per unit, so any unit above 0xFF is refused before the image is
    // read.
    if (!unitsAsBytes(stamp.serial ? stamp.serialUnits : stamp.manufacturerUnits, text))
        return fail("through flashkit a stamped string holds characters up to U+00FF only");
    std::vector<unsigned char> image;
    if (!readImage(path, image)) return 1;
    fw_ulong status = 0;
    if (!burnImage || !burnImage(image.data(), static_cast<fw_ulong>(image.size()), text.c_str(),
                                 static_cast<int32_t>(text.size()), kindOf(options), 0, 0, 0, &status))
        return fail(status ? "the camera's flash is hardware write-protected" : "the burn failed");
    say(options, "burnt and verified " + std::to_string(image.size()) + " bytes from " + path +
                     " through flashkit; camera reset");
    return 0;
}

int verify(const Flashkit& kit, const Options& options, const std::string& path) {
    auto* same = FLASHKIT_CALL(kit, IsBinFileSameWithDeviceFW);
    std::vector<unsigned char> image;
    if (!readImage(path, image)) return 1;
    // The string slot left out: the serial number's, unless --manufacturer or --plain names another.
    const unsigned short kind = options.plain ? 2 : options.manufacturerGiven ? 0 : 1;
    if (!same || !same(image.data(), static_cast<fw_ulong>(image.size()), kind, 0))
        return fail("the flash differs from the image (or the image is not 64 or 128 KiB)");
    say(options, "the flash holds " + path + ", outside its last 4 KiB and the string slot");
    return 0;
}

int identifiers(const Flashkit& kit) {
    using IdOf = decltype(::GetVIDFromDevice);
    const char* names[3][2] = {{"vendor id", "GetVIDFromDevice"},
                               {"product id", "GetPIDFromDevice"},
                               {"bcdDevice", "GetBCDFromDevice"}};
    // Stops at the first id that cannot be read; the ids already printed stay on screen.
    for (const auto& [label, name] : names) {
        auto* get = kit.bind<IdOf>(name);
        unsigned short value = 0;
        if (!get || !get(&value, 0)) return fail(std::string("the ") + label + " cannot be read");
        std::printf("%-10s 0x%04X\n", label, value);
    }
    return 0;
}

int text(const Flashkit& kit, const Options& options, const std::vector<std::string>& args,
         unsigned short kind) {
    // Any other form uses args[2] as the new text, so the caller must supply at least three
    // arguments.
    if (args.size() == 2 && args[1] == "get") {
        auto* read = FLASHKIT_CALL(kit, ReadSerialNumberFromDevice);
        // As in hostString: 64 of 65 zeroed bytes, so the text always ends in zero.
        char value[65] = {};
        if (!read || !read(value, 64, kind, 0)) return fail("the camera reports no such string");
        std::printf("%s\n", bytesAsUtf8(value).c_str());
        return 0;
    }
    std::u16string units;
    std::string error, bytes;
    if (!slotUnits(args[2], kind == 2, args[0], units, error)) return fail(error);
    // Checked after slotUnits, which accepts empty input, so an invalid string still reports its
    // own reason first.
    if (units.empty()) return fail("the " + args[0] + " is empty");
    if (!unitsAsBytes(units, bytes))
        return fail("through flashkit a string holds characters up to U+00FF only");
    auto* write = FLASHKIT_CALL(kit, WriteSerialNumberToDevice);
    fw_ulong status = 0;
    if (!write || !write(bytes.c_str(), static_cast<int32_t>(bytes.size()), kind, 0, &status))
        return fail("the string cannot be written");
    say(options, args[0] + " written through flashkit; camera reset");
    return 0;
}

int registers(const Flashkit& kit, const Options& options, const std::vector<std::string>& args,
              RegisterArgs r) {
    // args[0] picks the sensor or controller path, args[1] picks read or write. `r` is a copy, so
    // setting r.write does not reach the caller.
    const bool sensor = args[0] == "sensor";
    r.write = args[1] == "write";
    bool ok = false;
    unsigned value = 0;
    if (sensor && r.write) {
        auto* write = FLASHKIT_CALL(kit, ProcWriteToSensor);
        ok = write && write(static_cast<int>(r.slave), static_cast<int>(r.address), options.addressWidth,
                            static_cast<int>(r.value), options.valueWidth, 0);
    } else if (sensor) {
        auto* read = FLASHKIT_CALL(kit, ProcReadFromSensor);
        unsigned short word = 0;
        ok = read && read(static_cast<int>(r.slave), static_cast<int>(r.address), options.addressWidth, &word,
                          options.valueWidth, 0);
        value = word;
    } else if (r.write) {
        auto* write = FLASHKIT_CALL(kit, ProcWriteToASIC);
        ok = write && write(static_cast<unsigned short>(r.address), static_cast<unsigned char>(r.value), 0);
    } else {
        auto* read = FLASHKIT_CALL(kit, ProcReadFromASIC);
        unsigned char byte = 0;
        ok = read && read(static_cast<unsigned short>(r.address), &byte, 0);
        // A controller register is one byte, which is why its width is printed as 1.
        value = byte;
    }
    if (!ok)
        return fail("the " + std::string(sensor ? "sensor " : "") + "register cannot be " +
                    (r.write ? "written" : "read"));
    if (r.write) {
        say(options, std::string(sensor ? "sensor " : "") + "register written");
    } else {
        printRegister(options, r, sensor, value, sensor ? options.valueWidth : 1);
    }
    return 0;
}

} // namespace

int runViaFlashkit(const Options& options, const std::vector<std::string>& args, const RegisterArgs& r) {
    Flashkit kit;
    if (!kit.loaded()) return fail("flashkit.dll cannot be loaded");
    const std::string& command = args[0];
    // Listing needs no selected camera; every other command selects one first.
    if (command == "list") return list(kit);
    if (!selectCamera(kit, options.device)) return 1;
    // Empty when no argument follows the command.
    const std::string argument = args.size() > 1 ? args[1] : std::string();
    if (command == "burn") return burn(kit, options, argument);
    if (command == "verify") return verify(kit, options, argument);
    if (command == "erase") {
        auto* erase = FLASHKIT_CALL(kit, EraseDeviceFW);
        fw_ulong status = 0;
        if (!erase || !erase(0, &status)) return fail("the erase failed");
        say(options, "flash erased through flashkit; camera reset");
        return 0;
    }
    if (command == "version") {
        auto* version = FLASHKIT_CALL(kit, GetCodeVersionFromDevice);
        // Zeroed, one byte longer than the 24 printed, so the text ends even when the device fills
        // the buffer.
        unsigned char value[25] = {};
        if (!version || !version(value, 0)) return fail("the code version cannot be read");
        std::printf("%.24s\n", reinterpret_cast<char*>(value));
        return 0;
    }
    if (command == "ids") return identifiers(kit);
    if (command == "serial") return text(kit, options, args, 1);
    // --plain sends the manufacturer text to the plain slot (kind 2), where only ASCII is
    // accepted.
    if (command == "manufacturer") return text(kit, options, args, options.plain ? 2 : 0);
    if (command == "reg" || command == "sensor") return registers(kit, options, args, r);
    return fail(command + " is not available through flashkit");
}

} // namespace flashtool
