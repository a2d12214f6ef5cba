// SmallDisk: a file system of its own (a tmpfs of 64 MB mounted on a directory), on which a test
// fills the disk for real: the room it leaves is all the files written there share, so whichever
// of them writes when it is gone fails, as on a full disk. Mounting takes root; where it fails,
// mounted() is false and the test skips.
//
//   SmallDisk disk(dir.file("disk"));
//   if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
//   disk.leave(64 * 1024);   // full but for 64 KiB (a ballast file takes the rest)
//   disk.free();             // the ballast goes
#pragma once
#include <cstdint>
#include <string>

namespace itpost::testing {

class SmallDisk {
  public:
    explicit SmallDisk(const std::string& path);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Fills the disk but for room bytes (false when it cannot).
    bool leave(std::uintmax_t room);
    void free();

  private:
    std::string ballast() const { return path_ + "/ballast"; }
    std::string path_;
    bool mounted_ = false;
};

}  // namespace itpost::testing
