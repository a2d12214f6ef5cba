// Host-wide locks, granted at once or refused (never waited for), released when the holding
// process dies. With the SQLite store they are advisory file locks in the data directory, which
// the kernel drops; with the PostgreSQL store they are session-level advisory locks of the
// company's database (pg_try_advisory_lock), which the server drops when the session ends, so
// that they hold across every station of the company.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "host/records/store_settings.h"

namespace itpost {

class HostLocks {
  public:
    explicit HostLocks(std::string directory);
    // The locks of the store of settings: file locks in directory for SQLite, advisory locks of
    // the database for PostgreSQL (on a session of their own, made on the first acquire).
    HostLocks(std::string directory, const StoreSettings& settings);
    ~HostLocks();  // releases every lock still held
    HostLocks(const HostLocks&) = delete;
    HostLocks& operator=(const HostLocks&) = delete;

    // True when granted (or already held by this object); false when another holder has it or
    // the lock cannot be taken (no lock file can be made, no session with the database).
    bool acquire(int a, int b, int c);
    void release(int a, int b, int c);

    // Why the last refusal was not simply another holder's lock: empty when another holder has
    // it, else the failure (never holds a password).
    const std::string& failure() const { return failure_; }

  private:
    struct Pg;

    std::string directory_;
    std::map<std::tuple<int, int, int>, int> held_;  // lock words -> descriptor (SQLite)
    std::unique_ptr<Pg> pg_;
    std::string failure_;
};

}  // namespace itpost
