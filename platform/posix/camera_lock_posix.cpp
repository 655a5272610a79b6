// The camera lock on Linux: the virtual camera's directory lock keeps runs apart, so this one is always free.
#include "platform/camera_lock.h"

namespace platform {

LockResult lockCamera(const std::string&, std::unique_ptr<CameraLock>& lock) {
    lock = std::make_unique<CameraLock>();
    return LockResult::Taken;
}

} // namespace platform
