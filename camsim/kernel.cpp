/*
 * Runs simulated threads one at a time on the virtual clock. Each call takes mutex_. A thread that
 * sleeps, waits or enters a held critical section records its wake time or awaited object in its
 * Runner and calls handOver, which picks the due runner, moves the clock there and sets running_;
 * only that thread passes its wait on turn_. Handles map to shared Objects, so a waiter or a
 * thread body keeps an object alive after its handle closes.
 */
#include "camsim/kernel.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace camsim {

namespace {

// The scheduler's name for the calling thread: 0 for the host program's thread.
thread_local int self = 0;

} // namespace

struct Kernel::Object {
    enum class Kind { File, Event, Thread, Lock };
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    std::unique_ptr<platform::DeviceFile> file;
    bool manualReset = false;
    bool signalled = false; // an event set, a thread ended, a lock free
    std::vector<std::uint64_t> signalTimesUs;
};

// owner is the holder's scheduler id (-1 free); depth counts its nested enters. The object starts
// signalled (free) and is never added to the handle table, so critical sections do not count in
// openHandles.
struct Kernel::Lock {
    std::shared_ptr<Object> object = [] {
        auto o = std::make_shared<Object>(Object::Kind::Lock);
        o->signalled = true;
        return o;
    }();
    int owner = -1;
    int depth = 0;
};

namespace {

class SimCriticalSection final : public platform::CriticalSection {
  public:
    explicit SimCriticalSection(Kernel& kernel) : kernel_(kernel) {}
    void enter() override { kernel_.enter(lock_); }
    void leave() override { kernel_.leave(lock_); }

  private:
    Kernel& kernel_;
    Kernel::Lock lock_;
};

} // namespace

// Callers hold mutex_. Handles step by 4 from nextHandle_'s start (0x100, 0x104, ...) and are
// never reused.
platform::Handle Kernel::add(std::shared_ptr<Object> object) {
    const platform::Handle handle = nextHandle_;
    nextHandle_ += 4;
    handles_[handle] = std::move(object);
    return handle;
}

platform::Handle Kernel::addFile(std::unique_ptr<platform::DeviceFile> file) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto object = std::make_shared<Object>(Object::Kind::File);
    object->file = std::move(file);
    return add(std::move(object));
}

platform::DeviceFile* Kernel::file(platform::Handle handle) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = handles_.find(handle);
    return it != handles_.end() && it->second->kind == Object::Kind::File ? it->second->file.get() : nullptr;
}

bool Kernel::close(platform::Handle handle) {
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return false;
        object = std::move(it->second);
        handles_.erase(it);
    }
    return true; // a device file closes as the last reference goes, outside the scheduler's lock
}

// The new runner is blocked and due now, with the next order number, so it starts at a later
// hand-over once no runner with an earlier due time or order comes first. createThread itself
// never hands over, and the body waits on turn_ before calling start.
platform::Handle Kernel::createThread(platform::ThreadStart start, void* argument) {
    std::unique_lock<std::mutex> hold(mutex_);
    const int id = nextThread_++;
    Runner& runner = runners_[id];
    runner.blocked = true;
    runner.wakeUs = clock_.nowUs();
    runner.order = ++order_;
    auto object = std::make_shared<Object>(Object::Kind::Thread);
    std::thread([this, id, start, argument, object] {
        self = id;
        {
            std::unique_lock<std::mutex> wait(mutex_);
            turn_.wait(wait, [&] { return running_ == id; });
        }
        start(argument);
        finishThread(id, object);
    }).detach();
    return add(std::move(object));
}

// The thread's object stays signalled, so later waits on its handle succeed at once. With its
// runner erased, handOver does not wait, and the OS thread returns.
void Kernel::finishThread(int id, const std::shared_ptr<Object>& object) {
    std::unique_lock<std::mutex> hold(mutex_);
    object->signalled = true;
    runners_.erase(id);
    handOver(hold);
}

platform::Handle Kernel::createEvent(bool manualReset, bool initialState) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto object = std::make_shared<Object>(Object::Kind::Event);
    object->manualReset = manualReset;
    object->signalled = initialState;
    return add(std::move(object));
}

// Only marks the event: a waiter becomes due at the current time but runs at the next hand-over,
// when the caller blocks.
bool Kernel::setEvent(platform::Handle event) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = handles_.find(event);
    if (it == handles_.end() || it->second->kind != Object::Kind::Event) return false;
    it->second->signalled = true;
    it->second->signalTimesUs.push_back(clock_.nowUs());
    return true;
}

// An already signalled object succeeds at once, consuming an auto-reset event; 0 ms only polls.
// E.g. 350 ms at 1000 us sets a wake time of 351000 us; kInfinite sets none, so only a signal ends
// the wait.
platform::WaitResult Kernel::wait(platform::Handle handle, std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second->kind == Object::Kind::File) return platform::WaitResult::Failed;
    const std::shared_ptr<Object> object = it->second;
    if (object->signalled) {
        if (object->kind == Object::Kind::Event && !object->manualReset) object->signalled = false;
        return platform::WaitResult::Signalled;
    }
    if (milliseconds == 0) return platform::WaitResult::Timeout;
    std::optional<std::uint64_t> wakeUs;
    if (milliseconds != platform::kInfinite) wakeUs = clock_.nowUs() + std::uint64_t{milliseconds} * 1000;
    return block(hold, wakeUs, object) ? platform::WaitResult::Signalled : platform::WaitResult::Timeout;
}

void Kernel::sleep(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    block(hold, clock_.nowUs() + std::uint64_t{milliseconds} * 1000, nullptr);
}

std::unique_ptr<platform::CriticalSection> Kernel::createCriticalSection() {
    return std::make_unique<SimCriticalSection>(*this);
}

// The owner re-entering only raises depth. Others block on the lock's object with no timeout and
// re-check the owner on waking. Clearing the signal on entry stops other waiters being due.
void Kernel::enter(Lock& lock) {
    std::unique_lock<std::mutex> hold(mutex_);
    while (lock.owner != -1 && lock.owner != self)
        block(hold, std::nullopt, lock.object);
    lock.owner = self;
    ++lock.depth;
    lock.object->signalled = false;
}

void Kernel::leave(Lock& lock) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (lock.owner != self || --lock.depth > 0) return;
    lock.owner = -1;
    lock.object->signalled = true;
}

// The caller must be the running thread. runners_[self] creates the host thread's runner the first
// time it blocks.
bool Kernel::block(std::unique_lock<std::mutex>& hold, std::optional<std::uint64_t> wakeUs,
                   std::shared_ptr<Object> object) {
    Runner& me = runners_[self];
    me.blocked = true;
    me.wakeUs = wakeUs;
    me.waitingOn = std::move(object);
    me.order = ++order_;
    handOver(hold);
    return runners_[self].wokeBySignal;
}

// A runner waiting on a signalled object is due now; one with a wake time is due then, or now if
// past; one with neither is skipped. Earliest due wins, ties to the lower order (blocked first):
// at now 500 a waiter on a set event beats a sleeper due at 1000. The caller is itself a
// candidate, so a lone sleeper is chosen and returns after the clock moves.
void Kernel::handOver(std::unique_lock<std::mutex>& hold) {
    const std::uint64_t now = clock_.nowUs();
    int next = -1;
    std::uint64_t nextTime = 0;
    for (const auto& [id, r] : runners_) {
        if (!r.blocked) continue;
        std::optional<std::uint64_t> due;
        if (r.waitingOn && r.waitingOn->signalled) {
            due = now;
        } else if (r.wakeUs) {
            due = std::max(*r.wakeUs, now);
        }
        if (!due) continue;
        if (next < 0 || *due < nextTime || (*due == nextTime && r.order < runners_[next].order)) {
            next = id;
            nextTime = *due;
        }
    }
    if (next < 0) {
        std::fputs("camsim: every thread waits for ever\n", stderr);
        std::abort();
    }
    clock_.advanceToUs(nextTime);
    Runner& chosen = runners_[next];
    chosen.blocked = false;
    // Read before an auto-reset event is cleared; a wait whose time and signal fall due together
    // counts as signalled.
    chosen.wokeBySignal = chosen.waitingOn && chosen.waitingOn->signalled;
    if (chosen.wokeBySignal && chosen.waitingOn->kind == Object::Kind::Event &&
        !chosen.waitingOn->manualReset)
        chosen.waitingOn->signalled = false;
    chosen.waitingOn.reset();
    chosen.wakeUs.reset();
    running_ = next;
    turn_.notify_all();
    if (runners_.count(self) != 0) turn_.wait(hold, [&] { return running_ == self; });
}

std::vector<std::uint64_t> Kernel::signalTimesUs(platform::Handle event) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = handles_.find(event);
    return it == handles_.end() ? std::vector<std::uint64_t>{} : it->second->signalTimesUs;
}

int Kernel::liveThreads() {
    std::lock_guard<std::mutex> hold(mutex_);
    int count = 0;
    for (const auto& entry : runners_)
        count += entry.first != 0;
    return count;
}

std::size_t Kernel::openHandles() {
    std::lock_guard<std::mutex> hold(mutex_);
    return handles_.size();
}

} // namespace camsim
