#include "camsim/directory_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace camsim {

bool DirectoryLock::acquire(const std::string& directory, std::string& error) {
    std::error_code ec;
    const std::string canonical = std::filesystem::canonical(directory, ec).string();
    if (ec) {
        error = "cannot open " + directory + ": " + ec.message();
        return false;
    }
    if (held() && canonical == directory_) return true;
    release();
    // A lock on the directory itself, not on a file in it: nothing is left behind to go stale.
    const int fd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + directory + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        ::close(fd);
        error = cause == EWOULDBLOCK
                    ? "camera busy: the virtual camera in " + directory + " is in use by another process"
                    : "cannot lock " + directory + ": " + std::strerror(cause);
        return false;
    }
    fd_ = fd;
    directory_ = canonical;
    return true;
}

void DirectoryLock::release() {
    if (fd_ < 0) return;
    ::close(fd_); // closing the only descriptor of the open file releases its lock
    fd_ = -1;
    directory_.clear();
}

} // namespace camsim
