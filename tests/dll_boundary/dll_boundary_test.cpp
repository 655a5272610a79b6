// A host program over the DLLs as shipped: it loads flashkit.dll by name (which loads flashcore.dll with
// LoadLibraryW, which imports usbgate.dll) and binds flashcore's slot overloads by their decorated names, as
// a program built with the Windows compiler does. camsim.dll sits behind the libraries' platform seam; the
// test builds its cameras through camsim's own interface.
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashkit.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A DLL loaded for the life of the object, its exports bound by name.
class Library {
  public:
    explicit Library(const wchar_t* name) : module_(LoadLibraryW(name)) {}
    ~Library() {
        if (module_) FreeLibrary(module_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool loaded() const { return module_ != nullptr; }
    template <typename Fn> Fn* bind(const char* name) const {
        return reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

  private:
    HMODULE module_;
};

#define BIND(library, name) (library).bind<decltype(::name)>(#name)

bool isLoaded(const wchar_t* name) {
    return GetModuleHandleW(name) != nullptr;
}

class DllBoundary : public ::testing::Test {
  protected:
    camsim::World& world = camsim::World::global();

    void SetUp() override { world.clear(); }
    void TearDown() override { world.clear(); }

    // A T465M camera on map B holding an image with the given serial number and version.
    static camsim::CameraConfig camera(const std::string& serial, const std::string& version,
                                       int filterInstance) {
        camsim::ImageDescription image;
        image.serialNumber = serial;
        image.version = version;
        camsim::CameraConfig config;
        config.firmware = camsim::buildImage(image);
        config.filterInstance = filterInstance;
        return config;
    }
};

// How flashkit reaches the camera: the extension unit in 8-byte or XU6 block mode, or the filter driver.
struct Transport {
    const char* name;
    int filterInstance;
    bool xu6;
};

void PrintTo(const Transport& transport, std::ostream* out) {
    *out << transport.name;
}

// Burn with a serial number, compare, read the strings and erase: each a flashkit call that loads flashcore,
// opens the camera, does its task, closes and unloads flashcore again. The filter-driver camera's register
// and memory traffic goes through usbgate.dll.
class FlashkitTasks : public DllBoundary, public ::testing::WithParamInterface<Transport> {};

TEST_P(FlashkitTasks, BurnCompareReadAndErase) {
    camsim::Camera& cam = world.attach(camera("SN000001", "1.0.0", GetParam().filterInstance));
    camsim::ImageDescription description;
    description.version = "2.0.0";
    std::vector<unsigned char> image = camsim::buildImage(description);
    const fw_ulong length = static_cast<fw_ulong>(image.size());

    Library flashkit(L"flashkit.dll");
    ASSERT_TRUE(flashkit.loaded());
    ASSERT_FALSE(isLoaded(L"flashcore.dll"));
    auto* getDeviceList = BIND(flashkit, GetDeviceList);
    auto* setDeviceId = BIND(flashkit, SetDeviceId);
    auto* burn = BIND(flashkit, BurnBinFileAndStringToDevice);
    auto* sameImage = BIND(flashkit, IsBinFileSameWithDeviceFW);
    auto* sameSerial = BIND(flashkit, IsSerialNumberSameWithDevice);
    auto* readString = BIND(flashkit, ReadSerialNumberFromDevice);
    auto* erase = BIND(flashkit, EraseDeviceFW);
    auto* enableXu6 = BIND(flashkit, EnableXU6);
    ASSERT_TRUE(getDeviceList && setDeviceId && burn && sameImage && sameSerial && readString && erase &&
                enableXu6);
    enableXu6(GetParam().xu6);

    std::vector<fw_wchar> list(24 * 260);
    int32_t count = 0;
    ASSERT_EQ(getDeviceList(list.data(), &count), 1);
    ASSERT_EQ(count, 1);
    const std::u16string path = cam.devicePath();
    EXPECT_EQ(std::wstring(list.data()), std::wstring(path.begin(), path.end()));
    setDeviceId(list.data());
    EXPECT_FALSE(isLoaded(L"flashcore.dll"));

    // The camera still holds the old image: the comparison says so before the burn.
    EXPECT_EQ(sameImage(image.data(), length, 1, 0), 0);

    const std::string serial = "E2E-0042";
    fw_ulong status = 0;
    ASSERT_EQ(
        burn(image.data(), length, serial.c_str(), static_cast<int32_t>(serial.size()), 1, 0, 0, 0, &status),
        1);
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(isLoaded(L"flashcore.dll"));
    // The image was stamped in place and burnt as it now is; the reset made the camera report it.
    ASSERT_GE(cam.flash().contents().size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), cam.flash().contents().begin()));
    EXPECT_EQ(cam.identity().strings[2], std::u16string(serial.begin(), serial.end()));

    EXPECT_EQ(sameImage(image.data(), length, 1, 0), 1);
    EXPECT_EQ(sameSerial(image.data(), length, 1, 0), 1);
    char text[32] = {};
    ASSERT_EQ(readString(text, 31, 1, 0), 1);
    EXPECT_EQ(std::string(text), serial);
    ASSERT_EQ(readString(text, 31, 0, 0), 1);
    EXPECT_EQ(std::string(text), description.manufacturer);

    status = 0;
    ASSERT_EQ(erase(0, &status), 1);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(std::all_of(cam.flash().contents().begin(), cam.flash().contents().end(),
                            [](std::uint8_t byte) { return byte == 0xFF; }));
    EXPECT_EQ(sameImage(image.data(), length, 1, 0), 0);
    EXPECT_FALSE(isLoaded(L"flashcore.dll"));
    if (GetParam().filterInstance != 0) {
        EXPECT_GT(cam.counters().filterRequests, 0u) << "usbgate carried no request";
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, FlashkitTasks,
                         ::testing::Values(Transport{"ExtensionUnit", 0, false},
                                           Transport{"Xu6Block", 0, true},
                                           Transport{"FilterDriver", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// flashcore's slot overloads, as a host program declares them.
using OpenSlot = int(int slot, int waitMs, bool skipProtectCheck);
using CloseSlot = bool(int slot);
using WriteRegister = bool(int slot, unsigned short reg, unsigned char value);
using ReadRegister = bool(int slot, unsigned short reg, unsigned char* value);
using RomVersion = bool(int slot, char* signature);
using MemoryRequest = bool(int slot, unsigned char command, unsigned int address, unsigned char* buffer,
                           unsigned long length);
using FlashType = int(int slot);

// The camera opened on slots 0 and 3 (the open of a further slot identifies the flash through slot 0): the
// overloads act on the slot they name, and a slot never opened or closed again refuses.
TEST_F(DllBoundary, SlotOverloadsBoundByDecoratedNames) {
    camsim::Camera& cam = world.attach(camera("SN-SLOT-3", "1.0.0", 0));
    Library flashcore(L"flashcore.dll");
    ASSERT_TRUE(flashcore.loaded());
    ASSERT_TRUE(isLoaded(L"usbgate.dll")) << "flashcore imports usbgate";
    auto* open = flashcore.bind<OpenSlot>("?Initialize_DriverInterface@@YAHHH_N@Z");
    auto* close = flashcore.bind<CloseSlot>("?UnInitialize_DriverInterface@@YA_NH@Z");
    auto* writeRegister = flashcore.bind<WriteRegister>("?ProcWriteToASIC@@YA_NHGE@Z");
    auto* readRegister = flashcore.bind<ReadRegister>("?ProcReadFromASIC@@YA_NHGPAE@Z");
    auto* romVersion = flashcore.bind<RomVersion>("?GetRomVersion@@YA_NHPAD@Z");
    auto* request = flashcore.bind<MemoryRequest>("?ReqToDriver@@YA_NHEIPAEK@Z");
    auto* flashType = flashcore.bind<FlashType>("?GetFlashType@@YAHH@Z");
    ASSERT_TRUE(open && close && writeRegister && readRegister && romVersion && request && flashType);

    constexpr int kSlot = 3;
    ASSERT_EQ(open(0, 0, false), 2) << "opened on the extension unit";
    ASSERT_EQ(open(kSlot, 0, false), 2);
    char signature[8] = {};
    ASSERT_TRUE(romVersion(kSlot, signature));
    EXPECT_TRUE(std::equal(signature, signature + 8, cam.romSignature().begin()));
    EXPECT_GE(flashType(kSlot), 0);

    constexpr unsigned short kScratch = 0x1300;
    ASSERT_TRUE(writeRegister(kSlot, kScratch, 0xA5));
    EXPECT_EQ(cam.peekRegister(kScratch), 0xA5);
    cam.pokeRegister(kScratch, 0x5A);
    unsigned char read = 0;
    ASSERT_TRUE(readRegister(kSlot, kScratch, &read));
    EXPECT_EQ(read, 0x5A);
    // Command 7 reads the flash: the version block of the camera's image.
    unsigned char version[16] = {};
    ASSERT_TRUE(request(kSlot, 7, 0x0148, version, sizeof version));
    EXPECT_TRUE(std::equal(version, version + sizeof version, cam.flash().contents().begin() + 0x0148));

    constexpr int kNeverOpened = 5;
    EXPECT_FALSE(readRegister(kNeverOpened, kScratch, &read));
    EXPECT_EQ(flashType(kNeverOpened), -1);
    EXPECT_FALSE(close(kNeverOpened));

    ASSERT_TRUE(close(kSlot));
    EXPECT_FALSE(readRegister(kSlot, kScratch, &read));
    EXPECT_EQ(flashType(kSlot), -1);
    EXPECT_FALSE(close(kSlot));
    EXPECT_TRUE(close(0));
}

} // namespace
