// Kernel objects by handle on the real Windows side of the seam, and usbgate on a system without the filter
// driver (Wine registers none of its interface classes).
#include "platform/host.h"
#include "usbgate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Shared with the started thread; `runs` is atomic because that thread writes it while the test
// reads it.
struct Started {
    platform::Handle event = platform::kNullHandle;
    std::atomic<int> runs{0};
};

// The count goes up before the event is set, so once a waiter sees the event the count already
// reads 1.
void markStarted(void* argument) {
    auto* started = static_cast<Started*>(argument);
    ++started->runs;
    platform::host().setEvent(started->event);
}

TEST(WindowsKernel, ThreadSignalsAnEventAndEndsSignalled) {
    platform::Host& os = platform::host();
    Started started;
    // Created unsignalled and auto-reset, as the 0 ms timeout check and the final check show.
    started.event = os.createEvent(false, false);
    ASSERT_NE(started.event, platform::kNullHandle);
    EXPECT_EQ(os.waitForSingleObject(started.event, 0), platform::WaitResult::Timeout);
    const platform::Handle thread = os.createThread(markStarted, &started);
    ASSERT_NE(thread, platform::kNullHandle);
    EXPECT_EQ(os.waitForSingleObject(started.event, 5000), platform::WaitResult::Signalled);
    // A thread handle becomes signalled when its thread ends, so this wait also waits for
    // markStarted to return.
    EXPECT_EQ(os.waitForSingleObject(thread, 5000), platform::WaitResult::Signalled);
    EXPECT_EQ(started.runs, 1);
    // The earlier successful wait consumed the signal, so the auto-reset event reads unsignalled
    // again.
    EXPECT_EQ(os.waitForSingleObject(started.event, 0), platform::WaitResult::Timeout) << "auto-reset";
    EXPECT_TRUE(os.closeHandle(thread));
    EXPECT_TRUE(os.closeHandle(started.event));
}

TEST(WindowsKernel, CriticalSectionIsReentrantAndMissingFilesFail) {
    platform::Host& os = platform::host();
    auto section = os.createCriticalSection();
    section->enter();
    // The same thread enters twice; a non-reentrant lock would deadlock here, and each enter needs
    // its own leave.
    section->enter();
    section->leave();
    section->leave();
    // With no filter driver this device name cannot open: the result is the invalid handle, not
    // null, and a nonzero last error is left behind.
    EXPECT_EQ(os.openFile("\\\\.\\QueltBAPFilter_1", platform::kGenericRead | platform::kGenericWrite,
                          platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0),
              platform::kInvalidHandle);
    EXPECT_NE(os.lastError(), 0u);
}

TEST(WindowsUsbgate, NoFilterDriverMeansNoDevice) {
    std::vector<USBDeviceInfo> list(24);
    int32_t count = -1;
    EXPECT_EQ(USBEnumDevice(list.data(), 24, &count), 0);
    EXPECT_EQ(count, 0);
    fw_handle handle = nullptr;
    // Opening a zero record fails with 1 and still writes the -1 handle, which close and the
    // register transfer below must both refuse.
    EXPECT_EQ(USBOpenDevice(&handle, &list[0]), 1);
    EXPECT_EQ(handle, reinterpret_cast<fw_handle>(static_cast<intptr_t>(-1)));
    EXPECT_NE(USBCloseDevice(handle), 0);
    std::uint8_t data[253] = {};
    EXPECT_EQ(USBRegReadWrite(handle, 6, 0, 253, data), 0) << "refused before anything is sent";
}

} // namespace
