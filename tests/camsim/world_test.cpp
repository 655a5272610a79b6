// Worlds: loading and saving world files, and the capture stack the simulated host shows the libraries
// (device enumerator, monikers, property bags, topology and kernel-streaming property calls).
#include "camsim/directory_lock.h"
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "fwconfig.h"
#include "platform/bytes.h"
#include "platform/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using camsim::Camera;
using camsim::CameraConfig;
using camsim::World;
using platform::HResult;
using Bytes = std::vector<std::uint8_t>;

// A fresh directory for one test's files, removed afterwards.
class TempDir {
  public:
    // mkdtemp fills in the XXXXXX in place and creates a directory with a unique name, so
    // concurrent runs never share one. On failure it throws, so no test runs without its
    // directory.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "camsim-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload of remove_all reports failures instead of throwing, so cleanup
        // cannot throw out of a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& text) {
    // Missing parent directories are created first, since several tests write into subdirectories
    // such as worlds/fw. Binary mode keeps the text byte for byte, and the temporary stream closes
    // at the end of the statement, before the caller loads the file.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    // Binary variant of writeFile. The byte count is cast to streamsize because write() takes that
    // type.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds an image with only the vendor and product ids set. The world tests expect these ids to
// come back as the camera's identity and inside its device path.
Bytes firmware(std::uint16_t vendorId, std::uint16_t productId) {
    camsim::ImageDescription d;
    d.vendorId = vendorId;
    d.productId = productId;
    return camsim::buildImage(d);
}

TEST(WorldFile, LoadsCamerasWithNumbersAsStringsAndFirmwareBesideTheFile) {
    TempDir dir;
    const Bytes image = firmware(0x1234, 0x5678);
    writeFile(dir.path() / "worlds" / "fw" / "cam.bin", image);
    // Numbers may be JSON numbers or strings, decimal or 0x hex, mixed in one array: flashId
    // ["0xC2", 32, "0x11"] loads as C2 20 11. The second camera has no firmware and sets its 0x15
    // answer through idAnswers keyed by a hex opcode string.
    writeFile(dir.path() / "worlds" / "two.json", R"({ "cameras": [
        { "chip": "T465M", "variant": 1, "registerMap": "A", "chipId": "0x83",
          "flashId": ["0xC2", 32, "0x11"], "flashSize": "0x20000", "firmware": "fw/cam.bin",
          "friendlyName": "Desk Camera", "filterInstance": 3, "wpPin": "1", "ports": [3, 1] },
        { "chip": "T410M", "variant": "2", "continuationBytes": 1, "idAnswers": { "0x15": ["0xC2", 32] } } ] })");

    World world;
    std::string error;
    // The firmware path is taken relative to the world file, wherever the process runs.
    ASSERT_TRUE(world.load((dir.path() / "worlds" / "two.json").string(), error)) << error;
    ASSERT_EQ(world.cameras().size(), 2u);

    const Camera& first = world.camera(0);
    // Chip and variant together select the family: T465M with variant 1 gives 13, and T410M with
    // variant "2" gives 1.
    EXPECT_EQ(first.config().family, 13);
    EXPECT_EQ(first.config().registerMap, 'A');
    EXPECT_EQ(first.config().chipId, 0x83);
    EXPECT_EQ(first.config().flash.manufacturer, 0xC2);
    EXPECT_EQ(first.config().flash.id1, 0x20);
    EXPECT_EQ(first.config().flash.id2, 0x11);
    // The firmware file is loaded into the flash unchanged, and the ids built into it become the
    // identity checked below.
    EXPECT_EQ(first.flash().contents(), image);
    EXPECT_EQ(first.config().friendlyName, std::optional<std::u16string>(u"Desk Camera"));
    EXPECT_EQ(first.config().filterInstance, 3);
    EXPECT_EQ(first.config().wpPin, std::optional<int>(1));
    EXPECT_EQ(first.config().ports, (std::vector<int>{3, 1}));
    EXPECT_EQ(first.identity().vendorId, 0x1234);
    EXPECT_EQ(first.identity().productId, 0x5678);

    const Camera& second = world.camera(1);
    EXPECT_EQ(second.config().family, 1);
    // A missing key leaves the optional empty rather than filling in a default name.
    EXPECT_FALSE(second.config().friendlyName.has_value()) << "no friendlyName key: the device has none";
    EXPECT_FALSE(second.config().wpPin.has_value());
    EXPECT_EQ(second.config().flash.continuationBytes, 1);
    EXPECT_EQ(second.config().flash.idAnswers.at(0x15), (Bytes{0xC2, 0x20}));
    // Without firmware, the identity falls back to FWT_MAKER_VENDOR_ID and product 0x6362.
    EXPECT_EQ(second.identity().vendorId, FWT_MAKER_VENDOR_ID);
    EXPECT_EQ(second.identity().productId, 0x6362);
}

TEST(WorldFile, SaveWritesTheFlashAndTheCameraBackAsLoaded) {
    TempDir dir;
    World world;
    // Every field gets a non-default value, so a key that save or load drops shows up as a
    // mismatch below.
    CameraConfig config;
    config.family = 4;
    config.registerMap = 'A';
    config.chipId = 0x92;
    config.straps = 0xE7;
    config.flash.manufacturer = 0x37;
    config.flash.id1 = 0x30;
    config.flash.id2 = 0x10;
    config.flash.continuationBytes = 1;
    config.flash.idAnswers[0x15] = {0x37, 0x30};
    config.flash.size = 0x10000;
    config.flash.status = 0x8C;
    config.firmware = {0x01, 0x02, 0x03};
    config.friendlyName.reset();
    config.filterInstance = 24;
    config.wpPin = 6;
    config.wpPinInverted = true;
    config.ports = {4, 2, 1};
    config.stringIndices = {2, 1, 0};
    config.devSpecificNode = false;
    config.extensionUnitNode = 5;
    config.memoryType = 1;
    config.sectorTableAddress = 0xA000;
    config.busTimeUs = 125;
    config.registers[0x1002] = 0x08;
    world.attach(config);
    // The second camera keeps the default config, but its last flash byte at 0x1FFFF (the end of
    // the default 128 KB) is changed. This only round-trips if the flash contents themselves are
    // saved, not rebuilt from the config.
    world.attach(CameraConfig{}).flash().contents()[0x1FFFF] = 0x00;

    std::string error;
    const std::string path = (dir.path() / "saved.json").string();
    ASSERT_TRUE(world.save(path, error)) << error;

    World loaded;
    ASSERT_TRUE(loaded.load(path, error)) << error;
    ASSERT_EQ(loaded.cameras().size(), 2u);
    // Cameras are compared by index, so save and load must keep the attach order.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const CameraConfig& want = world.camera(i).config();
        const CameraConfig& got = loaded.camera(i).config();
        EXPECT_EQ(loaded.camera(i).flash().contents(), world.camera(i).flash().contents());
        // The status register 0x8C set in the config must survive the round trip as well.
        EXPECT_EQ(loaded.camera(i).flash().statusRegister(), world.camera(i).flash().statusRegister());
        EXPECT_EQ(got.family, want.family);
        EXPECT_EQ(got.registerMap, want.registerMap);
        EXPECT_EQ(got.chipId, want.chipId);
        EXPECT_EQ(got.straps, want.straps);
        EXPECT_EQ(got.flash.manufacturer, want.flash.manufacturer);
        EXPECT_EQ(got.flash.id1, want.flash.id1);
        EXPECT_EQ(got.flash.id2, want.flash.id2);
        EXPECT_EQ(got.flash.continuationBytes, want.flash.continuationBytes);
        EXPECT_EQ(got.flash.idAnswers, want.flash.idAnswers);
        EXPECT_EQ(got.flash.size, want.flash.size);
        EXPECT_EQ(got.friendlyName, want.friendlyName);
        EXPECT_EQ(got.filterInstance, want.filterInstance);
        EXPECT_EQ(got.wpPin, want.wpPin);
        EXPECT_EQ(got.wpPinInverted, want.wpPinInverted);
        EXPECT_EQ(got.ports, want.ports);
        EXPECT_EQ(got.stringIndices, want.stringIndices);
        EXPECT_EQ(got.devSpecificNode, want.devSpecificNode);
        EXPECT_EQ(got.extensionUnitNode, want.extensionUnitNode);
        EXPECT_EQ(got.memoryType, want.memoryType);
        EXPECT_EQ(got.sectorTableAddress, want.sectorTableAddress);
        EXPECT_EQ(got.busTimeUs, want.busTimeUs);
        EXPECT_EQ(got.registers, want.registers);
    }
}

TEST(WorldFile, FaultsAndCataloguedFlashPartsLoadAndSaveBack) {
    TempDir dir;
    // Faults live on two levels: the top-level faults key fills hostFaults(), and a camera's
    // faults key fills that camera's faults(). Map keys such as "7" are strings in JSON and load
    // as integers.
    writeFile(dir.path() / "faults.json", R"({ "faults": { "failDeviceEnumerator": true,
                                                 "failCreateThread": true, "interfaceEnumFailures": 40 },
        "cameras": [ { "flashId": ["0xEF", "0x40", "0x15"], "filterInstance": 2, "burnerBoard": true,
                       "filterInterfacePath": "\\\\?\\usb#long",
                       "faults": { "failDevicePathReads": [1, 3], "engineStall": true,
                                   "failPropertyBag": true, "unplugAtTransfer": 40,
                                   "failTransfer": 12, "failAfterTransfer": 99,
                                   "filterInterfaceOpenFails": true, "shortFilterReplies": { "7": 5 } } },
                     { "flashId": ["0x12", "0x34", "0x56"] } ] })");
    World world;
    std::string error;
    ASSERT_TRUE(world.load((dir.path() / "faults.json").string(), error)) << error;
    EXPECT_TRUE(world.hostFaults().failDeviceEnumerator);
    const Camera& faulty = world.camera(0);
    EXPECT_EQ(faulty.faults().failDevicePathReads, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_TRUE(faulty.faults().engineStall);
    EXPECT_TRUE(faulty.faults().failPropertyBag);
    // A catalogued part brings its size; a part outside the catalogue keeps the default size.
    EXPECT_EQ(faulty.flash().contents().size(), 0x200000u);
    EXPECT_EQ(world.camera(1).flash().contents().size(), 0x20000u);
    EXPECT_EQ(faulty.peekRegister(0x05F0), 7) << "the controller reports the catalogued part's type";
    EXPECT_EQ(world.camera(1).peekRegister(0x05F0), 0) << "and nothing for a part it does not know";

    // The save goes into its own subdirectory, so the listing below sees only what the save wrote.
    const fs::path saved = dir.path() / "saved" / "world.json";
    fs::create_directories(saved.parent_path());
    ASSERT_TRUE(world.save(saved.string(), error)) << error;
    World again;
    ASSERT_TRUE(again.load(saved.string(), error)) << error;
    EXPECT_TRUE(again.hostFaults().failDeviceEnumerator);
    EXPECT_TRUE(again.hostFaults().failCreateThread);
    // failCreateEvent was never set, and the round trip must not switch it on.
    EXPECT_FALSE(again.hostFaults().failCreateEvent);
    EXPECT_EQ(again.hostFaults().interfaceEnumFailures, 40u);
    EXPECT_TRUE(again.camera(0).config().burnerBoard);
    EXPECT_EQ(again.camera(0).filterInterfacePath(), "\\\\?\\usb#long");
    EXPECT_TRUE(again.camera(0).faults().filterInterfaceOpenFails);
    EXPECT_EQ(again.camera(0).faults().shortFilterReplies, (std::map<std::uint64_t, std::uint32_t>{{7, 5}}));
    EXPECT_EQ(again.camera(0).faults().failDevicePathReads, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_TRUE(again.camera(0).faults().engineStall);
    EXPECT_EQ(again.camera(0).faults().unplugAtTransfer, 40u);
    EXPECT_EQ(again.camera(0).faults().failTransfer, 12u);
    EXPECT_EQ(again.camera(0).faults().failAfterTransfer, 99u);
    // Saved whole through temporary files renamed into place: none is left behind.
    for (const auto& entry : fs::directory_iterator(saved.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    // A camera without a faults key loads with empty fault lists.
    EXPECT_TRUE(again.camera(1).faults().failDevicePathReads.empty());
    // The catalogued size is kept after saving, not replaced by the default.
    EXPECT_EQ(again.camera(0).flash().contents().size(), 0x200000u);
}

TEST(WorldFile, SensorKeysLoadAndSaveWithTheValuesTheSensorHolds) {
    TempDir dir;
    writeFile(dir.path() / "sensor.json", R"({ "cameras": [ {
        "sensor": { "slave": "0x36", "addressWidth": 1, "answers": false, "registers": { "0x12": "0x80" } },
        "faults": { "i2cStall": true } } ] })");
    World world;
    std::string error;
    ASSERT_TRUE(world.load((dir.path() / "sensor.json").string(), error)) << error;
    // The sensor object holds the values from the file: slave 0x36 written as a hex string, and
    // register 0x12 preset to 0x80.
    Camera& camera = world.camera(0);
    EXPECT_EQ(camera.sensor().config().slave, 0x36);
    EXPECT_EQ(camera.sensor().config().addressWidth, 1);
    EXPECT_FALSE(camera.sensor().config().answers);
    EXPECT_EQ(camera.sensor().peek(0x12), 0x80);
    EXPECT_TRUE(camera.faults().i2cStall);

    // The register is poked after loading, so the save must write the sensor's current registers
    // rather than the loaded ones. Only then does 0x13 reappear in the reloaded world.
    camera.sensor().poke(0x13, 0x44);
    const std::string saved = (dir.path() / "saved.json").string();
    ASSERT_TRUE(world.save(saved, error)) << error;
    World again;
    ASSERT_TRUE(again.load(saved, error)) << error;
    const camsim::Sensor& sensor = again.camera(0).sensor();
    EXPECT_EQ(sensor.config().slave, 0x36);
    EXPECT_FALSE(sensor.config().answers);
    EXPECT_EQ(sensor.peek(0x12), 0x80);
    EXPECT_EQ(sensor.peek(0x13), 0x44);
    EXPECT_TRUE(again.camera(0).faults().i2cStall);
}

TEST(WorldFile, OtpCameraKeepsItsCellsAndDefectsAcrossSaveAndLoad) {
    TempDir dir;
    // 0x100 bytes, shorter than the OTP, so the loader must pad the rest.
    Bytes cells(0x100, 0x00);
    cells[0x10] = 0x5A;
    writeFile(dir.path() / "in" / "otp.bin", cells);
    // otpDefects mixes a decimal number and a hex string. otpContent is found relative to the
    // world file in the "in" directory.
    writeFile(dir.path() / "in" / "world.json",
              std::string(R"({ "cameras": [ { "chip": "T415M", "memory": "otp",
        "otpContent": "otp.bin", "otpDefects": [1001, "0x40010"] } ] })"));
    World world;
    std::string error;
    ASSERT_TRUE(world.load((dir.path() / "in" / "world.json").string(), error)) << error;
    camsim::OtpMacro* otp = world.camera(0).otp();
    ASSERT_NE(otp, nullptr);
    EXPECT_EQ(otp->cells().size(), camsim::OtpMacro::kSize) << "a short file leaves the rest blank";
    EXPECT_EQ(otp->cells()[0x10], 0x5A);
    const std::uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Programming eight 0xFF bytes at 0x78 turns each of those cells into 0xFF except 0x7D. There
    // the defect at bit 1001 (125 × 8 + 1, and 125 is 0x7D) keeps bit 1 clear, giving 0xFD.
    otp->program(0x78, ones, 8); // bit address 1001 is bit 1 of 0x7D

    const fs::path saved = dir.path() / "out" / "world.json";
    fs::create_directories(saved.parent_path());
    ASSERT_TRUE(world.save(saved.string(), error)) << error;
    World again;
    ASSERT_TRUE(again.load(saved.string(), error)) << error;
    ASSERT_NE(again.camera(0).otp(), nullptr);
    // The saved world must carry the programmed cells, not the original file's contents.
    EXPECT_EQ(again.camera(0).otp()->cells(), otp->cells());
    EXPECT_EQ(again.camera(0).otp()->cells()[0x7D], 0xFD);
    EXPECT_EQ(again.camera(0).otp()->defects(), (std::vector<std::uint32_t>{1001, 0x40010}));

    // The content file is rewritten one byte longer than kSize. The same world file then fails to
    // load, and the error text names the otpContent key.
    writeFile(dir.path() / "in" / "otp.bin", Bytes(camsim::OtpMacro::kSize + 1, 0x00));
    EXPECT_FALSE(again.load((dir.path() / "in" / "world.json").string(), error)) << "more than the OTP holds";
    EXPECT_NE(error.find("otpContent"), std::string::npos) << error;
}

TEST(WorldFile, RegistryValuesAndFailingKeysLoadAndSaveBack) {
    TempDir dir;
    // A registry value's type follows its JSON type: a string lands in strings, a number in
    // dwords. failOpen lists key paths whose opening fails.
    writeFile(dir.path() / "registry.json", R"({ "cameras": [ {} ],
        "registry": { "values": { "SOFTWARE\\Test": { "Name": "text", "Count": 7 } },
                      "failOpen": ["SYSTEM\\CurrentControlSet\\Services\\usbhub\\Enum"] } })");
    World world;
    std::string error;
    ASSERT_TRUE(world.load((dir.path() / "registry.json").string(), error)) << error;
    const fs::path saved = dir.path() / "saved" / "world.json";
    fs::create_directories(saved.parent_path());
    ASSERT_TRUE(world.save(saved.string(), error)) << error;
    World again;
    ASSERT_TRUE(again.load(saved.string(), error)) << error;
    // Runs the same checks on the loaded world and on the reloaded one, so the registry must
    // survive a save.
    for (const World* w : {&world, &again}) {
        const camsim::RegistrySetup& setup = w->registrySetup();
        EXPECT_EQ(setup.strings.at("SOFTWARE\\Test").at("Name"), "text");
        EXPECT_EQ(setup.dwords.at("SOFTWARE\\Test").at("Count"), 7u);
        // The failOpen entry in the file is the same text as kHubListKey.
        EXPECT_EQ(setup.failOpen, (std::vector<std::string>{camsim::kHubListKey}));
    }
    // clear() resets the registry setup together with the cameras.
    world.clear();
    EXPECT_TRUE(world.registrySetup().failOpen.empty());
}

TEST(WorldFile, BadFilesGiveAnErrorTextAndKeepTheWorld) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* json; // nullptr: the file does not exist
    };
    // Each case writes its own file named after the case, so no case can load another case's file.
    // The missing-file case writes nothing.
    const Case cases[] = {
        {"missing file", nullptr},
        {"not JSON", "{ cameras: "},
        {"no camera list", R"({ "camera": [] })"},
        {"unknown chip", R"({ "cameras": [ { "chip": "T999M" } ] })"},
        {"unknown variant", R"({ "cameras": [ { "chip": "T465M", "variant": 2 } ] })"},
        {"malformed number", R"({ "cameras": [ { "flashSize": "0x2000G" } ] })"},
        {"number out of range", R"({ "cameras": [ { "wpPin": 8 } ] })"},
        {"two flash id bytes", R"({ "cameras": [ { "flashId": [239, 48] } ] })"},
        {"fractional number", R"({ "cameras": [ { "filterInstance": 1.5 } ] })"},
        {"text where a name belongs", R"({ "cameras": [ { "friendlyName": 7 } ] })"},
        {"unknown memory", R"({ "cameras": [ { "chip": "T415M", "memory": "rom" } ] })"},
        {"OTP on a chip without it", R"({ "cameras": [ { "chip": "T465M", "memory": "otp" } ] })"},
        {"missing OTP content file",
         R"({ "cameras": [ { "chip": "T415M", "memory": "otp", "otpContent": "x" } ] })"},
        {"OTP defect beyond the spare area", R"({ "cameras": [ { "chip": "T415M", "memory": "otp",
                                                 "otpDefects": [263168] } ] })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir.path() / (std::string(c.what) + ".json");
        if (c.json) writeFile(path, std::string(c.json));
        World world;
        // The world holds one camera before the load. A failed load must leave it in place rather
        // than replace it partly.
        world.attach(CameraConfig{});
        std::string error;
        bool loaded = true;
        // Errors come back as false plus error text, never as an exception.
        EXPECT_NO_THROW(loaded = world.load(path.string(), error));
        EXPECT_FALSE(loaded);
        // Every error text contains the path of the file that failed.
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_EQ(world.cameras().size(), 1u);
    }
}

// Errors name the file and the key, by its path in the file; keys the camera does not know are refused.
TEST(WorldFile, ErrorsNameTheKeyAndUnknownKeysAreRefused) {
    TempDir dir;
    // 0x1001 = 4097 bytes, one more than the 4096-byte flash in the firmware case below.
    writeFile(dir.path() / "big.bin", Bytes(0x1001, 0xA5));
    struct Case {
        const char* json;
        std::string message; // how the error goes on after the file's path
    };
    const Case cases[] = {
        {R"({ "camera": [] })", "camera: unknown key"},
        {R"({ "cameras": [ { "flashSise": 4096 } ] })", "cameras[0].flashSise: unknown key"},
        {R"({ "cameras": [ {}, { "faults": { "failTransfr": 3 } } ] })",
         "cameras[1].faults.failTransfr: unknown key"},
        {R"({ "cameras": [ { "sensor": { "adressWidth": 1 } } ] })",
         "cameras[0].sensor.adressWidth: unknown key"},
        {R"({ "faults": { "failEverything": true }, "cameras": [] })", "faults.failEverything: unknown key"},
        {R"({ "cameras": [ { "registerMap": "C" } ] })", "cameras[0].registerMap: \"A\" or \"B\""},
        {R"({ "cameras": [ { "wpPin": 8 } ] })", "cameras[0].wpPin: out of range: 8"},
        {R"({ "cameras": [ { "faults": { "failTransfer": "x" } } ] })",
         "cameras[0].faults.failTransfer: not a number"},
        {R"({ "cameras": [ { "burnerBoard": "yes" } ] })", "cameras[0].burnerBoard: not true or false"},
        {R"({ "cameras": [ { "flashSize": 4096, "firmware": "big.bin" } ] })",
         "cameras[0].firmware: " + (dir.path() / "big.bin").string() +
             " holds 4097 bytes, more than the flash's 4096"},
        {R"({ "cameras": [ { "chip": "T415M", "memory": "otp", "otpContent": "none.bin" } ] })",
         "cameras[0].otpContent: cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Every case rewrites the same world.json, and the relative "big.bin" resolves beside it.
        const fs::path path = dir.path() / "world.json";
        writeFile(path, std::string(c.json));
        World world;
        std::string error;
        EXPECT_FALSE(world.load(path.string(), error));
        // rfind(x, 0) == 0 checks that the error starts with the path, ": " and the expected
        // message. Text after that prefix is allowed.
        EXPECT_EQ(error.rfind(path.string() + ": " + c.message, 0), 0u) << error;
    }
}

// A second holder of a camera directory's lock, in this process or another, is refused until the first lets
// go; a lock on another directory is no hindrance.
TEST(DirectoryLock, OneHolderAtATime) {
    TempDir dir;
    fs::create_directories(dir.path() / "other");
    camsim::DirectoryLock first, second;
    std::string error;
    // Asking again for a directory the holder already has succeeds.
    ASSERT_TRUE(first.acquire(dir.path().string(), error)) << error;
    EXPECT_TRUE(first.acquire(dir.path().string(), error)) << "held already";
    EXPECT_FALSE(second.acquire(dir.path().string(), error));
    EXPECT_EQ(error.rfind("camera busy: ", 0), 0u) << error;
    // A lock refused on one directory can still take another.
    EXPECT_TRUE(second.acquire((dir.path() / "other").string(), error)) << error;

    // Another process: refused while the lock is held, its own once released.
    const auto childLocks = [&] {
        // The child tries the lock in a separate process and reports through its exit code: 0 if
        // acquired, 1 if refused as busy, 2 for any other failure. _exit ends the child at once,
        // without running the test framework's exit handlers there.
        const pid_t child = fork();
        if (child == 0) {
            camsim::DirectoryLock lock;
            std::string reason;
            _exit(lock.acquire(dir.path().string(), reason) ? 0
                  : reason.rfind("camera busy: ", 0) == 0   ? 1
                                                            : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Returns -1 if the child did not exit normally, which fails both expectations below.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(childLocks(), 1);
    first.release();
    // After release the child gets the lock. Its hold ends with its process, which is why second
    // can take the directory next.
    EXPECT_EQ(childLocks(), 0);
    EXPECT_TRUE(second.acquire(dir.path().string(), error)) << error;
    // A directory that does not exist cannot be locked.
    EXPECT_FALSE(first.acquire((dir.path() / "missing").string(), error));
}

// The capture stack through the platform seam, on the process-wide world.
class SimulatedHost : public testing::Test {
  protected:
    // The world is process-wide, so clearing before and after each test keeps one test's cameras
    // and faults out of the next.
    void SetUp() override { World::global().clear(); }
    void TearDown() override { World::global().clear(); }

    // The monikers of the video capture category, as the system enumerator lists them.
    std::vector<std::unique_ptr<platform::DeviceMoniker>> monikers() {
        std::unique_ptr<platform::DeviceEnumerator> devices;
        // The walk follows the host's order: device enumerator first, then the video input
        // category.
        EXPECT_EQ(platform::host().createDeviceEnumerator(devices), platform::kOk);
        std::unique_ptr<platform::MonikerEnumerator> list;
        const HResult hr = devices->createVideoInputEnumerator(list);
        std::vector<std::unique_ptr<platform::DeviceMoniker>> out;
        // kFalse means the category is empty and no enumerator is returned, so the caller gets an
        // empty list.
        if (hr == platform::kFalse) {
            EXPECT_EQ(list, nullptr);
            return out;
        }
        EXPECT_EQ(hr, platform::kOk);
        std::unique_ptr<platform::DeviceMoniker> m;
        // next() returns kOk while monikers remain, handing each one over in turn.
        while (list->next(m) == platform::kOk)
            out.push_back(std::move(m));
        return out;
    }

    static std::unique_ptr<platform::KsControl> nodeControl(platform::DeviceMoniker& moniker,
                                                            std::uint32_t node) {
        // Walks from the moniker to the filter, its topology and one node's control. Each step is
        // checked, but the walk continues past a failed step.
        std::unique_ptr<platform::CaptureFilter> filter;
        EXPECT_EQ(moniker.bindToObject(filter), platform::kOk);
        std::unique_ptr<platform::TopologyInfo> topology;
        EXPECT_EQ(filter->queryTopologyInfo(topology), platform::kOk);
        std::unique_ptr<platform::KsControl> control;
        EXPECT_EQ(topology->createNodeControl(node, control), platform::kOk);
        return control;
    }

    // A KSP_NODE: property set, property id, flags, node id, reserved.
    static Bytes request(std::uint32_t id, std::uint32_t flags, std::uint32_t node,
                         const char* set = FWT_VENDOR_PROPERTY_SET_TEXT) {
        // The set's GUID fills bytes 0..15, then come little-endian id at 16, flags at 20 and node
        // at 24. The remaining bytes stay zero.
        Bytes r(platform::kKsNodeRequestSize, 0x00);
        const platform::Guid guid = platform::guidOf(set);
        std::copy(guid.bytes.begin(), guid.bytes.end(), r.begin());
        endian::writeLe32(&r[16], id);
        endian::writeLe32(&r[20], flags);
        endian::writeLe32(&r[24], node);
        return r;
    }
    static HResult call(platform::KsControl& control, const Bytes& req, Bytes& data) {
        // The returned byte count is discarded, and the tests inspect the data buffer instead.
        std::uint32_t returned = 0;
        return control.property(req.data(), static_cast<std::uint32_t>(req.size()), data.data(),
                                static_cast<std::uint32_t>(data.size()), returned);
    }

    // Each flag carries kKsPropertyTopology, as requests addressed to a node do.
    static constexpr std::uint32_t kSet = platform::kKsPropertySet | platform::kKsPropertyTopology;
    static constexpr std::uint32_t kGet = platform::kKsPropertyGet | platform::kKsPropertyTopology;
    static constexpr std::uint32_t kSetSupport =
        platform::kKsPropertySetSupport | platform::kKsPropertyTopology;
};

TEST_F(SimulatedHost, ListsCapturedDevicesWithTheirPropertyBags) {
    CameraConfig named;
    named.firmware = firmware(0x1234, 0x0A01);
    named.ports = {3, 1};
    CameraConfig unnamed;
    unnamed.friendlyName.reset();
    World::global().attach(named);
    World::global().attach(unnamed);

    // The list follows the attach order.
    const auto list = monikers();
    ASSERT_EQ(list.size(), 2u);
    std::unique_ptr<platform::PropertyBag> bag;
    ASSERT_EQ(list[0]->bindToStorage(bag), platform::kOk);
    std::u16string value;
    ASSERT_EQ(bag->readString(u"FriendlyName", value), platform::kOk);
    // A default config carries the friendly name "USB Camera". The device path holds the
    // firmware's ids in lower-case hex.
    EXPECT_EQ(value, u"USB Camera");
    ASSERT_EQ(bag->readString(u"DevicePath", value), platform::kOk);
    EXPECT_NE(value.find(u"vid_1234&pid_0a01"), std::u16string::npos)
        << std::string(value.begin(), value.end());

    ASSERT_EQ(list[1]->bindToStorage(bag), platform::kOk);
    // With the friendly name reset the read fails, while the device path still carries the default
    // ids.
    EXPECT_TRUE(platform::failed(bag->readString(u"FriendlyName", value)));
    ASSERT_EQ(bag->readString(u"DevicePath", value), platform::kOk);
    EXPECT_NE(value.find(u"vid_fff0&pid_6362"), std::u16string::npos);

    // The fault is checked at bind time: the moniker obtained before the fault was set now fails
    // to bind.
    World::global().camera(0).faults().failPropertyBag = true;
    EXPECT_TRUE(platform::failed(list[0]->bindToStorage(bag)));
}

TEST_F(SimulatedHost, DevicePathReadsAndTheDeviceEnumeratorFailOnRequest) {
    Camera& camera = World::global().attach(CameraConfig{});
    // Read numbers count from 1, so {2} fails only the second DevicePath read.
    camera.faults().failDevicePathReads = {2};
    const auto list = monikers();
    ASSERT_EQ(list.size(), 1u);
    std::unique_ptr<platform::PropertyBag> bag;
    ASSERT_EQ(list[0]->bindToStorage(bag), platform::kOk);
    std::u16string path;
    EXPECT_EQ(bag->readString(u"DevicePath", path), platform::kOk);
    EXPECT_EQ(path, camera.devicePath());
    path.clear();
    EXPECT_TRUE(platform::failed(bag->readString(u"DevicePath", path))) << "the second read is the one named";
    // A failed read leaves the output empty.
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(bag->readString(u"DevicePath", path), platform::kOk);
    EXPECT_EQ(bag->readString(u"FriendlyName", path), platform::kOk) << "other values are not affected";
    // All three DevicePath reads are counted, including the failed one. The FriendlyName read does
    // not count.
    EXPECT_EQ(camera.counters().devicePathReads, 3u);

    // This host-level fault makes createDeviceEnumerator fail and leaves the pointer null.
    World::global().hostFaults().failDeviceEnumerator = true;
    std::unique_ptr<platform::DeviceEnumerator> devices;
    EXPECT_TRUE(platform::failed(platform::host().createDeviceEnumerator(devices)));
    EXPECT_EQ(devices, nullptr);
    World::global().clear();
    EXPECT_EQ(platform::host().createDeviceEnumerator(devices), platform::kOk) << "clear() lifts the fault";
}

TEST_F(SimulatedHost, ExtensionUnitAnswersTheVendorPropertySetOnItsNodeOnly) {
    World::global().attach(CameraConfig{});
    const auto list = monikers();
    ASSERT_EQ(list.size(), 1u);

    std::unique_ptr<platform::CaptureFilter> filter;
    ASSERT_EQ(list[0]->bindToObject(filter), platform::kOk);
    std::unique_ptr<platform::TopologyInfo> topology;
    ASSERT_EQ(filter->queryTopologyInfo(topology), platform::kOk);
    std::uint32_t count = 0;
    ASSERT_EQ(topology->nodeCount(count), platform::kOk);
    std::vector<std::uint32_t> vendorNodes;
    for (std::uint32_t i = 0; i < count; ++i) {
        platform::Guid type;
        ASSERT_EQ(topology->nodeType(i, type), platform::kOk);
        if (type == platform::kNodeTypeDevSpecific) vendorNodes.push_back(i);
    }
    // A default config has exactly one dev-specific node, at index 2.
    ASSERT_EQ(vendorNodes, (std::vector<std::uint32_t>{2}));

    auto control = nodeControl(*list[0], 2);
    Bytes none;
    // Set-support succeeds with no data only for property 0 on node 2. Another node or property is
    // refused.
    EXPECT_EQ(call(*control, request(0, kSetSupport, 2), none), platform::kOk);
    EXPECT_TRUE(platform::failed(call(*control, request(0, kSetSupport, 1), none)));
    EXPECT_TRUE(platform::failed(call(*control, request(1, kSetSupport, 2), none)))
        << "a set-support request names property 0";

    // Register 0x101F through the seam: set 1F 10 00 FF, then a get answering 0xAA in byte 2.
    Bytes data = {0x1F, 0x10, 0x00, 0xFF};
    EXPECT_EQ(call(*control, request(1, kSet, 2), data), platform::kOk);
    data.assign(4, 0x00);
    EXPECT_EQ(call(*control, request(1, kGet, 2), data), platform::kOk);
    EXPECT_EQ(data, (Bytes{0x00, 0x00, 0xAA, 0x00}));

    EXPECT_TRUE(platform::failed(call(*control, request(1, kGet, 1), data))) << "wrong node";
    EXPECT_TRUE(
        platform::failed(call(*control, request(1, kGet, 2, "00000000-0000-0000-0000-000000000001"), data)))
        << "another property set";
    Bytes shortRequest = request(1, kGet, 2);
    // Cut to 24 bytes, the request loses its node id at offset 24 and is refused.
    shortRequest.resize(24);
    EXPECT_TRUE(platform::failed(call(*control, shortRequest, data)));
    // Only the set and the get count as transfers. The set-support queries and the refused calls
    // add nothing.
    EXPECT_EQ(World::global().camera(0).counters().transfers, 2u)
        << "refused requests never reach the camera";
}

TEST_F(SimulatedHost, CameraWithoutVendorNodeStillAnswersOnItsUnitNumber) {
    CameraConfig config;
    config.devSpecificNode = false;
    World::global().attach(config);
    const auto list = monikers();
    ASSERT_EQ(list.size(), 1u);
    std::unique_ptr<platform::CaptureFilter> filter;
    ASSERT_EQ(list[0]->bindToObject(filter), platform::kOk);
    std::unique_ptr<platform::TopologyInfo> topology;
    ASSERT_EQ(filter->queryTopologyInfo(topology), platform::kOk);
    std::uint32_t count = 0;
    ASSERT_EQ(topology->nodeCount(count), platform::kOk);
    for (std::uint32_t i = 0; i < count; ++i) {
        platform::Guid type;
        ASSERT_EQ(topology->nodeType(i, type), platform::kOk);
        EXPECT_NE(type, platform::kNodeTypeDevSpecific) << "node " << i;
    }

    std::unique_ptr<platform::KsControl> control;
    // Without a vendor node, the filter's own KsControl takes requests. Node 1 is refused, and
    // node 2 answers into a 12-byte buffer.
    ASSERT_EQ(filter->queryKsControl(control), platform::kOk);
    Bytes data(4, 0x00);
    EXPECT_TRUE(platform::failed(call(*control, request(5, kGet, 1), data)));
    data.assign(12, 0x00);
    EXPECT_EQ(call(*control, request(5, kGet, 2), data), platform::kOk);
    EXPECT_EQ(data[1], 0x90);
}

TEST_F(SimulatedHost, UnpluggedCameraLeavesTheDeviceList) {
    World::global().attach(CameraConfig{});
    // unplugAtTransfer = 1 makes the first transfer unplug the second camera and fail.
    World::global().attach(CameraConfig{}).faults().unplugAtTransfer = 1;
    auto list = monikers();
    ASSERT_EQ(list.size(), 2u);
    auto control = nodeControl(*list[1], 2);
    Bytes data(12, 0x00);
    EXPECT_TRUE(platform::failed(call(*control, request(5, kGet, 2), data)));
    EXPECT_FALSE(World::global().camera(1).plugged());

    // The unplugged camera drops out of a fresh listing. Its old moniker no longer binds, and its
    // old control keeps failing.
    EXPECT_EQ(monikers().size(), 1u);
    std::unique_ptr<platform::CaptureFilter> filter;
    EXPECT_TRUE(platform::failed(list[1]->bindToObject(filter)));
    EXPECT_TRUE(platform::failed(call(*control, request(5, kGet, 2), data)));

    // The last camera gone: the category is empty (S_FALSE, no enumerator).
    World::global().camera(0).unplug();
    // With no camera left, monikers() takes its kFalse path and returns an empty list.
    EXPECT_TRUE(monikers().empty());
}

TEST_F(SimulatedHost, DetachedCameraFailsLikeAnUnpluggedOne) {
    World::global().attach(CameraConfig{});
    auto list = monikers();
    auto control = nodeControl(*list[0], 2);
    // clear() detaches the camera while the moniker and control obtained earlier still exist. Both
    // now fail instead of reaching a camera.
    World::global().clear();
    Bytes data(12, 0x00);
    EXPECT_TRUE(platform::failed(call(*control, request(5, kGet, 2), data)));
    std::unique_ptr<platform::PropertyBag> bag;
    EXPECT_TRUE(platform::failed(list[0]->bindToStorage(bag)));
}

TEST_F(SimulatedHost, SleepAdvancesTheVirtualClock) {
    const std::uint64_t before = World::global().clock().nowUs();
    // sleep takes milliseconds and only advances the virtual clock, so 1500 ms becomes 1,500,000
    // µs.
    platform::host().sleep(1500);
    EXPECT_EQ(World::global().clock().nowUs(), before + 1'500'000);
}

} // namespace
