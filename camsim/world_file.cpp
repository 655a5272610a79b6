// World files: cameras described in JSON. Numbers may be written as JSON numbers or as strings such as
// "0xEF".
#include "camsim/world.h"

#include "camsim/catalogue.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace camsim {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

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

template <typename T> T numberAs(const json& value, long long low, long long high) {
    const long long n = number(value);
    if (n < low || n > high) throw std::out_of_range("out of range: " + value.dump());
    return static_cast<T>(n);
}

// The family of a model code (all five characters) and variant byte.
int familyNamed(const std::string& model, int variant) {
    const auto& models = controllerModels();
    for (std::size_t family = 0; family < models.size(); ++family)
        if (models[family].model == model && models[family].variant == variant)
            return static_cast<int>(family);
    throw std::invalid_argument("unknown chip " + model + " variant " + std::to_string(variant));
}

// The controller family whose chips carry an OTP macro (T415M).
constexpr int kOtpFamily = 10;

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

CameraConfig cameraFrom(const json& j, const fs::path& base) {
    CameraConfig c;
    c.family = familyNamed(j.value("chip", std::string("T465M")),
                           numberAs<int>(j.value("variant", json(1)), 0, 255));
    if (j.contains("chipId")) c.chipId = numberAs<std::uint8_t>(j["chipId"], 0, 255);
    if (j.contains("straps")) c.straps = numberAs<std::uint8_t>(j["straps"], 0, 255);
    if (j.contains("flashId")) {
        const json& id = j["flashId"];
        if (!id.is_array() || id.size() != 3) throw std::invalid_argument("flashId takes three bytes");
        c.flash.manufacturer = numberAs<std::uint8_t>(id[0], 0, 255);
        c.flash.id1 = numberAs<std::uint8_t>(id[1], 0, 255);
        c.flash.id2 = numberAs<std::uint8_t>(id[2], 0, 255);
        // A catalogued part brings its size and sector size; flashSize may still override the size.
        if (const FlashPart* part = findFlashPart(c.flash.manufacturer, c.flash.id1, c.flash.id2)) {
            c.flash.size = part->size;
            c.flash.sectorSize = part->sectorSize;
        }
    }
    if (j.contains("flashSize")) c.flash.size = numberAs<std::uint32_t>(j["flashSize"], 0x1000, 0x1000000);
    if (j.contains("flashStatus")) c.flash.status = numberAs<std::uint8_t>(j["flashStatus"], 0, 255);
    if (j.contains("continuationBytes"))
        c.flash.continuationBytes = numberAs<int>(j["continuationBytes"], 0, 8);
    if (j.contains("idAnswers")) {
        for (const auto& [opcode, bytes] : j["idAnswers"].items()) {
            std::vector<std::uint8_t> answer;
            for (const auto& b : bytes)
                answer.push_back(numberAs<std::uint8_t>(b, 0, 255));
            c.flash.idAnswers[numberAs<std::uint8_t>(json(opcode), 0, 255)] = answer;
        }
    }
    const std::string memory = j.value("memory", std::string("flash"));
    if (memory != "flash" && memory != "otp") throw std::invalid_argument("memory is \"flash\" or \"otp\"");
    c.otp = memory == "otp";
    if (c.otp && c.family != kOtpFamily)
        throw std::invalid_argument("only a T415M controller has OTP memory");
    // The OTP macro's command engine sits where map A keeps the serial-flash engine: OTP chips are map A.
    c.registerMap = j.value("registerMap", std::string(c.otp ? "A" : "B")) == "A" ? 'A' : 'B';
    if (j.contains("otpContent")) {
        c.otpContent = readFile(base / j["otpContent"].get<std::string>());
        if (c.otpContent.size() > OtpMacro::kSize)
            throw std::invalid_argument("otpContent holds more than the OTP's " +
                                        std::to_string(OtpMacro::kSize) + " bytes");
    }
    if (j.contains("otpDefects"))
        for (const auto& bit : j["otpDefects"])
            c.otpDefects.push_back(numberAs<std::uint32_t>(bit, 0, OtpMacro::kSize * 8 - 1));
    if (j.contains("firmware")) {
        c.flashFile = (base / j["firmware"].get<std::string>()).string();
        c.firmware = readFile(c.flashFile);
    }
    if (j.contains("friendlyName")) {
        const std::string name = j["friendlyName"].get<std::string>();
        c.friendlyName = std::u16string(name.begin(), name.end());
    } else {
        c.friendlyName.reset();
    }
    if (j.contains("filterInstance")) c.filterInstance = numberAs<int>(j["filterInstance"], 0, 24);
    c.filterInterfacePath = j.value("filterInterfacePath", std::string());
    c.burnerBoard = j.value("burnerBoard", false);
    if (j.contains("wpPin")) c.wpPin = numberAs<int>(j["wpPin"], 0, 7);
    c.wpPinInverted = j.value("wpPinInverted", false);
    if (j.contains("ports")) {
        c.ports.clear();
        for (const auto& p : j["ports"])
            c.ports.push_back(numberAs<int>(p, 1, 255));
    }
    if (j.contains("stringIndices")) {
        const json& indices = j["stringIndices"];
        if (!indices.is_array() || indices.size() != 3)
            throw std::invalid_argument("stringIndices takes three indices");
        for (std::size_t i = 0; i < 3; ++i)
            c.stringIndices[i] = numberAs<std::uint8_t>(indices[i], 0, 255);
    }
    c.devSpecificNode = j.value("devSpecificNode", true);
    if (j.contains("extensionUnitNode"))
        c.extensionUnitNode = numberAs<std::uint32_t>(j["extensionUnitNode"], 0, 15);
    if (j.contains("memoryType")) c.memoryType = numberAs<std::uint8_t>(j["memoryType"], 0, 255);
    if (j.contains("sectorTableAddress"))
        c.sectorTableAddress = numberAs<std::uint16_t>(j["sectorTableAddress"], 0, 0xFFFF);
    if (j.contains("busTimeUs")) c.busTimeUs = numberAs<std::uint32_t>(j["busTimeUs"], 0, 1000000);
    if (j.contains("registers")) {
        for (const auto& [reg, value] : j["registers"].items())
            c.registers[numberAs<std::uint16_t>(json(reg), 0, 0xFFFF)] =
                numberAs<std::uint8_t>(value, 0, 255);
    }
    if (j.contains("sensor")) {
        const json& sensor = j["sensor"];
        c.sensor.present = sensor.value("present", true);
        c.sensor.answers = sensor.value("answers", true);
        if (sensor.contains("slave")) c.sensor.slave = numberAs<std::uint8_t>(sensor["slave"], 0, 255);
        if (sensor.contains("addressWidth"))
            c.sensor.addressWidth = numberAs<int>(sensor["addressWidth"], 1, 2);
        if (sensor.contains("registers"))
            for (const auto& [reg, value] : sensor["registers"].items())
                c.sensor.registers[numberAs<std::uint16_t>(json(reg), 0, 0xFFFF)] =
                    numberAs<std::uint8_t>(value, 0, 255);
    }
    return c;
}

Faults cameraFaultsFrom(const json& j) {
    Faults f;
    if (!j.contains("faults")) return f;
    const json& faults = j["faults"];
    f.failPropertyBag = faults.value("failPropertyBag", false);
    f.engineStall = faults.value("engineStall", false);
    f.i2cStall = faults.value("i2cStall", false);
    if (faults.contains("unplugAtTransfer"))
        f.unplugAtTransfer = numberAs<std::uint64_t>(faults["unplugAtTransfer"], 0, 1LL << 40);
    if (faults.contains("failDevicePathReads"))
        for (const auto& n : faults["failDevicePathReads"])
            f.failDevicePathReads.push_back(numberAs<std::uint64_t>(n, 1, 1LL << 40));
    f.filterInterfaceOpenFails = faults.value("filterInterfaceOpenFails", false);
    if (faults.contains("shortFilterReplies"))
        for (const auto& [n, count] : faults["shortFilterReplies"].items())
            f.shortFilterReplies[numberAs<std::uint64_t>(json(n), 1, 1LL << 40)] =
                numberAs<std::uint32_t>(count, 0, 0xFFFF);
    return f;
}

json cameraFaultsTo(const Faults& f) {
    json j = json::object();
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
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

json cameraTo(const Camera& camera, const std::string& flashName, const std::string& otpName) {
    const CameraConfig& c = camera.config();
    const auto& sig = camera.romSignature();
    json j;
    j["chip"] = std::string(sig.begin(), sig.begin() + 5);
    j["variant"] = sig[5];
    j["registerMap"] = std::string(1, c.registerMap);
    j["chipId"] = hex(c.chipId);
    j["straps"] = hex(c.straps);
    j["flashId"] = {hex(c.flash.manufacturer), hex(c.flash.id1), hex(c.flash.id2)};
    j["flashSize"] = c.flash.size;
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
    j["firmware"] = flashName;
    if (const OtpMacro* otp = camera.otp()) {
        j["memory"] = "otp";
        j["otpContent"] = otpName;
        if (!otp->defects().empty()) j["otpDefects"] = otp->defects();
    }
    if (c.friendlyName) j["friendlyName"] = std::string(c.friendlyName->begin(), c.friendlyName->end());
    j["filterInstance"] = c.filterInstance;
    if (!c.filterInterfacePath.empty()) j["filterInterfacePath"] = c.filterInterfacePath;
    if (c.burnerBoard) j["burnerBoard"] = true;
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
    j["sensor"] = {{"present", sc.present},
                   {"answers", sc.answers},
                   {"slave", hex(sc.slave)},
                   {"addressWidth", sc.addressWidth},
                   {"registers", sensorRegisters}};
    return j;
}

// "registry": {"values": {KEY: {NAME: "text" or number}}, "failOpen": [KEY, ...]}: values set over the
// registry built from the USB tree (strings, or DWORDs for numbers) and keys whose open fails.
RegistrySetup registrySetupFrom(const json& doc) {
    RegistrySetup setup;
    if (!doc.contains("registry")) return setup;
    const json& registry = doc["registry"];
    if (registry.contains("values"))
        for (const auto& [key, values] : registry["values"].items())
            for (const auto& [name, value] : values.items()) {
                if (value.is_string())
                    setup.strings[key][name] = value.get<std::string>();
                else
                    setup.dwords[key][name] = numberAs<std::uint32_t>(value, 0, 0xFFFFFFFFLL);
            }
    if (registry.contains("failOpen"))
        for (const auto& key : registry["failOpen"])
            setup.failOpen.push_back(key.get<std::string>());
    return setup;
}

json registrySetupTo(const RegistrySetup& setup) {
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

bool World::load(const std::string& path, std::string& error) {
    try {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read " + path);
        const json doc = json::parse(in);
        const fs::path base = fs::path(path).parent_path();
        std::vector<CameraConfig> configs;
        std::vector<Faults> faults;
        for (const auto& cam : doc.at("cameras")) {
            configs.push_back(cameraFrom(cam, base));
            faults.push_back(cameraFaultsFrom(cam));
        }
        HostFaults host;
        if (doc.contains("faults")) {
            const json& faults = doc["faults"];
            host.failDeviceEnumerator = faults.value("failDeviceEnumerator", false);
            host.failCreateThread = faults.value("failCreateThread", false);
            host.failCreateEvent = faults.value("failCreateEvent", false);
            if (faults.contains("interfaceEnumFailures"))
                host.interfaceEnumFailures =
                    numberAs<std::uint32_t>(faults["interfaceEnumFailures"], 0, 1LL << 31);
        }
        RegistrySetup registry = registrySetupFrom(doc);
        clear();
        hostFaults_ = host;
        registrySetup_ = std::move(registry);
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
        std::ofstream out(path, std::ios::trunc);
        out << doc.dump(2) << "\n";
        if (!out) throw std::runtime_error("cannot write " + path);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

} // namespace camsim
