// One process at a time on a virtual camera: an exclusive lock on the directory that keeps its world file
// and flash, taken without waiting. A second process (or a second lock in the same process) is refused with
// "camera busy" while the first holds it; the lock goes with its holder, at release, destruction or the
// process's end, however that ends. Linux only, like the directories it guards.
#pragma once

#include <string>

namespace camsim {

class DirectoryLock {
  public:
    DirectoryLock() = default;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock() { release(); }

    // Locks `directory` (which must exist), releasing a lock this holder had on another one first. True at
    // once when this holder has it already. False with a reason: "camera busy: ..." when another holder has
    // it, otherwise why the directory could not be opened.
    bool acquire(const std::string& directory, std::string& error);
    void release();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::string directory_;
};

} // namespace camsim
