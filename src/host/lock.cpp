#include "host/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace itpost {

HostLocks::HostLocks(std::string directory) : directory_(std::move(directory)) {}

HostLocks::~HostLocks() {
    for (auto& [words, fd] : held_) ::close(fd);  // closing the descriptor drops its lock
}

bool HostLocks::acquire(int a, int b, int c) {
    auto key = std::make_tuple(a, b, c);
    if (held_.count(key)) return true;
    // One lock file per lock: LOCK.<a>.<b>.<c>. The file stays when released; removing it could
    // let two processes hold locks on two different files of the same name.
    std::string path = directory_ + "/LOCK." + std::to_string(a) + "." + std::to_string(b) + "." +
                       std::to_string(c);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // flock belongs to the open file description: another process (or another open of the file
    // in this one) is refused at once, and the kernel drops the lock when the holder dies.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    held_.emplace(key, fd);
    return true;
}

void HostLocks::release(int a, int b, int c) {
    auto it = held_.find(std::make_tuple(a, b, c));
    if (it == held_.end()) return;
    ::flock(it->second, LOCK_UN);
    ::close(it->second);
    held_.erase(it);
}

}  // namespace itpost
