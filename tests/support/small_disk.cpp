/*
 * Mounts a small tmpfs and uses up its free space with a ballast file until only the wanted room
 * is left.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

namespace itpost::testing {

SmallDisk::SmallDisk(const std::string& path) : path_(path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64m") == 0;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH lets the unmount succeed while files on it are still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::leave(std::uintmax_t room) {
    // Dropping the earlier ballast first makes the measurement start afresh: with 1000 KiB
    // available and 64 wanted, the new one takes 936.
    free();
    struct statvfs fs {};
    if (::statvfs(path_.c_str(), &fs) != 0) return false;
    const std::uintmax_t available = static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize;
    if (available <= room) return true;
    const int fd = ::open(ballast().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Allocates real blocks, where merely extending the file would leave it sparse and the disk
    // empty.
    const bool filled = ::posix_fallocate(fd, 0, static_cast<off_t>(available - room)) == 0;
    ::close(fd);
    return filled;
}

void SmallDisk::free() {
    ::unlink(ballast().c_str());
}

}  // namespace itpost::testing
