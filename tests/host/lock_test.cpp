// Host-wide locks between processes: refused while another process holds them, free again once
// the kernel (file locks, SQLite store) or the server (advisory locks, PostgreSQL store) has seen
// the holder die.
#include "host/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/host_devices.h"
#include "support/pg_server.h"

namespace itpost {
namespace {

using testing::ScratchDirectory;

// A child process that takes lock (a, b, c) in directory and then waits to be killed.
class LockHolder {
  public:
    LockHolder(const std::string& directory, const StoreSettings& settings, int a, int b, int c) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            HostLocks locks(directory, settings);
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

// The locks of each store: file locks in the data directory for SQLite, advisory locks of the
// database for PostgreSQL.
class HostLocksTest : public ::testing::TestWithParam<bool> {
  protected:
    HostLocksTest()
        : schema_(GetParam() ? std::make_unique<testing::PgSchema>() : nullptr),
          settings(schema_ ? schema_->settings() : StoreSettings{}) {}

    void SetUp() override {
        if (GetParam()) {
            ITPOST_REQUIRE_PG();
            ASSERT_TRUE(schema_->ok()) << schema_->error();
        }
    }

    // The first acquire after the holder died. The kernel frees a file lock as the holder dies;
    // the server frees an advisory lock when it has seen the session's end, a moment later.
    bool AcquireAfterDeath(HostLocks& locks, int a, int b, int c) {
        for (int tries = 0; tries < 500; ++tries) {
            if (locks.acquire(a, b, c)) return true;
            EXPECT_EQ("", locks.failure());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    ScratchDirectory dir;
    std::unique_ptr<testing::PgSchema> schema_;
    StoreSettings settings;
};

TEST_P(HostLocksTest, HeldByAnotherProcessIsRefusedUntilItIsKilled) {
    LockHolder holder(dir.path(), settings, 0, 0, 2);
    ASSERT_TRUE(holder.granted());

    HostLocks locks(dir.path(), settings);
    EXPECT_FALSE(locks.acquire(0, 0, 2));
    EXPECT_EQ("", locks.failure()) << "refused because another holds it";
    EXPECT_TRUE(locks.acquire(0, 0, 3));  // other words, another lock
    EXPECT_TRUE(locks.acquire(1, 0, 2));

    ASSERT_TRUE(holder.Kill());
    EXPECT_TRUE(AcquireAfterDeath(locks, 0, 0, 2));

    // Now this process holds it and a new holder is refused.
    LockHolder second(dir.path(), settings, 0, 0, 2);
    EXPECT_FALSE(second.granted());
}

TEST_P(HostLocksTest, ReleaseAndDestructionFreeTheLock) {
    HostLocks first(dir.path(), settings);
    EXPECT_TRUE(first.acquire(-1, 7, 2));
    EXPECT_TRUE(first.acquire(-1, 7, 2));  // already held by this object

    HostLocks second(dir.path(), settings);  // another holder in this process is refused too
    EXPECT_FALSE(second.acquire(-1, 7, 2));
    first.release(-1, 7, 2);
    EXPECT_TRUE(second.acquire(-1, 7, 2));
    first.release(-1, 7, 2);  // not held: nothing happens
    EXPECT_FALSE(first.acquire(-1, 7, 2));

    {
        HostLocks scoped(dir.path(), settings);
        EXPECT_TRUE(scoped.acquire(4, 4, 4));
    }
    EXPECT_TRUE(AcquireAfterDeath(first, 4, 4, 4));  // the session may take a moment to end
}

INSTANTIATE_TEST_SUITE_P(Stores, HostLocksTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PostgreSQL" : "SQLite";
                         });

TEST(HostLocks, ALockThatCannotBeMadeIsRefused) {
    ScratchDirectory dir;
    HostLocks locks(dir.path() + "/missing");
    EXPECT_FALSE(locks.acquire(0, 0, 2));
    EXPECT_NE("", locks.failure());

    // No server: refused, and the failure says so, not that another holds the lock.
    HostLocks pg(dir.path(), StoreSettings{"host=" + dir.path() + " port=1 dbname=x"});
    EXPECT_FALSE(pg.acquire(0, 0, 2));
    EXPECT_NE(std::string::npos, pg.failure().find("cannot connect")) << pg.failure();
}

// Locks of companies kept in two schemas of one database are apart.
TEST(HostLocks, CompaniesInTwoSchemasHaveLocksOfTheirOwn) {
    ITPOST_REQUIRE_PG();
    testing::PgSchema one, two;
    ASSERT_TRUE(one.ok() && two.ok());
    ScratchDirectory dir;
    HostLocks a(dir.path(), one.settings()), b(dir.path(), two.settings()),
        c(dir.path(), one.settings());
    EXPECT_TRUE(a.acquire(0, 0, 2));
    EXPECT_TRUE(b.acquire(0, 0, 2));
    EXPECT_FALSE(c.acquire(0, 0, 2));
}

}  // namespace
}  // namespace itpost
