// Interrupt registration and the 100 ms polling thread, on the virtual clock.
#include "fixture.h"

namespace fwtest {
namespace {

class InterruptTest : public GateTest {
  protected:
    platform::Host& os = platform::host();

    fw_handle openCamera(int instance, camsim::Camera*& camera) {
        // The port equals the instance, so each camera opened here sits on its own port.
        camera = &attach(instance, {instance});
        int count = 0, result = 0;
        auto list = enumerate(24, count, result);
        // Opens the record whose instance matches, since several cameras may be attached; none
        // matching gives kInvalid.
        for (int i = 0; i < count; ++i)
            if (list[static_cast<std::size_t>(i)].instance == instance)
                return open(list[static_cast<std::size_t>(i)]);
        return kInvalid;
    }
    fw_handle newEvent() { return asHandle(os.createEvent(false, false)); }
    // The interrupt polls a camera received.
    static std::size_t polls(camsim::Camera* camera) {
        std::size_t n = 0;
        // Every filter request with this control code counts as one interrupt poll.
        for (const auto& r : camera->filterLog())
            n += r.code == 0x220030;
        return n;
    }
    std::vector<std::uint64_t> signals(fw_handle event) {
        // The virtual clock times, in microseconds, at which the kernel saw the event signalled.
        return world.kernel().signalTimesUs(reinterpret_cast<platform::Handle>(event));
    }
};

TEST_F(InterruptTest, SlotZeroIsPolledEvery100msAndSignalledPerInterrupt) {
    camsim::Camera* camera = nullptr;
    const fw_handle h = openCamera(1, camera);
    const fw_handle event = newEvent();
    // Ten interrupts are queued before registration, so every poll finds one waiting until they
    // are used up.
    for (int i = 0; i < 10; ++i)
        camera->raiseInterrupt(1);
    const std::uint64_t start = world.clock().nowUs();
    ASSERT_EQ(USBSetInterruptEventHandle(h, event), 1);
    os.sleep(350);
    const auto times = signals(event);
    // Polls at 0, 101, 202 and 303 ms: each cycle is the request (1 ms bus time) and a 100 ms sleep.
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i] - start, i * 101000 + 1000) << i;
    // A zero timeout shows the event is still signalled, since nothing has waited on it.
    EXPECT_EQ(os.waitForSingleObject(reinterpret_cast<platform::Handle>(event), 0),
              platform::WaitResult::Signalled);

    // No interrupt waiting: the polls fail and nothing is signalled.
    while (polls(camera) < 100 && signals(event).size() < 10)
        os.sleep(100);
    // Each of the ten interrupts gave exactly one signal, and the failed polls after them gave
    // none.
    EXPECT_EQ(signals(event).size(), 10u) << "one signal per interrupt, at most one per cycle";
}

TEST_F(InterruptTest, RegistrationRules) {
    camsim::Camera* a = nullptr;
    camsim::Camera* b = nullptr;
    const fw_handle ha = openCamera(1, a);
    const fw_handle hb = openCamera(2, b);
    const fw_handle ea = newEvent();
    const fw_handle eb = newEvent();
    // A null event and an invalid device are both answered with 1, but neither starts a thread.
    EXPECT_EQ(USBSetInterruptEventHandle(ha, nullptr), 1) << "a null event";
    EXPECT_EQ(USBSetInterruptEventHandle(kInvalid, ea), 1) << "an invalid device";
    EXPECT_EQ(world.kernel().liveThreads(), 0) << "nothing registered";
    EXPECT_EQ(USBSetInterruptEventHandle(ha, ea), 1);
    // Registering the same event for a second device is also answered with 1.
    EXPECT_EQ(USBSetInterruptEventHandle(hb, ea), 1) << "the same event twice";
    EXPECT_EQ(USBSetInterruptEventHandle(hb, eb), 1) << "slot 1: recorded, never polled";
    // One polling thread serves all registrations.
    EXPECT_EQ(world.kernel().liveThreads(), 1);
    b->raiseInterrupt(1);
    a->raiseInterrupt(2);
    os.sleep(300);
    // Only a's interrupt is signalled; b's is never fetched because slot 1 is not polled.
    EXPECT_EQ(signals(ea).size(), 1u);
    EXPECT_TRUE(signals(eb).empty());
    EXPECT_EQ(polls(b), 0u) << "slot 1's device is never polled";
}

TEST_F(InterruptTest, AnyCloseStopsThePolling) {
    camsim::Camera* a = nullptr;
    camsim::Camera* b = nullptr;
    const fw_handle ha = openCamera(1, a);
    openCamera(2, b);
    ASSERT_EQ(USBSetInterruptEventHandle(ha, newEvent()), 1);
    os.sleep(250);
    // Polls at 0, 101 and 202 ms fall inside the 250 ms sleep.
    EXPECT_EQ(polls(a), 3u);
    // Closing even the invalid handle stops the polling thread.
    EXPECT_NE(USBCloseDevice(kInvalid), 0);
    os.sleep(500);
    EXPECT_EQ(world.kernel().liveThreads(), 0) << "the thread ended at its next test of the run flag";
    EXPECT_EQ(polls(a), 3u) << "no poll after the close";
}

TEST_F(InterruptTest, CloseFreesTheSlotAndTheNextSessionIsPolledAgain) {
    camsim::Camera* camera = nullptr;
    fw_handle h = openCamera(3, camera);
    ASSERT_EQ(USBSetInterruptEventHandle(h, newEvent()), 1);
    os.sleep(150);
    // Removed from the fixture's list so TearDown does not close it again.
    forget(h);
    const std::uint64_t closing = world.clock().nowUs();
    EXPECT_EQ(USBCloseDevice(h), 1);
    EXPECT_EQ(world.kernel().liveThreads(), 0) << "the close waited for the thread";
    // The close waits at most one polling cycle plus a margin: 400 ms on the virtual clock.
    EXPECT_LE(world.clock().nowUs() - closing, 400000u);

    // A second session of the same camera: it takes slot 0 again and is polled.
    int count = 0, result = 0;
    auto list = enumerate(24, count, result);
    ASSERT_EQ(count, 1);
    h = open(list[0]);
    const fw_handle event = newEvent();
    ASSERT_EQ(USBSetInterruptEventHandle(h, event), 1);
    // A camera interrupt raised after the new registration is signalled within the next 150 ms.
    camera->raiseInterrupt(9);
    os.sleep(150);
    EXPECT_EQ(signals(event).size(), 1u);
}

TEST_F(InterruptTest, ThreadOrEventThatCannotBeCreatedFailsTheRegistration) {
    camsim::Camera* camera = nullptr;
    const fw_handle h = openCamera(1, camera);
    world.hostFaults().failCreateThread = true;
    // A thread that cannot be created makes the registration return 0 and leaves no thread.
    EXPECT_EQ(USBSetInterruptEventHandle(h, newEvent()), 0);
    EXPECT_EQ(world.kernel().liveThreads(), 0);
    world.hostFaults().failCreateThread = false;
    // The slot stays recorded, so the close of its handle frees it; then the event fails.
    forget(h);
    // Closing the handle frees the slot left recorded by the failed registration, so a new session
    // can register.
    USBCloseDevice(h);
    const fw_handle again = openCamera(1, camera);
    // With event creation failing, the registration returns 0.
    world.hostFaults().failCreateEvent = true;
    const fw_handle event = asHandle(world.kernel().createEvent(false, false));
    EXPECT_EQ(USBSetInterruptEventHandle(again, event), 0);
    world.hostFaults().failCreateEvent = false;
}

} // namespace
} // namespace fwtest
