// A PostgreSQL server for tests of the PostgreSQL record store and locks.
//
// The server is the one ITPOST_PG_CONNINFO names (a libpq connection string without a password;
// scripts/with-pg starts one for a whole test run and sets it), or else a throwaway cluster that
// the test process starts on first use and stops when it exits: initdb into a fresh temporary
// directory, the server listening on a Unix socket in that directory only (no TCP), run as the
// user nobody when the tests run as root. Every test gets an empty schema of its own, so tests
// may run side by side on one server.
//
//   ITPOST_REQUIRE_PG();                       // in a test or SetUp: skip or fail, see below
//   testing::PgSchema schema;                  // a fresh schema, dropped afterwards
//   RecordStore store(schema.settings());
//
// A test that stops its server (a crash of it, in the middle of a run) must not stop the one the
// other tests share: it starts a cluster of its own, and makes its schemas there.
//
//   testing::PgCluster cluster;                // initdb and start, or ok() false with reason()
//   testing::PgSchema schema(cluster.connection());
//   cluster.stop();                            // as a crash: pg_ctl stop -m immediate
//   cluster.start();                           // again, through crash recovery
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "host/records/store_settings.h"

namespace itpost::testing {

// A throwaway PostgreSQL cluster: initdb into a fresh temporary directory, the server listening
// on a Unix socket in that directory only (no TCP), run as the user nobody when the tests run as
// root. The process that made it stops it and removes its directory when the object goes (a
// forked child never does).
class PgCluster {
  public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Whether the server was made and started; when not, reason() says why, and missing() is
    // true when no server programs are installed (a test then skips).
    bool ok() const { return ok_; }
    bool missing() const { return missing_; }
    const std::string& reason() const { return reason_; }

    // The connection string of the cluster's maintenance database.
    const std::string& connection() const { return connection_; }

    // Stops the server at once, as a crash of it (pg_ctl stop -m immediate): its backends end
    // without finishing anything, and the next start recovers from its write-ahead log.
    bool stop();
    // Starts the stopped server again and waits until it takes connections.
    bool start();
    // The end of the server's log, for a failure message.
    std::string log() const;

  private:
    bool ok_ = false;
    bool missing_ = false;
    std::string reason_;
    std::string connection_;
    std::string bin_, directory_, user_;
    pid_t owner_ = 0;
};

class PgServer {
  public:
    // The server, started or reached on first use; null when there is none, with reason().
    static PgServer* Get();
    static const std::string& reason();
    // True when no server binaries are installed and no server is named: tests then skip.
    // (scripts/deps.sh installs them, so they run wherever the build's packages are.)
    static bool binariesMissing();

    // The connection string of the server's maintenance database.
    const std::string& connection() const { return connection_; }

  private:
    friend struct PgServerStart;
    std::string connection_;
};

// The store a test of both back ends runs on (its parameter): SQLite in a directory, or a
// PostgreSQL schema of its own on the test server; named by name.
struct StoreBackend {
    const char* name;
    bool postgres;
};
inline constexpr StoreBackend kSqliteStore{"SQLite", false};
inline constexpr StoreBackend kPostgresStore{"PostgreSQL", true};
inline std::string StoreBackendName(const ::testing::TestParamInfo<StoreBackend>& info) {
    return info.param.name;
}

// An empty schema of its own on the test server (or on the server named), first on the
// search_path of settings(), and dropped with everything in it when the object goes.
class PgSchema {
  public:
    PgSchema();
    // The same on another server (such as a PgCluster of the test's own).
    explicit PgSchema(const std::string& serverConnection);
    ~PgSchema();
    PgSchema(const PgSchema&) = delete;
    PgSchema& operator=(const PgSchema&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    // The connection string (key=value) of the schema, and the store settings of it.
    const std::string& connection() const { return settings_.connection; }
    const StoreSettings& settings() const { return settings_; }

  private:
    void make(const std::string& serverConnection);

    bool ok_ = false;
    std::string error_;
    std::string name_;
    std::string server_;
    StoreSettings settings_;
};

}  // namespace itpost::testing

// Skips the test when no PostgreSQL server can be had on this machine (no binaries, none named);
// fails it when one should be there and is not.
#define ITPOST_REQUIRE_PG()                                            \
    do {                                                               \
        if (!::itpost::testing::PgServer::Get()) {                     \
            if (::itpost::testing::PgServer::binariesMissing())        \
                GTEST_SKIP() << ::itpost::testing::PgServer::reason(); \
            FAIL() << ::itpost::testing::PgServer::reason();           \
        }                                                              \
    } while (0)
