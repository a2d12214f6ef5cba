// Host-wide locks between processes: refused while another process holds them, free again once
// the kernel has seen the holder die.
#include "host/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/host_devices.h"

namespace itpost {
namespace {

using testing::ScratchDirectory;

// A child process that takes lock (a, b, c) in directory and then waits to be killed.
class LockHolder {
  public:
    LockHolder(const std::string& directory, int a, int b, int c) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            HostLocks locks(directory);
            char granted = locks.acquire(a, b, c) ? 1 : 0;
            if (::write(fds[1], &granted, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        if (pid_ > 0 && ::read(fds[0], &granted_, 1) != 1) granted_ = -1;
        ::close(fds[0]);
    }
    ~LockHolder() { Kill(); }

    bool granted() const { return granted_ == 1; }

    // SIGKILL, so that nothing of the child's own runs: only the kernel can drop its lock.
    bool Kill() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        int ws = 0;
        bool killed = ::waitpid(pid_, &ws, 0) == pid_ && WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL;
        pid_ = -1;
        return killed;
    }

  private:
    pid_t pid_ = -1;
    char granted_ = -1;
};

TEST(HostLocks, HeldByAnotherProcessIsRefusedUntilItIsKilled) {
    ScratchDirectory dir;
    LockHolder holder(dir.path(), 0, 0, 2);
    ASSERT_TRUE(holder.granted());

    HostLocks locks(dir.path());
    EXPECT_FALSE(locks.acquire(0, 0, 2));
    EXPECT_TRUE(locks.acquire(0, 0, 3));  // other words, another lock
    EXPECT_TRUE(locks.acquire(1, 0, 2));

    ASSERT_TRUE(holder.Kill());
    EXPECT_TRUE(locks.acquire(0, 0, 2));

    // Now this process holds it and a new holder is refused.
    LockHolder second(dir.path(), 0, 0, 2);
    EXPECT_FALSE(second.granted());
}

TEST(HostLocks, ReleaseAndDestructionFreeTheLock) {
    ScratchDirectory dir;
    HostLocks first(dir.path());
    EXPECT_TRUE(first.acquire(-1, 7, 2));
    EXPECT_TRUE(first.acquire(-1, 7, 2));  // already held by this object

    HostLocks second(dir.path());  // another holder in the same process is refused too
    EXPECT_FALSE(second.acquire(-1, 7, 2));
    first.release(-1, 7, 2);
    EXPECT_TRUE(second.acquire(-1, 7, 2));
    first.release(-1, 7, 2);  // not held: nothing happens
    EXPECT_FALSE(first.acquire(-1, 7, 2));

    {
        HostLocks scoped(dir.path());
        EXPECT_TRUE(scoped.acquire(4, 4, 4));
    }
    EXPECT_TRUE(first.acquire(4, 4, 4));
}

TEST(HostLocks, ALockThatCannotBeMadeIsRefused) {
    ScratchDirectory dir;
    HostLocks locks(dir.path() + "/missing");
    EXPECT_FALSE(locks.acquire(0, 0, 2));
}

}  // namespace
}  // namespace itpost
