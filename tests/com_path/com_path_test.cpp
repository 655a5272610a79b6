// flashcore on the real Windows capture stack under Wine: our test capture filters (camfilter.dll) are
// registered in the video input category, one with a "DevicePath" and one without, as software cameras are.
// Wine's system device enumerator lists them, their property bags are Wine's, BindToObject creates them
// through COM, and the unchanged platform/win32 code opens, identifies and burns the virtual cameras behind
// them. The registration is removed again after every test, as the other Windows tests expect an empty
// category.
#include "camsim/image_builder.h"
#include "camsim/world.h"
#include "capture_filter_server.h"
#include "flashcore.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::wstring kInstances = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\";

bool setString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const bool done = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return done;
}

std::wstring wide(const std::u16string& text) {
    return {text.begin(), text.end()};
}

class CapturePath : public ::testing::Test {
  protected:
    camsim::World& world = camsim::World::global();
    camsim::Camera* withPath = nullptr;
    camsim::Camera* withoutPath = nullptr;

    void SetUp() override {
        world.clear();
        // Filter class 0 reaches camera 0, class 1 camera 1.
        camsim::CameraConfig software;
        software.friendlyName = u"Software Camera";
        withoutPath = &world.attach(software);
        camsim::CameraConfig usb;
        usb.firmware = camsim::buildImage({});
        withPath = &world.attach(usb);

        wchar_t server[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"camfilter.dll"), server, MAX_PATH), 0u);
        for (const CaptureFilterClass& filter : kCaptureFilterClasses) {
            const std::wstring classKey = std::wstring(L"CLSID\\") + filter.text + L"\\InprocServer32";
            ASSERT_TRUE(setString(HKEY_CLASSES_ROOT, classKey, nullptr, server));
            ASSERT_TRUE(setString(HKEY_CLASSES_ROOT, classKey, L"ThreadingModel", L"Both"));
            const std::wstring instance = kInstances + filter.text;
            ASSERT_TRUE(setString(HKEY_CLASSES_ROOT, instance, L"CLSID", filter.text));
        }
        ASSERT_TRUE(setString(HKEY_CLASSES_ROOT, kInstances + kCaptureFilterClasses[0].text, L"FriendlyName",
                              L"Software Camera"));
        const std::wstring usbInstance = kInstances + kCaptureFilterClasses[1].text;
        ASSERT_TRUE(setString(HKEY_CLASSES_ROOT, usbInstance, L"FriendlyName", L"USB Camera"));
        ASSERT_TRUE(setString(HKEY_CLASSES_ROOT, usbInstance, L"DevicePath", wide(withPath->devicePath())));
        IsUseFilterDriver(true);
        EnableModeXU6(false);
    }

    void TearDown() override {
        for (const CaptureFilterClass& filter : kCaptureFilterClasses) {
            RegDeleteTreeW(HKEY_CLASSES_ROOT, (kInstances + filter.text).c_str());
            RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + filter.text).c_str());
        }
        world.clear();
    }

    // After a close the library holds no filter, and the thread is in no apartment it entered: the
    // multithreaded apartment is still free to join.
    static void expectEverythingReleased() {
        EXPECT_EQ(captureFilterObjects(), 0) << "capture filters or controls still held";
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_TRUE(hr == S_OK) << "CoInitializeEx answered " << std::hex << hr;
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

TEST_F(CapturePath, ListsOnlyTheDeviceWithAPath) {
    std::vector<fw_wchar> paths(4 * 260);
    int count = 0;
    ASSERT_TRUE(GetDeviceList(paths.data(), 4, 260, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::wstring(paths.data()), wide(withPath->devicePath()));
    expectEverythingReleased();
}

TEST_F(CapturePath, OpensIdentifiesBurnsAndErasesByPath) {
    const std::wstring path = wide(withPath->devicePath());
    ASSERT_EQ(Initialize_DriverInterface2(path.c_str(), static_cast<int>(path.size()), 0, false), 2);
    char signature[8] = {};
    ASSERT_TRUE(GetRomVersion(signature));
    EXPECT_TRUE(std::equal(signature, signature + 8, withPath->romSignature().begin()));
    EXPECT_GE(GetFlashType(), 0);

    camsim::ImageDescription description;
    description.version = "2.0.0";
    std::vector<unsigned char> image = camsim::buildImage(description);
    const std::string serial = "COM-0007";
    fw_ulong protectedOut = 0;
    ASSERT_TRUE(BurnBinFileAndStringToDevice(image.data(), static_cast<fw_ulong>(image.size()),
                                             serial.c_str(), static_cast<fw_ulong>(serial.size()), 1,
                                             &protectedOut));
    EXPECT_EQ(protectedOut, 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), withPath->flash().contents().begin()));
    char text[32] = {};
    ASSERT_TRUE(ReadSerialNumberFromDevice(text, sizeof text - 1, 1));
    EXPECT_EQ(std::string(text), serial);
    EXPECT_FALSE(QUELT_IsFWEmpty());

    ASSERT_TRUE(EraseDeviceFW());
    EXPECT_TRUE(std::all_of(withPath->flash().contents().begin(), withPath->flash().contents().end(),
                            [](std::uint8_t byte) { return byte == 0xFF; }));
    EXPECT_TRUE(QUELT_IsFWEmpty());
    EXPECT_TRUE(UnInitialize_DriverInterface());
    expectEverythingReleased();
}

// The device without a path is never chosen: the open by index reaches the camera with a path, and with
// that camera unplugged no device answers, by index or by its path.
TEST_F(CapturePath, OpensByIndexOnlyTheDeviceWithAPath) {
    ASSERT_EQ(Initialize_DriverInterface(0, false), 2);
    ASSERT_TRUE(ProcWriteToASIC(0x1300, 0x3C));
    EXPECT_EQ(withPath->peekRegister(0x1300), 0x3C);
    EXPECT_EQ(withoutPath->peekRegister(0x1300), 0x00);
    EXPECT_TRUE(UnInitialize_DriverInterface());
    expectEverythingReleased();

    withPath->unplug();
    EXPECT_EQ(Initialize_DriverInterface(0, false), -2);
    expectEverythingReleased();
    const std::wstring path = wide(withPath->devicePath());
    EXPECT_EQ(Initialize_DriverInterface2(path.c_str(), static_cast<int>(path.size()), 0, false), -1);
    expectEverythingReleased();
    EXPECT_EQ(withoutPath->counters().propertyCalls(), 0u) << "the device without a path was probed";
}

} // namespace
