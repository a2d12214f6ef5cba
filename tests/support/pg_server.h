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
#pragma once
#include <string>

#include "host/records/store_settings.h"

namespace itpost::testing {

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

// An empty schema of its own on the test server, first on the search_path of settings(), and
// dropped with everything in it when the object goes.
class PgSchema {
  public:
    PgSchema();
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
    bool ok_ = false;
    std::string error_;
    std::string name_;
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
