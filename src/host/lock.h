// Host-wide locks: advisory file locks in the data directory, granted at once or refused (never
// waited for), released by the kernel when the holding process dies.
#pragma once
#include <map>
#include <string>
#include <tuple>

namespace itpost {

class HostLocks {
public:
    explicit HostLocks(std::string directory);
    ~HostLocks();  // releases every lock still held
    HostLocks(const HostLocks&) = delete;
    HostLocks& operator=(const HostLocks&) = delete;

    // True when granted (or already held by this object); false when another holder has it or
    // the lock file cannot be made.
    bool acquire(int a, int b, int c);
    void release(int a, int b, int c);

private:
    std::string directory_;
    std::map<std::tuple<int, int, int>, int> held_;  // lock words -> descriptor
};

}  // namespace itpost
