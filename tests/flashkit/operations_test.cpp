// flashkit's operations end to end: flashkit loads the real flashcore for every call and works on a virtual
// camera, which checks the result on its own terms (flash contents, what it reports to the host).
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "flashkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The sample firmware's long layout: parameter table at 0x5000, CRC block at 0x5D00.
constexpr std::size_t kSerialSlot = 0x5000 + 0xC0;
// kSerialSlot is 0x50C0 and kCrcWord is 0x5D14; the comparison table below flips bytes at these
// offsets.
constexpr std::size_t kCrcWord = 0x5D00 + 0x14;

// Each test attaches one simulated camera with a 128 KiB flash and builds the default sample
// image; flashkit then reaches that camera through the real flashcore.
class FlashkitOnCamera : public ::testing::Test {
  protected:
    camsim::World& world = camsim::World::global();
    camsim::Camera* camera = nullptr;
    Bytes image;

    void SetUp() override {
        world.clear();
        camsim::CameraConfig c;
        c.family = 13;
        c.registerMap = 'B';
        c.flash.manufacturer = 0xA1;
        c.flash.id1 = 0x31;
        c.flash.id2 = 0x11;
        c.flash.size = 0x20000;
        c.wpPin = 1;
        // attach returns the camera the tests inspect directly; selectCamera then points flashkit
        // at its device path.
        camera = &world.attach(c);
        selectCamera();
        EnableXU6(0);
        const auto built = camsim::buildImage({});
        image.assign(built.begin(), built.end());
    }
    void TearDown() override {
        // Nothing outlives a call: flashcore is unloaded and the camera closed.
        EXPECT_EQ(world.liveModules(), 0);
        EXPECT_EQ(world.comApartments(), 0);
        EXPECT_EQ(world.liveCaptureFilters(), 0);
        world.clear();
    }

    // The camera's device path names its USB ids, which change when it restarts with new firmware.
    void selectCamera() {
        const std::u16string path = camera->devicePath();
        SetDeviceId(reinterpret_cast<const fw_wchar*>(path.c_str()));
    }
    // Burns the sample image with the given serial as kind 1 and a patch register of 0, then
    // selects the camera again, because the burn's reset leaves it with a new device path.
    bool burnSerial(const char* serial) {
        fw_ulong status = 0;
        const bool burnt =
            BurnBinFileAndStringToDevice(image.data(), static_cast<fw_ulong>(image.size()), serial,
                                         static_cast<int32_t>(std::strlen(serial)), 1, 0, 0, 0, &status) == 1;
        selectCamera();
        return burnt;
    }
};

TEST_F(FlashkitOnCamera, BurnWithSerialCompareAndReadBack) {
    ASSERT_TRUE(burnSerial("SN-77"));
    // The flash must hold the image byte for byte.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), camera->flash().contents().begin()));
    EXPECT_EQ(camera->identity().strings[2], u"SN-77") << "the burn resets the camera";

    // After the burn, comparisons of kinds 0 and 1 agree with the device, and kind 3 is rejected.
    EXPECT_EQ(IsBinFileSameWithDeviceFW(image.data(), static_cast<fw_ulong>(image.size()), 1, 0), 1);
    EXPECT_EQ(IsSerialNumberSameWithDevice(image.data(), static_cast<fw_ulong>(image.size()), 1, 0), 1);
    EXPECT_EQ(IsSerialNumberSameWithDevice(image.data(), static_cast<fw_ulong>(image.size()), 0, 0), 1);
    EXPECT_EQ(IsSerialNumberSameWithDevice(image.data(), static_cast<fw_ulong>(image.size()), 3, 0), 0);

    char text[32] = {};
    ASSERT_EQ(ReadSerialNumberFromDevice(text, 31, 1, 0), 1);
    EXPECT_STREQ(text, "SN-77");
    std::memset(text, 0, sizeof text);
    ASSERT_EQ(ReadSerialNumberFromDevice(text, 31, 2, 0), 1);
    EXPECT_STREQ(text, "Camera Maker") << "kind 2 reads the manufacturer descriptor";
    // Kind 3 is refused for reading, just as it is for comparing.
    EXPECT_EQ(ReadSerialNumberFromDevice(text, 31, 3, 0), 0);

    // Another serial number in the image: the string comparison sees it, the image comparison skips its slot.
    Bytes other = image;
    camsim::ImageDescription d;
    d.serialNumber = "SN-78";
    const auto rebuilt = camsim::buildImage(d);
    other.assign(rebuilt.begin(), rebuilt.end());
    EXPECT_EQ(IsSerialNumberSameWithDevice(other.data(), static_cast<fw_ulong>(other.size()), 1, 0), 0);
    EXPECT_EQ(IsBinFileSameWithDeviceFW(other.data(), static_cast<fw_ulong>(other.size()), 1, 0), 1);
}

TEST_F(FlashkitOnCamera, ImageComparisonLengthsAndSkippedBytes) {
    ASSERT_TRUE(burnSerial("SN-77"));
    struct Case {
        const char* what;
        std::size_t length;
        std::size_t changed; // offset changed in the compared image; length = none
        unsigned short kind;
        unsigned char same;
    };
    const Case cases[] = {
        {"identical", 0x20000, 0x20000, 1, 1},
        {"a length of neither 64 nor 128 KiB", 0x18000, 0x18000, 1, 0},
        {"the last 4 KiB of 128 KiB", 0x20000, 0x1F000, 1, 1},
        {"the last 4 KiB of 64 KiB", 0x10000, 0xFFFF, 1, 1},
        {"below the last 4 KiB of 64 KiB", 0x10000, 0xEFFF, 1, 0},
        {"inside the serial-number slot", 0x20000, kSerialSlot + 5, 1, 1},
        {"the serial-number slot, comparing kind 0", 0x20000, kSerialSlot + 5, 0, 0},
        {"the table's CRC word, kind 1", 0x20000, kCrcWord + 1, 1, 1},
        {"the table's CRC word, kind 2", 0x20000, kCrcWord, 2, 0},
        {"the code", 0x20000, 0x1000, 1, 0},
        {"kind 3", 0x20000, 0x20000, 3, 0},
    };
    for (const Case& c : cases) {
        Bytes compared(image.begin(),
                       image.begin() + static_cast<std::ptrdiff_t>(std::min(c.length, image.size())));
        compared.resize(c.length, 0xFF);
        // Each compared image is the burnt one, cut or padded with 0xFF to the case's length, with
        // one byte flipped by XOR 0x5A; a changed offset equal to the length flips nothing. For
        // example, a 0x10000 image with its byte at 0xFFFF flipped still matches, but one flipped
        // at 0xEFFF does not.
        if (c.changed < c.length) compared[c.changed] ^= 0x5A;
        EXPECT_EQ(IsBinFileSameWithDeviceFW(compared.data(), static_cast<fw_ulong>(c.length), c.kind, 0),
                  c.same)
            << c.what;
    }
}

TEST_F(FlashkitOnCamera, EraseLeavesAnEmptyCameraThatReportsTheMakersId) {
    ASSERT_TRUE(burnSerial("SN-77"));
    fw_ulong status = 0;
    // As after a burn, the camera is selected again before the next call.
    ASSERT_EQ(EraseDeviceFW(0, &status), 1);
    selectCamera();
    const auto& flash = camera->flash().contents();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    unsigned short vid = 0;
    ASSERT_EQ(GetVIDFromDevice(&vid, 0), 1);
    // The erased camera reports 0xFFF0 as its vendor id, while the burnt image carries 0xFFF2.
    EXPECT_EQ(vid, 0xFFF0);
}

TEST_F(FlashkitOnCamera, IdentifiersVersionRegistersAndSensor) {
    ASSERT_TRUE(burnSerial("SN-77"));
    unsigned short value = 0;
    ASSERT_EQ(GetPIDFromDevice(&value, 0), 1);
    EXPECT_EQ(value, 0x0100);
    ASSERT_EQ(GetVIDFromBinFile(image.data(), static_cast<fw_ulong>(image.size()), &value, 0), 1);
    EXPECT_EQ(value, 0xFFF2);
    unsigned char version[25] = {};
    ASSERT_EQ(GetCodeVersionFromDevice(version, 0), 1);
    EXPECT_NE(std::string(reinterpret_cast<char*>(version)).find("1.0.0"), std::string::npos);

    ASSERT_EQ(ProcWriteToASIC(0x1090, 2, 0), 1);
    unsigned char reg = 0;
    // The read value is checked against the camera's own register rather than a constant.
    ASSERT_EQ(ProcReadFromASIC(0x05F0, &reg, 0), 1);
    EXPECT_EQ(reg, camera->peekRegister(0x05F0));

    ASSERT_EQ(ProcWriteToSensor(0x20, 0x3012, 2, 0x1234, 2, 0), 1);
    unsigned short sensorValue = 0;
    ASSERT_EQ(ProcReadFromSensor(0x20, 0x3012, 2, &sensorValue, 2, 0), 1);
    EXPECT_EQ(sensorValue, 0x1234);
    // A sensor read with a length of 0 fails.
    EXPECT_EQ(ProcReadFromSensor(0x20, 0x3012, 2, &sensorValue, 0, 0), 0);
}

TEST_F(FlashkitOnCamera, CameraBehindTheFilterDriverIsFoundByItsInstanceText) {
    camsim::CameraConfig c = camera->config();
    // The same configuration with filterInstance 3. The world is cleared and the camera attached
    // again before flashkit looks it up.
    c.filterInstance = 3;
    world.clear();
    camera = &world.attach(c);
    selectCamera();
    ASSERT_TRUE(burnSerial("SN-FILTER"));
    EXPECT_EQ(camera->identity().strings[2], u"SN-FILTER");
    EXPECT_GT(camera->counters().filterRequests, 0u) << "the burn went through the filter driver";
    EXPECT_EQ(IsBinFileSameWithDeviceFW(image.data(), static_cast<fw_ulong>(image.size()), 1, 0), 1);
}

TEST_F(FlashkitOnCamera, NoCameraNoSuccess) {
    world.clear();
    unsigned short value = 0;
    EXPECT_EQ(GetVIDFromDevice(&value, 0), 0);
    fw_wchar list[24 * 260];
    int32_t count = -1;
    EXPECT_EQ(GetDeviceList(list, &count), 0);
    // The failed listing still sets count, from -1 to 0.
    EXPECT_EQ(count, 0);
}

} // namespace
