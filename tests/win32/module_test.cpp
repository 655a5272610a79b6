// Dynamic loading on the real Windows side of the seam, and flashkit over it: flashcore.dll is found beside
// the program by the default search order, bound by name and unloaded again after every flashkit call.
#include "flashkit.h"
#include "platform/module.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(WindowsModules, LoadBindAndFree) {
    platform::ModuleLoader& modules = platform::modules();
    EXPECT_EQ(modules.loadLibrary(u"no-such-library.dll"), nullptr);
    platform::Module flashcore = modules.loadLibrary(u"flashcore.dll");
    ASSERT_NE(flashcore, nullptr);
    EXPECT_NE(modules.getProcAddress(flashcore, "GetISPDevList"), nullptr);
    EXPECT_NE(modules.getProcAddress(flashcore, "ProcWriteToSensor"), nullptr);
    EXPECT_EQ(modules.getProcAddress(flashcore, "NoSuchExport"), nullptr);
    EXPECT_TRUE(modules.freeLibrary(flashcore));
}

TEST(WindowsModules, FlashkitUnloadsFlashcoreAfterEveryCall) {
    ASSERT_EQ(GetModuleHandleW(L"flashcore.dll"), nullptr);
    EXPECT_EQ(EnableXU6(2), 2);
    unsigned short vid = 0;
    // No camera in Wine's capture category: the open fails, and flashcore is gone again.
    EXPECT_EQ(GetVIDFromDevice(&vid, 0), 0);
    EXPECT_EQ(GetModuleHandleW(L"flashcore.dll"), nullptr);
    fw_wchar list[24 * 260];
    int32_t count = -1;
    EXPECT_EQ(GetDeviceList(list, &count), 0);
    EXPECT_EQ(count, 0) << "flashcore's GetDeviceList ran and listed nothing";
    EXPECT_EQ(GetModuleHandleW(L"flashcore.dll"), nullptr);
}

} // namespace
