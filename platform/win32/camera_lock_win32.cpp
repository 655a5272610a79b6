// The camera lock on Windows: a named mutex in the session namespace, named after the camera.
#include "platform/camera_lock.h"

#include <windows.h>

#include <cctype>

namespace platform {

namespace {

class MutexLock final : public CameraLock {
  public:
    explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
    ~MutexLock() override {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }

  private:
    HANDLE mutex_;
};

// A kernel object name takes no backslash after its namespace; the name is kept short of MAX_PATH.
std::string mutexName(const std::string& camera) {
    std::string name = "Local\\fwtoolkit-camera-";
    for (char c : camera.substr(0, 200))
        name.push_back(c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return name;
}

} // namespace

LockResult lockCamera(const std::string& camera, std::unique_ptr<CameraLock>& lock) {
    lock.reset();
    HANDLE mutex = CreateMutexA(nullptr, FALSE, mutexName(camera).c_str());
    if (mutex == nullptr) return LockResult::Failed;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    // An abandoned mutex belonged to a process that ended while holding it: the lock is ours now.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        lock = std::make_unique<MutexLock>(mutex);
        return LockResult::Taken;
    }
    CloseHandle(mutex);
    return wait == WAIT_TIMEOUT ? LockResult::Busy : LockResult::Failed;
}

} // namespace platform
