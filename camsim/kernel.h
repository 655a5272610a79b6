// The simulated host's kernel objects: handles of device files, events and threads, critical sections, and
// threads that run on the virtual clock. Only one thread runs at a time. A thread runs until it sleeps or
// waits; then the thread due first (the earliest wake time or a signalled object, ties in the order they
// blocked) runs next and the clock moves to its time. So a polling thread's cycles land at exact virtual
// times, and a test that sleeps 350 ms sees exactly the cycles those 350 ms hold, without waiting on the
// wall clock. The host program's own thread (the only thread of the program that may call the simulated
// host) takes part like any other.
#pragma once

#include "camsim/clock.h"
#include "platform/device_io.h"
#include "platform/handles.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace camsim {

class Kernel {
  public:
    explicit Kernel(VirtualClock& clock) : clock_(clock) {}
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Device files.
    platform::Handle addFile(std::unique_ptr<platform::DeviceFile> file);
    // The file behind a handle; null for another kind of object or a closed handle.
    platform::DeviceFile* file(platform::Handle handle);
    bool close(platform::Handle handle);

    platform::Handle createThread(platform::ThreadStart start, void* argument);
    platform::Handle createEvent(bool manualReset, bool initialState);
    bool setEvent(platform::Handle event);
    platform::WaitResult wait(platform::Handle object, std::uint32_t milliseconds);
    void sleep(std::uint32_t milliseconds);
    std::unique_ptr<platform::CriticalSection> createCriticalSection();

    // For tests: the virtual times (us) at which SetEvent was called on an event; the threads started and
    // not yet ended; the handles open.
    std::vector<std::uint64_t> signalTimesUs(platform::Handle event);
    int liveThreads();
    std::size_t openHandles();

    struct Object;
    struct Lock;
    void enter(Lock& lock);
    void leave(Lock& lock);

  private:
    // A thread as the scheduler sees it; id 0 is the host program's thread.
    struct Runner {
        bool blocked = false;
        std::optional<std::uint64_t> wakeUs;
        std::shared_ptr<Object> waitingOn;
        std::uint64_t order = 0;
        bool wokeBySignal = false;
    };

    platform::Handle add(std::shared_ptr<Object> object);
    // Blocks the calling thread until `wakeUs` or until `object` is signalled, whichever comes first; true
    // when the object woke it.
    bool block(std::unique_lock<std::mutex>& hold, std::optional<std::uint64_t> wakeUs,
               std::shared_ptr<Object> object);
    // Hands the turn to the thread due first and, when the caller still runs, waits for its own turn.
    void handOver(std::unique_lock<std::mutex>& hold);
    void finishThread(int id, const std::shared_ptr<Object>& object);

    VirtualClock& clock_;
    std::mutex mutex_;
    std::condition_variable turn_;
    std::map<platform::Handle, std::shared_ptr<Object>> handles_;
    platform::Handle nextHandle_ = 0x100;
    std::map<int, Runner> runners_;
    int running_ = 0;
    int nextThread_ = 1;
    std::uint64_t order_ = 0;
};

} // namespace camsim
