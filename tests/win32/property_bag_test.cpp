// Property bags of video capture devices on the real Windows side of the seam. Two devices are registered in
// the video capture category for the test, one of them without a "DevicePath", as software cameras are; the
// category is emptied again afterwards, as the other Windows tests expect it.
#include "platform/host.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// Parent key of the category's registered instances; each subkey named by a device's key is one
// device the system enumerator lists.
const wchar_t kInstances[] = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance";

// One registered device; `key` is used both as its subkey name and as its CLSID value.
struct Device {
    const wchar_t* key;
    const wchar_t* friendlyName;
    const wchar_t* devicePath; // null: the device has none
};

const Device kDevices[] = {
    {L"{6E1C0B6A-1F0E-4B52-9C1D-0A8F2B7E4D01}", L"Camera With Path",
     L"\\\\?\\usb#vid_fff0&pid_0001&mi_00#7&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"},
    {L"{6E1C0B6A-1F0E-4B52-9C1D-0A8F2B7E4D02}", L"Software Camera", nullptr},
};

// The REG_SZ size counts the terminator: "Camera With Path" is 16 characters, so 17 units of
// 2-byte wchar_t give 34 bytes.
bool setString(HKEY key, const wchar_t* name, const wchar_t* value) {
    const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
}

// Deletion failures are ignored, so this works whether or not the keys exist; it runs both before
// and after each test.
void removeDevices() {
    for (const Device& device : kDevices)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(kInstances) + L"\\" + device.key).c_str());
}

// Widens unit by unit into char16_t, which holds for these ASCII names.
std::u16string u16(const wchar_t* text) {
    const std::wstring wide(text);
    return {wide.begin(), wide.end()};
}

class WindowsPropertyBag : public testing::Test {
  protected:
    void SetUp() override {
        // Clears keys left by an earlier interrupted run before creating them again.
        removeDevices();
        for (const Device& device : kDevices) {
            HKEY key = nullptr;
            const std::wstring path = std::wstring(kInstances) + L"\\" + device.key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                      &key, nullptr),
                      ERROR_SUCCESS);
            // DevicePath is written only when the device has one; the && chain stops at the first
            // failed write.
            const bool written = setString(key, L"FriendlyName", device.friendlyName) &&
                                 setString(key, L"CLSID", device.key) &&
                                 (!device.devicePath || setString(key, L"DevicePath", device.devicePath));
            // The key is closed before the assert, because a failing ASSERT returns from SetUp.
            RegCloseKey(key);
            ASSERT_TRUE(written);
        }
    }
    void TearDown() override { removeDevices(); }
};

TEST_F(WindowsPropertyBag, MissingValueFailsAndLeavesTheResultAlone) {
    platform::Host& host = platform::host();
    const platform::HResult com = host.coInitialize();
    ASSERT_FALSE(platform::failed(com));
    {
        // The enumerators live in this inner scope so they are released before coUninitialize.
        std::unique_ptr<platform::DeviceEnumerator> devices;
        ASSERT_EQ(host.createDeviceEnumerator(devices), platform::kOk);
        std::unique_ptr<platform::MonikerEnumerator> monikers;
        ASSERT_EQ(devices->createVideoInputEnumerator(monikers), platform::kOk);
        ASSERT_TRUE(monikers);
        monikers->reset();

        // Friendly name -> device path read, per registered device.
        std::map<std::u16string, std::u16string> seen;
        std::unique_ptr<platform::DeviceMoniker> moniker;
        // Each kOk result with a moniker is one device; any other result or a null moniker ends
        // the walk.
        while (monikers->next(moniker) == platform::kOk && moniker) {
            std::unique_ptr<platform::PropertyBag> bag;
            ASSERT_EQ(moniker->bindToStorage(bag), platform::kOk);
            std::u16string name;
            ASSERT_EQ(bag->readString(u"FriendlyName", name), platform::kOk);
            std::u16string path = u"untouched";
            const platform::HResult read = bag->readString(u"DevicePath", path);
            // A failed read must leave the sentinel in place and a successful one must replace it.
            EXPECT_EQ(platform::failed(read), path == u"untouched") << std::hex << read;
            std::u16string other = u"untouched";
            EXPECT_TRUE(platform::failed(bag->readString(u"NoSuchValue", other)));
            EXPECT_EQ(other, u"untouched");
            seen[name] = path;
        }
        // Only the two registered devices are expected, because the category is otherwise empty;
        // the pathless device keeps its sentinel.
        const std::map<std::u16string, std::u16string> expected{
            {u16(kDevices[0].friendlyName), u16(kDevices[0].devicePath)},
            {u16(kDevices[1].friendlyName), u"untouched"},
        };
        EXPECT_EQ(seen, expected);
    }
    host.coUninitialize();
}

} // namespace
