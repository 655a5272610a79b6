// One program at a time on a camera: a lock named after the camera, held from its taking until it is
// released or the process ends (a process that dies leaves nothing to clean up). On Windows a named mutex of
// the session; on Linux the virtual camera's directory carries its own lock, so this one is always free.
#pragma once

#include <memory>
#include <string>

namespace platform {

class CameraLock {
  public:
    virtual ~CameraLock() = default; // releases the lock
};

enum class LockResult { Taken, Busy, Failed };

// Takes the lock named after `camera` (compared without case) without waiting. Busy when another process
// holds it; Failed when the system cannot make it.
LockResult lockCamera(const std::string& camera, std::unique_ptr<CameraLock>& lock);

} // namespace platform
