// World files: cameras described in JSON. Numbers may be written as JSON numbers or as strings such as
// "0xEF".
#include "camsim/world.h"

#include "camsim/catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>

namespace camsim {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads an integer written as a JSON integer, a boolean (true is 1) or a string whose base stoll
// takes from its prefix: "0xEF" is 239, "017" is octal 15 and "239" is decimal. Any trailing
// character, as in "12kb", is refused, and a floating-point number falls through to the last
// throw.
long long number(const json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        std::size_t used = 0;
        const long long n = std::stoll(text, &used, 0);
        if (used != text.size()) throw std::invalid_argument("not a number: " + text);
        return n;
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    throw std::invalid_argument("not a number: " + value.dump());
}

// Narrows a parsed number to T after an inclusive range check, so the static_cast never wraps:
// with low 0 and high 255, "0x1FF" (511) is refused rather than becoming 0xFF. Both kinds of error
// are rethrown naming the JSON value itself, since stoll's own messages name neither the value nor
// the key.
template <typename T> T numberAs(const json& value, long long low, long long high) {
    long long n = 0;
    try {
        n = number(value);
    } catch (const std::out_of_range&) {
        throw std::out_of_range("out of range: " + value.dump());
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("not a number: " + value.dump());
    }
    if (n < low || n > high) throw std::out_of_range("out of range: " + value.dump());
    return static_cast<T>(n);
}

// One JSON object of a world file, read key by key: a key it does not know is refused, and every error
// names the key by its path in the file ("cameras[0].faults.failTransfer").
class Fields {
  public:
    // Every key is checked up front, before any value is read, so a misspelt key such as
    // "flashsize" fails the load instead of silently leaving the default in place.
    Fields(const json& object, std::string path, std::initializer_list<const char*> known)
        : object_(object), path_(std::move(path)) {
        if (!object_.is_object()) throw std::invalid_argument(path_ + ": not an object");
        for (const auto& item : object_.items()) {
            const std::string& key = item.key();
            if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; }))
                throw std::invalid_argument(where(key) + ": unknown key");
        }
    }

    bool has(const char* key) const { return object_.contains(key); }
    // At the top level the path is empty and the key stands alone ("cameras"); nested objects join
    // with dots, as in "cameras[2].sensor.slave".
    std::string where(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

    // The value of `key` through `read`, whose errors are given the key's path.
    // What `run` gives, its errors given the path of `key`.
    template <typename F> decltype(auto) named(const char* key, F run) const {
        // Every std::exception from run, the json library's own errors included, becomes an
        // invalid_argument whose message starts with the key's path, so an out_of_range from
        // numberAs also reaches the caller as invalid_argument.
        try {
            return run();
        } catch (const std::exception& e) {
            throw std::invalid_argument(where(key) + ": " + e.what());
        }
    }
    // The value of `key` (which must be there) through `read`.
    template <typename F> decltype(auto) get(const char* key, F read) const {
        // object_.at throws when the key is missing and named turns that into an error naming the
        // key, so get is only for keys that must be present; the optional readers test has first.
        return named(key, [&]() -> decltype(auto) { return read(object_.at(key)); });
    }
    template <typename T> T number(const char* key, long long low, long long high) const {
        return get(key, [&](const json& v) { return numberAs<T>(v, low, high); });
    }
    template <typename T> T number(const char* key, long long low, long long high, T absent) const {
        // An absent key yields absent, but a present one must still parse and fit the range: a
        // flashSize of 0 is refused, not taken as absent.
        return has(key) ? number<T>(key, low, high) : absent;
    }
    std::string text(const char* key, const std::string& absent) const {
        if (!has(key)) return absent;
        return get(key, [](const json& v) {
            if (!v.is_string()) throw std::invalid_argument("not a text: " + v.dump());
            return v.get<std::string>();
        });
    }
    // Only JSON true or false count here; unlike number(), 1 or "true" are refused.
    bool flag(const char* key, bool absent) const {
        if (!has(key)) return absent;
        return get(key, [](const json& v) {
            if (!v.is_boolean()) throw std::invalid_argument("not true or false: " + v.dump());
            return v.get<bool>();
        });
    }
    // The elements of an array (or the members of an object) under `key`.
    const json& list(const char* key) const {
        // The returned reference points into the parsed document, which must outlive its use; in
        // load the parsed file lives for the whole read.
        return get(key, [](const json& v) -> const json& {
            if (!v.is_array()) throw std::invalid_argument("not a list: " + v.dump());
            return v;
        });
    }
    const json& map(const char* key) const {
        return get(key, [](const json& v) -> const json& {
            if (!v.is_object()) throw std::invalid_argument("not an object: " + v.dump());
            return v;
        });
    }
    Fields object(const char* key, std::initializer_list<const char*> known) const {
        // The child's path is this object's path plus key, so its own errors, such as an unknown
        // key, name their full place in the file.
        return Fields(map(key), where(key), known);
    }

  private:
    const json& object_;
    std::string path_;
};

// The family of a model code (all five characters) and variant byte.
int familyNamed(const std::string& model, int variant) {
    // The family is the index of the first entry in controllerModels that matches both the model
    // text and the variant, found by a linear search.
    const auto& models = controllerModels();
    for (std::size_t family = 0; family < models.size(); ++family)
        if (models[family].model == model && models[family].variant == variant)
            return static_cast<int>(family);
    throw std::invalid_argument("unknown chip " + model + " variant " + std::to_string(variant));
}

// The controller family whose chips carry an OTP macro (T415M).
constexpr int kOtpFamily = 10;

// Reads a file of at most `limit` bytes; a larger one is refused before it is read.
std::vector<std::uint8_t> readFile(const fs::path& path, std::uintmax_t limit, const std::string& what) {
    std::error_code ec;
    // The size comes from the file system first, so a file over the limit is refused without
    // allocating or reading it; a file of exactly limit bytes is accepted.
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
    if (size > limit)
        throw std::invalid_argument(path.string() + " holds " + std::to_string(size) +
                                    " bytes, more than the " + what + "'s " + std::to_string(limit));
    std::ifstream in(path, std::ios::binary);
    // The vector is sized to the whole file and filled by one read; a short read fails the stream
    // and throws.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// Writes a file whole or not at all: into a temporary file beside it, renamed over it once complete, so a
// run cut off (or a second one writing the same camera) never leaves half a flash behind.
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::path temporary = path;
    // The random suffix keeps two writers of the same path from sharing one temporary file.
    temporary += ".tmp-" + std::to_string(std::random_device{}());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing before the check flushes the buffered bytes, so a write that fails only on flush
        // is still caught and its temporary removed.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    std::error_code ec;
    // If rename fails, the old file stays as it was and the temporary is removed before the error
    // is thrown.
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
    }
}

// Every key a camera object may hold; Fields refuses any other, so a new camera key read in
// cameraFrom must be listed here too or every file using it is refused.
const std::initializer_list<const char*> kCameraKeys = {"chip",
                                                        "variant",
                                                        "chipId",
                                                        "straps",
                                                        "flashId",
                                                        "flashSize",
                                                        "flashStatus",
                                                        "continuationBytes",
                                                        "idAnswers",
                                                        "memory",
                                                        "registerMap",
                                                        "otpContent",
                                                        "otpDefects",
                                                        "firmware",
                                                        "friendlyName",
                                                        "filterInstance",
                                                        "filterInterfacePath",
                                                        "burnerBoard",
                                                        "wpPin",
                                                        "wpPinInverted",
                                                        "ports",
                                                        "stringIndices",
                                                        "devSpecificNode",
                                                        "extensionUnitNode",
                                                        "memoryType",
                                                        "sectorTableAddress",
                                                        "busTimeUs",
                                                        "registers",
                                                        "sensor",
                                                        "faults"};

// Starts from CameraConfig's defaults and overrides only what the object gives. The order of reads
// matters: flashId before flashSize so a written size beats the catalogued one, flashSize before
// firmware so the image is limited by the final size, and memory before registerMap so the default
// map follows the memory kind.
CameraConfig cameraFrom(const Fields& j, const fs::path& base) {
    CameraConfig c;
    const std::string chip = j.text("chip", "T465M");
    const int variant = j.number<int>("variant", 0, 255, 1);
    // The error is pinned on "chip" even when it is the variant that matches no family.
    c.family = j.named("chip", [&] { return familyNamed(chip, variant); });
    c.chipId = j.number<std::uint8_t>("chipId", 0, 255, c.chipId);
    c.straps = j.number<std::uint8_t>("straps", 0, 255, c.straps);
    if (j.has("flashId")) {
        const json& id = j.list("flashId");
        j.named("flashId", [&] {
            // Exactly three bytes, read as manufacturer then the two id bytes; a combination
            // missing from the catalogue is allowed and keeps the size already set.
            if (id.size() != 3) throw std::invalid_argument("takes three bytes");
            c.flash.manufacturer = numberAs<std::uint8_t>(id[0], 0, 255);
            c.flash.id1 = numberAs<std::uint8_t>(id[1], 0, 255);
            c.flash.id2 = numberAs<std::uint8_t>(id[2], 0, 255);
            return 0;
        });
        // A catalogued part brings its size and sector size; flashSize may still override the size.
        if (const FlashPart* part = findFlashPart(c.flash.manufacturer, c.flash.id1, c.flash.id2)) {
            c.flash.size = part->size;
            c.flash.sectorSize = part->sectorSize;
        }
    }
    // When given, flashSize must lie between 0x1000 (4 KiB) and 0x1000000 (16 MiB); without it the
    // catalogued or default size stands.
    c.flash.size = j.number<std::uint32_t>("flashSize", 0x1000, 0x1000000, c.flash.size);
    c.flash.status = j.number<std::uint8_t>("flashStatus", 0, 255, c.flash.status);
    c.flash.continuationBytes = j.number<int>("continuationBytes", 0, 8, c.flash.continuationBytes);
    if (j.has("idAnswers")) {
        j.get("idAnswers", [&](const json& answers) {
            // Object keys are always text, so each opcode key is wrapped in a json string to go
            // through numberAs; "0x9F" and "159" name the same opcode, and the later of the two in
            // key order replaces the other.
            for (const auto& [opcode, bytes] : answers.items()) {
                std::vector<std::uint8_t> answer;
                for (const auto& b : bytes)
                    answer.push_back(numberAs<std::uint8_t>(b, 0, 255));
                c.flash.idAnswers[numberAs<std::uint8_t>(json(opcode), 0, 255)] = answer;
            }
            return 0;
        });
    }
    const std::string memory = j.text("memory", "flash");
    if (memory != "flash" && memory != "otp")
        throw std::invalid_argument(j.where("memory") + ": \"flash\" or \"otp\"");
    c.otp = memory == "otp";
    // "memory": "otp" is accepted only for the family kOtpFamily names; with any other chip the
    // load fails here.
    if (c.otp && c.family != kOtpFamily)
        throw std::invalid_argument(j.where("memory") + ": only a T415M controller has OTP memory");
    // The OTP macro's command engine sits where map A keeps the serial-flash engine: OTP chips are map A.
    const std::string map = j.text("registerMap", c.otp ? "A" : "B");
    if (map != "A" && map != "B") throw std::invalid_argument(j.where("registerMap") + ": \"A\" or \"B\"");
    // Only "A" or "B" reach this line, so the first character is the whole map name.
    c.registerMap = map[0];
    // otpContent and firmware name files relative to the world file's folder; the OTP image may
    // not exceed OtpMacro::kSize bytes.
    if (j.has("otpContent"))
        c.otpContent = j.named(
            "otpContent", [&] { return readFile(base / j.text("otpContent", ""), OtpMacro::kSize, "OTP"); });
    // Each defect is a bit index into the OTP macro, so it ranges from 0 up to kSize * 8 - 1.
    if (j.has("otpDefects"))
        for (const auto& bit : j.list("otpDefects"))
            c.otpDefects.push_back(j.named(
                "otpDefects", [&] { return numberAs<std::uint32_t>(bit, 0, OtpMacro::kSize * 8 - 1); }));
    // The image path is kept in flashFile as well as read, and the image may be no larger than the
    // flash size settled above.
    if (j.has("firmware")) {
        c.flashFile = (base / j.text("firmware", "")).string();
        c.firmware = j.named("firmware", [&] { return readFile(c.flashFile, c.flash.size, "flash"); });
    }
    if (j.has("friendlyName")) {
        const std::string name = j.text("friendlyName", "");
        // Each byte of the text becomes one UTF-16 code unit, so only ASCII names come through
        // unchanged; without the key the camera has no friendly name at all.
        c.friendlyName = std::u16string(name.begin(), name.end());
    } else {
        c.friendlyName.reset();
    }
    c.filterInstance = j.number<int>("filterInstance", 0, 24, c.filterInstance);
    // Unlike most keys, absence does not keep CameraConfig's value here: filterInterfacePath,
    // burnerBoard and wpPinInverted become empty or false and devSpecificNode becomes true.
    c.filterInterfacePath = j.text("filterInterfacePath", "");
    c.burnerBoard = j.flag("burnerBoard", false);
    // wpPin is only set when given, and then names a pin from 0 to 7.
    if (j.has("wpPin")) c.wpPin = j.number<int>("wpPin", 0, 7);
    c.wpPinInverted = j.flag("wpPinInverted", false);
    if (j.has("ports")) {
        // A given list replaces the default ports instead of adding to them; each port number is 1
        // to 255.
        c.ports.clear();
        for (const auto& p : j.list("ports"))
            c.ports.push_back(j.named("ports", [&] { return numberAs<int>(p, 1, 255); }));
    }
    if (j.has("stringIndices")) {
        const json& indices = j.list("stringIndices");
        j.named("stringIndices", [&] {
            if (indices.size() != 3) throw std::invalid_argument("takes three indices");
            for (std::size_t i = 0; i < 3; ++i)
                c.stringIndices[i] = numberAs<std::uint8_t>(indices[i], 0, 255);
            return 0;
        });
    }
    c.devSpecificNode = j.flag("devSpecificNode", true);
    c.extensionUnitNode = j.number<std::uint32_t>("extensionUnitNode", 0, 15, c.extensionUnitNode);
    c.memoryType = j.number<std::uint8_t>("memoryType", 0, 255, c.memoryType);
    c.sectorTableAddress = j.number<std::uint16_t>("sectorTableAddress", 0, 0xFFFF, c.sectorTableAddress);
    c.busTimeUs = j.number<std::uint32_t>("busTimeUs", 0, 1000000, c.busTimeUs);
    if (j.has("registers")) {
        // Register numbers are object keys, hence text such as "0x3000", and are parsed like any
        // other number up to 0xFFFF; their values are single bytes.
        for (const auto& item : j.map("registers").items()) {
            const json reg(item.key());
            const json& value = item.value();
            c.registers[j.named("registers", [&] { return numberAs<std::uint16_t>(reg, 0, 0xFFFF); })] =
                j.named("registers", [&] { return numberAs<std::uint8_t>(value, 0, 255); });
        }
    }
    if (j.has("sensor")) {
        // Giving a sensor object turns present and answers on unless it says otherwise; slave,
        // addressWidth (1 or 2) and registers keep their defaults when left out.
        const Fields sensor =
            j.object("sensor", {"present", "answers", "slave", "addressWidth", "registers"});
        c.sensor.present = sensor.flag("present", true);
        c.sensor.answers = sensor.flag("answers", true);
        c.sensor.slave = sensor.number<std::uint8_t>("slave", 0, 255, c.sensor.slave);
        c.sensor.addressWidth = sensor.number<int>("addressWidth", 1, 2, c.sensor.addressWidth);
        if (sensor.has("registers"))
            for (const auto& item : sensor.map("registers").items()) {
                const json reg(item.key());
                const json& value = item.value();
                c.sensor.registers[sensor.named("registers", [&] {
                    return numberAs<std::uint16_t>(reg, 0, 0xFFFF);
                })] = sensor.named("registers", [&] { return numberAs<std::uint8_t>(value, 0, 255); });
            }
    }
    return c;
}

// Every fault is off when the camera has no faults object. The transfer numbers are capped at
// 2^40, and 0 stands for unset, the same value cameraFaultsTo leaves out when saving.
Faults cameraFaultsFrom(const Fields& camera) {
    Faults f;
    if (!camera.has("faults")) return f;
    const Fields faults = camera.object(
        "faults", {"failTransfer", "failAfterTransfer", "unplugAtTransfer", "failPropertyBag", "engineStall",
                   "i2cStall", "failDevicePathReads", "filterInterfaceOpenFails", "shortFilterReplies"});
    constexpr long long kLastTransfer = 1LL << 40;
    f.failTransfer = faults.number<std::uint64_t>("failTransfer", 0, kLastTransfer, 0);
    f.failAfterTransfer = faults.number<std::uint64_t>("failAfterTransfer", 0, kLastTransfer, 0);
    f.unplugAtTransfer = faults.number<std::uint64_t>("unplugAtTransfer", 0, kLastTransfer, 0);
    f.failPropertyBag = faults.flag("failPropertyBag", false);
    f.engineStall = faults.flag("engineStall", false);
    f.i2cStall = faults.flag("i2cStall", false);
    // failDevicePathReads lists read numbers counted from 1, so 0 is refused; duplicates are kept
    // as given.
    if (faults.has("failDevicePathReads"))
        for (const auto& n : faults.list("failDevicePathReads"))
            f.failDevicePathReads.push_back(faults.named(
                "failDevicePathReads", [&] { return numberAs<std::uint64_t>(n, 1, kLastTransfer); }));
    f.filterInterfaceOpenFails = faults.flag("filterInterfaceOpenFails", false);
    // shortFilterReplies maps a reply number, counted from 1, to a count from 0 to 0xFFFF; the
    // reply numbers are object keys and so are wrapped in json to be parsed.
    if (faults.has("shortFilterReplies"))
        for (const auto& item : faults.map("shortFilterReplies").items()) {
            const json n(item.key());
            const json& count = item.value();
            faults.named("shortFilterReplies", [&] {
                f.shortFilterReplies[numberAs<std::uint64_t>(n, 1, kLastTransfer)] =
                    numberAs<std::uint32_t>(count, 0, 0xFFFF);
                return 0;
            });
        }
    return f;
}

json cameraFaultsTo(const Faults& f) {
    // Only faults that differ from their defaults are written, so a fault-free camera yields an
    // empty object and save leaves the key out.
    json j = json::object();
    if (f.failTransfer != 0) j["failTransfer"] = f.failTransfer;
    if (f.failAfterTransfer != 0) j["failAfterTransfer"] = f.failAfterTransfer;
    if (f.failPropertyBag) j["failPropertyBag"] = true;
    if (f.engineStall) j["engineStall"] = true;
    if (f.i2cStall) j["i2cStall"] = true;
    if (f.unplugAtTransfer != 0) j["unplugAtTransfer"] = f.unplugAtTransfer;
    if (!f.failDevicePathReads.empty()) j["failDevicePathReads"] = f.failDevicePathReads;
    if (f.filterInterfaceOpenFails) j["filterInterfaceOpenFails"] = true;
    if (!f.shortFilterReplies.empty()) {
        json replies = json::object();
        for (const auto& [n, count] : f.shortFilterReplies)
            replies[std::to_string(n)] = count;
        j["shortFilterReplies"] = replies;
    }
    return j;
}

std::string hex(unsigned value) {
    char text[8];
    // At least two hex digits are written: 5 gives "0x05", and a 16-bit register number such as
    // 0x3000 gives "0x3000", which with its terminator fits the eight-byte buffer.
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

json cameraTo(const Camera& camera, const std::string& flashName, const std::string& otpName) {
    const CameraConfig& c = camera.config();
    const auto& sig = camera.romSignature();
    json j;
    // Chip and variant come from the camera's ROM signature, its first five bytes the model code
    // and its sixth the variant, in the form familyNamed looks up on load.
    j["chip"] = std::string(sig.begin(), sig.begin() + 5);
    j["variant"] = sig[5];
    j["registerMap"] = std::string(1, c.registerMap);
    j["chipId"] = hex(c.chipId);
    j["straps"] = hex(c.straps);
    j["flashId"] = {hex(c.flash.manufacturer), hex(c.flash.id1), hex(c.flash.id2)};
    j["flashSize"] = c.flash.size;
    // The status written is the flash's live status register, not the configured one, so a change
    // made while the world ran survives a save and reload.
    j["flashStatus"] = hex(camera.flash().statusRegister());
    j["continuationBytes"] = c.flash.continuationBytes;
    if (!c.flash.idAnswers.empty()) {
        json answers = json::object();
        for (const auto& [opcode, bytes] : c.flash.idAnswers) {
            json answer = json::array();
            for (std::uint8_t b : bytes)
                answer.push_back(hex(b));
            answers[hex(opcode)] = answer;
        }
        j["idAnswers"] = answers;
    }
    // firmware always names the flash file save writes for this camera, even when the camera was
    // loaded without one.
    j["firmware"] = flashName;
    // OTP keys are written only for a camera with an OTP macro; otherwise otpName goes unused.
    if (const OtpMacro* otp = camera.otp()) {
        j["memory"] = "otp";
        j["otpContent"] = otpName;
        if (!otp->defects().empty()) j["otpDefects"] = otp->defects();
    }
    if (c.friendlyName) j["friendlyName"] = std::string(c.friendlyName->begin(), c.friendlyName->end());
    j["filterInstance"] = c.filterInstance;
    if (!c.filterInterfacePath.empty()) j["filterInterfacePath"] = c.filterInterfacePath;
    if (c.burnerBoard) j["burnerBoard"] = true;
    // wpPin is written only when set, so an unset pin stays unset after reloading.
    if (c.wpPin) j["wpPin"] = *c.wpPin;
    j["wpPinInverted"] = c.wpPinInverted;
    j["ports"] = c.ports;
    j["stringIndices"] = c.stringIndices;
    j["devSpecificNode"] = c.devSpecificNode;
    j["extensionUnitNode"] = c.extensionUnitNode;
    j["memoryType"] = c.memoryType;
    j["sectorTableAddress"] = c.sectorTableAddress;
    j["busTimeUs"] = c.busTimeUs;
    if (!c.registers.empty()) {
        json registers = json::object();
        for (const auto& [reg, value] : c.registers)
            registers[hex(reg)] = hex(value);
        j["registers"] = registers;
    }
    // The sensor keeps the register values it holds now, as the flash keeps its contents.
    const SensorConfig& sc = c.sensor;
    json sensorRegisters = json::object();
    for (const auto& [reg, value] : camera.sensor().registers())
        sensorRegisters[hex(reg)] = hex(value);
    // The sensor object is always written with every key, so a reloaded camera no longer depends
    // on the sensor defaults.
    j["sensor"] = {{"present", sc.present},
                   {"answers", sc.answers},
                   {"slave", hex(sc.slave)},
                   {"addressWidth", sc.addressWidth},
                   {"registers", sensorRegisters}};
    return j;
}

// "registry": {"values": {KEY: {NAME: "text" or number}}, "failOpen": [KEY, ...]}: values set over the
// registry built from the USB tree (strings, or DWORDs for numbers) and keys whose open fails.
RegistrySetup registrySetupFrom(const Fields& doc) {
    // An absent registry object leaves the setup empty.
    RegistrySetup setup;
    if (!doc.has("registry")) return setup;
    const Fields registry = doc.object("registry", {"values", "failOpen"});
    if (registry.has("values"))
        registry.get("values", [&](const json& keys) {
            for (const auto& [key, values] : keys.items())
                for (const auto& [name, value] : values.items()) {
                    // A string value is stored as a registry string and anything else as a DWORD
                    // through numberAs, so true becomes 1, a number above 0xFFFFFFFF is refused
                    // and a string such as "0x10" stays text.
                    if (value.is_string())
                        setup.strings[key][name] = value.get<std::string>();
                    else
                        setup.dwords[key][name] = numberAs<std::uint32_t>(value, 0, 0xFFFFFFFFLL);
                }
            return 0;
        });
    // Each failOpen entry must be a JSON string; get<std::string> throws otherwise, and named
    // gives the error the path "registry.failOpen".
    if (registry.has("failOpen"))
        for (const auto& key : registry.list("failOpen"))
            setup.failOpen.push_back(registry.named("failOpen", [&] { return key.get<std::string>(); }));
    return setup;
}

json registrySetupTo(const RegistrySetup& setup) {
    // Strings go in before DWORDs under one "values" object, which is created only when either map
    // has entries, so an empty setup yields an empty object and save leaves the key out.
    json j = json::object();
    for (const auto& [key, values] : setup.strings)
        for (const auto& [name, text] : values)
            j["values"][key][name] = text;
    for (const auto& [key, values] : setup.dwords)
        for (const auto& [name, number] : values)
            j["values"][key][name] = number;
    if (!setup.failOpen.empty()) j["failOpen"] = setup.failOpen;
    return j;
}

} // namespace

// Reads and checks the whole file into local values before clear() and attach run, so a file with
// any error leaves the current world as it was. Errors come back prefixed with the file's path,
// and true means the world now holds exactly the file's cameras.
bool World::load(const std::string& path, std::string& error) {
    try {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read the file");
        // Parse errors from the json library are std::exceptions too and end in the catch below.
        const json file = json::parse(in);
        const Fields doc(file, "", {"cameras", "faults", "registry"});
        // For a bare file name the parent path is empty, so flash and OTP files are looked up
        // relative to the working directory.
        const fs::path base = fs::path(path).parent_path();
        std::vector<CameraConfig> configs;
        std::vector<Faults> faults;
        // cameras must be present, though it may be an empty list; faults and registry are
        // optional.
        const json& cameras = doc.list("cameras");
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const Fields camera(cameras[i], "cameras[" + std::to_string(i) + "]", kCameraKeys);
            configs.push_back(cameraFrom(camera, base));
            faults.push_back(cameraFaultsFrom(camera));
        }
        HostFaults host;
        if (doc.has("faults")) {
            const Fields hostFaults = doc.object("faults", {"failDeviceEnumerator", "failCreateThread",
                                                            "failCreateEvent", "interfaceEnumFailures"});
            host.failDeviceEnumerator = hostFaults.flag("failDeviceEnumerator", false);
            host.failCreateThread = hostFaults.flag("failCreateThread", false);
            host.failCreateEvent = hostFaults.flag("failCreateEvent", false);
            // interfaceEnumFailures is limited to 2^31 failing indices.
            host.interfaceEnumFailures =
                hostFaults.number<std::uint32_t>("interfaceEnumFailures", 0, 1LL << 31, 0);
        }
        RegistrySetup registry = registrySetupFrom(doc);
        // Every value has been read by now, so the old world is dropped only after the whole file
        // has passed.
        clear();
        hostFaults_ = host;
        registrySetup_ = std::move(registry);
        // Each camera's faults go onto the camera attach returns, in the file's order, so
        // camera(i) is the file's cameras[i].
        for (std::size_t i = 0; i < configs.size(); ++i)
            attach(configs[i]).faults() = faults[i];
        return true;
    } catch (const std::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
}

bool World::save(const std::string& path, std::string& error) const {
    try {
        const fs::path base = fs::path(path).parent_path();
        json doc;
        doc["cameras"] = json::array();
        for (std::size_t i = 0; i < cameras_.size(); ++i) {
            const Camera& camera = *cameras_[i];
            // Files are named by the camera's index, so saving a smaller world to the same folder
            // leaves higher-numbered files from an earlier save untouched.
            const std::string flashName = "flash" + std::to_string(i) + ".bin";
            writeFile(base / flashName, camera.flash().contents());
            const std::string otpName = "otp" + std::to_string(i) + ".bin";
            if (const OtpMacro* otp = camera.otp()) writeFile(base / otpName, otp->cells());
            json entry = cameraTo(camera, flashName, otpName);
            if (json faults = cameraFaultsTo(camera.faults()); !faults.empty()) entry["faults"] = faults;
            doc["cameras"].push_back(entry);
        }
        json hostFaults = json::object();
        if (hostFaults_.failDeviceEnumerator) hostFaults["failDeviceEnumerator"] = true;
        if (hostFaults_.failCreateThread) hostFaults["failCreateThread"] = true;
        if (hostFaults_.failCreateEvent) hostFaults["failCreateEvent"] = true;
        if (hostFaults_.interfaceEnumFailures)
            hostFaults["interfaceEnumFailures"] = hostFaults_.interfaceEnumFailures;
        if (!hostFaults.empty()) doc["faults"] = hostFaults;
        if (json registry = registrySetupTo(registrySetup_); !registry.empty()) doc["registry"] = registry;
        // Indented by two and ended with a newline, then written through writeFile, so a cut-off
        // save never leaves half a world file.
        const std::string text = doc.dump(2) + "\n";
        writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

} // namespace camsim
